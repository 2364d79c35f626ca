import { describe, expect, it } from 'vitest'
import { scanFailureOf } from './scanFailure'

describe('scan failures in plain words', () => {
  it.each([
    [
      'scanline: cannot open scanner "kartellofixture:gone": the scanner is not available or rejected the request',
      'unreachable',
      /not connected or is busy/,
    ],
    [
      'scanline: cannot open scanner "kartellofixture:busy": the scanner is busy (another program may be using it)',
      'unreachable',
      /not connected or is busy/,
    ],
    ['scanline: cannot open scanner "x": Invalid argument', 'unreachable', /not connected/],
    ['scanline: the scan failed: the paper jammed in the feeder', 'jam', /jammed.*back in the feeder/],
    ['scanline: no page scanned: there is no paper in the feeder', 'empty', /feeder is empty/],
    [
      'scanline: the scan failed: the scanner cover is open',
      'other',
      /^The scanner reported: the scan failed: the scanner cover is open\.$/,
    ],
    ['tools/scanline could not be started: no such program', 'other', /^The scanning program could not be started\.$/],
    ['', 'other', /^The scanner reported an error\.$/],
  ])('%s', (line, kind, message) => {
    const failure = scanFailureOf(line)
    expect(failure.kind).toBe(kind)
    expect(failure.message).toMatch(message)
    expect(failure.detail).toBe(line.replace(/^scanline: /, ''))
  })
})
