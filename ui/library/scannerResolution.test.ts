import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setHost } from '../host'
import { FAKE_CONFIG, useFakeHost, type FakeHost } from '../host/fake'
import { loadFinder, saveFinder } from './finderSetting'
import { loadResolutions, resolutionChoices, resolutionOf, saveResolution } from './scannerResolution'

const FILE = `${FAKE_CONFIG}/kartello.conf`
let fake: FakeHost

beforeEach(() => {
  fake = useFakeHost()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  setHost(null)
  vi.restoreAllMocks()
})

describe('the resolution per scanner', () => {
  it.each([
    ['no file', null, {}],
    ['a finder only', '{"finder":"precise"}', {}],
    [
      'two scanners',
      '{"scanners":{"test:0":{"resolution":600},"fx:1":{"resolution":450}}}',
      { 'test:0': 600, 'fx:1': 450 },
    ],
    ['a byte order mark first', '\uFEFF{"scanners":{"a":{"resolution":600}}}', { a: 600 }],
    [
      'a text, a zero, a huge value, no entry',
      '{"scanners":{"a":{"resolution":"600"},"b":{"resolution":0},"c":{"resolution":1e6},"d":null}}',
      {},
    ],
    ['scanners as a list', '{"scanners":[600]}', {}],
    ['not JSON', '{"scanners":', {}],
  ])('reads %s', async (_case, content, expected) => {
    if (content !== null) fake.addFile(FILE, content)
    expect(await loadResolutions()).toEqual(expected)
  })

  it('is 300 dpi for a scanner without a choice, and offers a choice made by other means beside the usual ones', () => {
    expect(resolutionOf({ a: 600 }, 'a')).toBe(600)
    expect(resolutionOf({ a: 600 }, 'b')).toBe(300)
    expect(resolutionChoices(300)).toEqual([300, 600])
    expect(resolutionChoices(1200)).toEqual([300, 600, 1200])
  })

  it('keeps the finder and the other scanners when one changes, and the finder keeps the resolutions', async () => {
    await saveFinder('precise')
    await Promise.all([saveResolution('test:0', 600), saveResolution('fx:1', 450)])
    await saveResolution('test:0', 300)
    expect(fake.text(FILE)).toBe(
      '{"finder":"precise","scanners":{"test:0":{"resolution":300},"fx:1":{"resolution":450}}}',
    )
    await saveFinder('standard')
    expect(await loadResolutions()).toEqual({ 'test:0': 300, 'fx:1': 450 })
    expect(await loadFinder()).toBe('standard')
    expect(fake.has(`${FAKE_CONFIG}/vendaro.conf`)).toBe(false)
  })

  it('starts the file afresh when it cannot be read, so the choice being made is kept', async () => {
    fake.addFile(FILE, '{"finder":')
    await saveResolution('test:0', 600)
    expect(fake.text(FILE)).toBe('{"scanners":{"test:0":{"resolution":600}}}')
  })
})
