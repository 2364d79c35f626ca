import { beforeEach, describe, expect, it } from 'vitest'
import { useFakeHost, type FakeHost } from '../host/fake'
import { listScanners, pairPages, parseScannerLine, scanPages, ScanToolError } from './scannerTools'

const DIR = '/home/user/Documents/Kartello/tempscan'

let fake: FakeHost
beforeEach(() => {
  fake = useFakeHost()
})

describe('parseScannerLine', () => {
  it.each([
    [
      'id=test:0,name=Noname frontend-tester,isfeeder=True,isduplex=False',
      { id: 'test:0', name: 'Noname frontend-tester', mode: 'autofeed' },
    ],
    ['id=a,b,name=X,isfeeder=True,isduplex=False', { id: 'a,b', name: 'X', mode: 'autofeed' }],
    ['id=a,b,name=X,isfeeder=true,isduplex=False', { id: 'a,b', name: 'X', mode: 'flatbed' }],
    ['id=pnm:0,name=PNM,isfeeder=False,isduplex=False', { id: 'pnm:0', name: 'PNM', mode: 'flatbed' }],
    ['id=d,name=Y,isfeeder=True ,isduplex=True', { id: 'd', name: 'Y', mode: 'flatbed' }], // "True" exactly
    ['id=d,name=Y,isfeeder=,isduplex=True', { id: 'd', name: 'Y', mode: 'flatbed' }],
    // The last markers count, so a name may hold commas and even the marker text itself.
    [
      'id=x,name=Acme, Model 2,name=3,isfeeder=True,isduplex=False',
      { id: 'x,name=Acme, Model 2', name: '3', mode: 'autofeed' },
    ],
    [
      'id=x,name=Odd,isfeeder=False,isduplex=False,isfeeder=True,isduplex=',
      { id: 'x', name: 'Odd,isfeeder=False,isduplex=False', mode: 'autofeed' },
    ],
    [
      'id=net:1,name=Brother ADS,isfeeder=True,isduplex=True\r\n',
      { id: 'net:1', name: 'Brother ADS', mode: 'autofeed' },
    ],
    ['id=net:1,name=Brother ADS,isfeeder=True,isduplex=True\n', { id: 'net:1', name: 'Brother ADS', mode: 'autofeed' }],
  ])('%s', (line, expected) => {
    expect(parseScannerLine(line)).toEqual(expected)
  })

  it.each([
    'name=X,isfeeder=True,isduplex=False', // no id=
    'id=a,isfeeder=True,isduplex=False', // no ,name=
    'id=a,name=X,isduplex=False', // no ,isfeeder=
    'id=a,name=X,isfeeder=True', // no ,isduplex
    'id=,name=X,isfeeder=True,isduplex=False', // empty id
    'id=a,name=,isfeeder=True,isduplex=False', // empty name
    'scanlist: cannot open scanner "x": busy',
    '',
  ])('skips %j', (line) => {
    expect(parseScannerLine(line)).toBeNull()
  })
})

describe('listScanners', () => {
  it('runs the listing tool and keeps the devices in the order of their lines', async () => {
    fake.onTool('tools/scanlist', {
      stdout: [
        'id=test:0,name=Noname frontend-tester,isfeeder=True,isduplex=False',
        'warming up',
        'id=,name=Nameless id,isfeeder=True,isduplex=False',
        'id=kartellofixture:flatbed,name=Demo flatbed,isfeeder=False,isduplex=False\r',
        'id=kartellofixture:feeder,name=Demo feeder,isfeeder=True,isduplex=True',
      ],
    })
    await expect(listScanners()).resolves.toEqual([
      { id: 'test:0', name: 'Noname frontend-tester', mode: 'autofeed' },
      { id: 'kartellofixture:flatbed', name: 'Demo flatbed', mode: 'flatbed' },
      { id: 'kartellofixture:feeder', name: 'Demo feeder', mode: 'autofeed' },
    ])
    expect(fake.callsOf('process.spawn')).toEqual([{ program: 'tools/scanlist', args: ['--list'] }])
  })

  it('answers an empty list when no scanner is attached', async () => {
    fake.onTool('tools/scanlist', { stdout: [] })
    await expect(listScanners()).resolves.toEqual([])
  })

  it.each([
    [
      'a failing tool, with its own words',
      { stderr: ['scanlist: cannot list scanners: out of memory'], code: 1 },
      'scanlist: cannot list scanners: out of memory',
    ],
    ['a tool stopped by a signal', { code: null, signal: 9 }, 'tools/scanlist was stopped (signal 9)'],
  ])('fails the call for %s', async (_what, run, message) => {
    fake.onTool('tools/scanlist', run)
    await expect(listScanners()).rejects.toThrow(message)
  })

  it('fails the call when the tool cannot be started', async () => {
    fake.failOn('process.spawn', 'program not found')
    const error = await listScanners().catch((e: unknown) => e)
    expect(error).toBeInstanceOf(ScanToolError)
    expect((error as Error).message).toBe('tools/scanlist could not be started: program not found')
  })
})

describe('scanPages', () => {
  const saving = (dir: string, n: number, end = '') => `Saving page as ${dir}/scan_${n}.jpg${end}`

  it('runs the scanning tool with the pattern and the device, in this order', async () => {
    const dir = '/home/user/Documents/My Cards/temp scan'
    fake.onTool('tools/scanline', { stdout: [saving(dir, 1)] })
    await expect(scanPages('net:Brother ADS:1', dir, false)).resolves.toEqual(['scan_1.jpg'])
    expect(fake.callsOf('process.spawn')).toEqual([
      { program: 'tools/scanline', args: ['--scan', `${dir}/scan_{}.jpg`, '--device', 'net:Brother ADS:1'] },
    ])
  })

  it('keeps the page names in output order, without directory, line end or other lines', async () => {
    fake.onTool('tools/scanline', {
      stdout: [
        'scanning in Color at 300 dpi',
        saving(DIR, 7, '\r\n'),
        'saving page as lower case',
        saving(DIR, 8, '\n'),
        saving(DIR, 10, '\r'),
        ` ${saving(DIR, 11)}`,
      ],
    })
    await expect(scanPages('test:0', DIR, false)).resolves.toEqual(['scan_7.jpg', 'scan_8.jpg', 'scan_10.jpg'])
  })

  it.each([
    [0, []],
    [1, []],
    [2, [['scan_1.jpg', 'scan_2.jpg']]],
    [3, [['scan_1.jpg', 'scan_2.jpg']]], // the third page has no back and is dropped
    [
      4,
      [
        ['scan_1.jpg', 'scan_2.jpg'],
        ['scan_3.jpg', 'scan_4.jpg'],
      ],
    ],
  ])('pairs %i duplex pages front and back', async (count, pairs) => {
    fake.onTool('tools/scanline', { stdout: Array.from({ length: count }, (_, i) => saving(DIR, i + 1)) })
    await expect(scanPages('dup:0', DIR, true)).resolves.toEqual(pairs)
  })

  it("fails with the tool's message and keeps the pages saved before a jam", async () => {
    fake.onTool('tools/scanline', {
      stdout: [saving(DIR, 1), saving(DIR, 2), saving(DIR, 3)],
      stderr: [
        'scanline: scanning in Color at 300 dpi from ADF Duplex',
        'scanline: the scan failed: the paper jammed in the feeder',
      ],
      code: 1,
    })
    const single = await scanPages('dup:0', DIR, false).catch((e: unknown) => e)
    expect(single).toBeInstanceOf(ScanToolError)
    expect((single as ScanToolError).message).toBe('scanline: the scan failed: the paper jammed in the feeder')
    expect((single as ScanToolError).pages).toEqual(['scan_1.jpg', 'scan_2.jpg', 'scan_3.jpg'])

    const paired = await scanPages('dup:0', DIR, true).catch((e: unknown) => e)
    expect((paired as ScanToolError).pages).toEqual([['scan_1.jpg', 'scan_2.jpg']])
  })

  it.each([
    [
      'a tool that cannot be started',
      () => fake.failOn('process.spawn', 'missing argument 3 for tools/scanline'),
      'tools/scanline could not be started: missing argument 3 for tools/scanline',
    ],
    ['a silent failure', () => fake.onTool('tools/scanline', { code: 2 }), 'tools/scanline failed (exit code 2)'],
    [
      'an empty feeder',
      () =>
        fake.onTool('tools/scanline', {
          stderr: ['scanline: no page scanned: there is no paper in the feeder'],
          code: 1,
        }),
      'scanline: no page scanned: there is no paper in the feeder',
    ],
  ])('fails the call for %s', async (_what, arrange, message) => {
    arrange()
    await expect(scanPages('dup:0', DIR, true)).rejects.toThrow(message)
  })

  it('answers no pages for a tool that ends well without page lines', async () => {
    fake.onTool('tools/scanline', { stdout: ['nothing to do'] })
    await expect(scanPages('flat:0', DIR, false)).resolves.toEqual([])
  })

  it('reports each page as soon as its line arrives, before the tool ends', async () => {
    fake.onTool('tools/scanline', { hold: true })
    const pending = scanPages('dup:0', DIR, true)
    await new Promise((r) => setTimeout(r, 0))
    const [{ args }] = fake.callsOf('process.spawn') as { args: string[] }[]
    expect(args[1]).toBe(`${DIR}/scan_{}.jpg`)
    let settled = false
    void pending.then(() => (settled = true))
    const id = 1 // the first process of a fresh fake host
    expect(fake.isRunning(id)).toBe(true)
    fake.emitLine(id, saving(DIR, 1))
    fake.emitLine(id, saving(DIR, 2))
    await new Promise((r) => setTimeout(r, 0))
    expect(settled).toBe(false) // the answer is the end of the process
    fake.endProcess(id, 0)
    await expect(pending).resolves.toEqual([['scan_1.jpg', 'scan_2.jpg']])
  })
})

it('pairPages leaves an odd last page out', () => {
  expect(pairPages(['a', 'b', 'c'])).toEqual([['a', 'b']])
})
