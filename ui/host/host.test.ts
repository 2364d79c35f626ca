import { afterEach, describe, expect, it, vi } from 'vitest'
import { createHostApi, errorText, host, setHost, webkitTransport, type HostEvent, type HostWindow } from './index'
import { FakeHost, useFakeHost } from './fake'
import contract from './contract.cases.json'

afterEach(() => setHost(null))

const PAGE = { path: '/p.jpg', border: 0, margin: 20, filePrefix: 'front', outPath: '/out' }

function mockWindow(postMessage: (message: { cmd: string; args: unknown }) => Promise<unknown>) {
  const post = vi.fn(postMessage)
  const win: HostWindow & { post: typeof post } = {
    __kartelloBridge: { call: (cmd, args) => post({ cmd, args }) },
    post,
  }
  return win
}

describe('WebKit transport', () => {
  it('sends the command and its args, and answers with the host reply (null for none)', async () => {
    const win = mockWindow(async ({ cmd }) => (cmd === 'fs.exists' ? 'true' : undefined))
    const api = createHostApi(webkitTransport(win)!)
    await expect(api.fs.exists('/home/a')).resolves.toBe(true)
    await expect(api.invoke('print_value', { printLabel: 'x', printVal: 1 })).resolves.toBeNull()
    expect(win.post.mock.calls).toEqual([
      [{ cmd: 'fs.exists', args: { path: '/home/a' } }],
      [{ cmd: 'print_value', args: { printLabel: 'x', printVal: 1 } }],
    ])
  })

  it('parses the JSON text answer, keeping the order of keys', async () => {
    const text = '[{"name":"front0.jpg","left":-3,"top":12,"width":744,"height":1039}]'
    const win = mockWindow(async () => text)
    const api = createHostApi(webkitTransport(win)!)
    const cards = await api.invoke('get_cards_2', PAGE)
    expect(JSON.stringify(cards)).toBe(text)
    expect(Object.keys((cards as object[])[0])).toEqual(['name', 'left', 'top', 'width', 'height'])
  })

  it('turns a rejection back into its plain text', async () => {
    const win = mockWindow(async () => {
      throw new Error('Unrecognized command')
    })
    const api = createHostApi(webkitTransport(win)!)
    const failure = await api.invoke('get_cards_2', PAGE).catch((e: unknown) => e)
    expect(failure).toBe('Unrecognized command')
  })

  it('dispatches window.__kartelloEmit events to every subscriber until it unsubscribes', () => {
    const win = mockWindow(async () => null)
    const api = createHostApi(webkitTransport(win)!)
    const a: HostEvent[] = []
    const b: HostEvent[] = []
    const stopA = api.onEvent((e) => a.push(e))
    api.onEvent((e) => b.push(e))
    win.__kartelloEmit!({ type: 'updater', status: 'UPTODATE' })
    stopA()
    win.__kartelloEmit!({ type: 'updater', status: 'PENDING' })
    expect(a).toEqual([{ type: 'updater', status: 'UPTODATE' }])
    expect(b.map((e) => (e as { status: string }).status)).toEqual(['UPTODATE', 'PENDING'])
  })

  it('keeps a tool output that arrives before the spawn answer', async () => {
    const win = mockWindow(async () => {
      // The host's events may overtake its reply.
      win.__kartelloEmit!({ type: 'process.stdout', id: 7, line: 'first' })
      win.__kartelloEmit!({ type: 'process.stdout', id: 8, line: 'not ours' })
      return '{"id":7}'
    })
    const api = createHostApi(webkitTransport(win)!)
    const lines: string[] = []
    const run = await api.process.run('tools/scanlist', ['--list'], { stdout: (l) => lines.push(l) })
    win.__kartelloEmit!({ type: 'process.stdout', id: 7, line: 'second' })
    win.__kartelloEmit!({ type: 'process.exit', id: 7, code: 0, signal: null })
    await expect(run.exited).resolves.toEqual({ code: 0, signal: null })
    expect(lines).toEqual(['first', 'second'])
  })

  it('is absent without the message handler, and the default host then refuses calls', async () => {
    expect(webkitTransport({})).toBeNull()
    await expect(host().path.documentDir()).rejects.toMatch('not available')
  })
})

describe('display references and error texts', () => {
  it.each([
    [
      '/home/u/Documents/Kartello/Box/KRT-00000001-front.jpg',
      'asset://localhost/%2Fhome%2Fu%2FDocuments%2FKartello%2FBox%2FKRT-00000001-front.jpg',
    ],
    ['/tmp/a b#?.jpg', 'asset://localhost/%2Ftmp%2Fa%20b%23%3F.jpg'],
  ])('convertFileSrc(%s)', (path, address) => {
    expect(new FakeHost().api.convertFileSrc(path)).toBe(address)
  })

  it.each([
    [
      '/home/u/Documents/Kartello/Box/KRT-00000001-front.jpg',
      96,
      144,
      'asset://localhost/%2Fhome%2Fu%2FDocuments%2FKartello%2FBox%2FKRT-00000001-front.jpg?thumb=96x144',
    ],
    ['/tmp/a b#?.jpg', 192, 288, 'asset://localhost/%2Ftmp%2Fa%20b%23%3F.jpg?thumb=192x288'],
    ['/a.jpg', 144.4, 215.6, 'asset://localhost/%2Fa.jpg?thumb=144x216'], // whole pixels
    ['/a.jpg', 0, -5, 'asset://localhost/%2Fa.jpg?thumb=1x1'],
    ['/a.jpg', 5000, 1024, 'asset://localhost/%2Fa.jpg?thumb=1024x1024'], // the host's largest box
  ])('thumbnailSrc(%s, %s, %s)', (path, width, height, address) => {
    expect(new FakeHost().api.thumbnailSrc(path, width, height)).toBe(address)
  })

  it.each([
    ['/home/user/Documents/K/a.jpg', '', 200, 'front'],
    ['/home/user/Documents/K/a.jpg', '?thumb=96x144', 200, 'small copy 96x144 of front'],
    ['/home/user/Documents/K/missing.jpg', '?thumb=96x144', 404, null],
    ['/home/user/Documents/K/../../.config/vendaro.conf', '?thumb=96x144', 403, null],
    ['/home/user/.config/vendaro.conf', '', 403, null],
  ])('the fake host displays %s%s with %i', async (path, query, status, body) => {
    const fake = new FakeHost()
    fake.addFile('/home/user/Documents/K/a.jpg', 'front')
    fake.addFile('/home/user/.config/vendaro.conf', 'settings')
    const response = fake.display(fake.api.convertFileSrc(path) + query)
    expect(response.status).toBe(status)
    if (body !== null) expect(await response.text()).toBe(body)
  })

  it.each([
    ['plain', 'plain'],
    [new Error('boom'), 'boom'],
    [{ code: 2 }, '{"code":2}'],
  ])('errorText(%o)', (error, text) => {
    expect(errorText(error)).toBe(text)
  })
})

describe('fake host', () => {
  it.each([
    ['/home/user/Documents', true],
    ['/home/user/Documents/Kartello/Box/a.jpg', true],
    ['/home/user/Documents/../.config/other.json', false],
    ['/home/user/.config/vendaro.conf', true],
    ['/home/user/.config/other.conf', false],
    ['/home/user/.config/vendaro.conf.bad', true],
    ['/home/user/.config/vendaro.conf.bad.2', true],
    ['/home/user/.config/vendaro.conf.bad.10000', false],
    ['/tmp', true],
    ['/tmp/scan.jpg', false],
    ['/etc/.DS_Store', true],
    ['/etc/passwd', false],
    ['Kartello/a.jpg', false],
  ])('file scope: %s allowed=%s', async (path, allowed) => {
    const fake = new FakeHost()
    const result = fake.api.fs.exists(path)
    if (allowed) await expect(result).resolves.toBeTypeOf('boolean')
    else await expect(result).rejects.toMatch('forbidden path')
  })

  it('a refused write touches nothing', async () => {
    const fake = useFakeHost()
    await expect(host().fs.writeTextFile('/home/user/.config/other.conf', 'x')).rejects.toMatch('forbidden')
    expect(fake.has('/home/user/.config/other.conf')).toBe(false)
  })

  it('runs scripted tools with their template, and refuses others', async () => {
    const fake = new FakeHost()
    fake.onTool('tools/scanline', (args) => ({ stdout: [`Saving page as ${args[1].replace('{}', '1')}`], code: 0 }))
    const lines: string[] = []
    const run = await fake.api.process.run(
      'tools/scanline',
      ['--scan', '/d/scan_{}.jpg', '--device', 'test:0', 'extra'],
      {
        stdout: (l) => lines.push(l),
      },
    )
    await expect(run.exited).resolves.toEqual({ code: 0, signal: null })
    expect(lines).toEqual(['Saving page as /d/scan_1.jpg'])
    expect(fake.spawned[0].args).toEqual(['--scan', '/d/scan_{}.jpg', '--device', 'test:0'])
    await expect(fake.api.process.spawn('tools/scanline', ['--scan', '/d'])).rejects.toMatch('missing argument')
    await expect(fake.api.process.spawn('/bin/sh', [])).rejects.toMatch('not allowed')
  })

  it('holds a tool until the test ends it, and kills it on request', async () => {
    const fake = new FakeHost()
    fake.onTool('tools/scanlist', { hold: true })
    const run = await fake.api.process.run('tools/scanlist', ['--list'])
    expect(fake.isRunning(run.id)).toBe(true)
    await fake.api.process.kill(run.id)
    await expect(run.exited).resolves.toEqual({ code: null, signal: 9 })
  })

  it('answers scripted core commands and records them; unscripted ones reject', async () => {
    const fake = new FakeHost()
    fake.onCommand('rotate_image', (args) => {
      if (args.rotate !== 90) throw 'bad degree'
      return null
    })
    await expect(fake.api.invoke('rotate_image', { path: '/a.jpg', rotate: 90 })).resolves.toBeNull()
    await expect(fake.api.invoke('rotate_image', { path: '/a.jpg', rotate: 45 })).rejects.toBe('bad degree')
    await expect(fake.api.invoke('show_in_folder', { path: '/a.jpg' })).rejects.toMatch('no answer scripted')
    expect(fake.callsOf('rotate_image')).toEqual([
      { path: '/a.jpg', rotate: 90 },
      { path: '/a.jpg', rotate: 45 },
    ])
  })

  it('offers an update, then accepts its installation; an install before any offer is ignored', async () => {
    const fake = new FakeHost()
    const events: HostEvent[] = []
    fake.api.onEvent((e) => events.push(e))
    await fake.api.updater.install()
    expect(fake.installs).toBe(0)
    fake.updaterNotice = { status: 'UPDATE_AVAILABLE', version: '1.0.11' }
    await expect(fake.api.updater.check()).resolves.toMatchObject({ version: '1.0.11' })
    await fake.api.updater.install()
    await new Promise((r) => setTimeout(r, 0))
    expect(fake.installs).toBe(1)
    expect(events.map((e) => (e as { status?: string }).status)).toEqual(['UPDATE_AVAILABLE', 'PENDING', 'DOWNLOADED'])
  })

  it('refuses every HTTP request, like the host', async () => {
    await expect(new FakeHost().api.http.fetch('https://example.com/api')).rejects.toMatch('not allowed')
  })

  it('fails chosen operations on request', async () => {
    const fake = new FakeHost()
    fake.failOn('fs.writeTextFile', 'disk full', (a) => String(a.path).endsWith('.conf'))
    await expect(fake.api.fs.writeTextFile('/home/user/.config/vendaro.conf', '{}')).rejects.toBe('disk full')
    await expect(fake.api.fs.writeTextFile('/home/user/Documents/a.txt', 'x')).resolves.toBeUndefined()
  })
})

describe('host contract', () => {
  type Step = { cmd: string; args: object; answer?: unknown; matches?: unknown; rejects?: string }
  const inDocuments = (value: unknown, documents: string): unknown =>
    typeof value === 'string'
      ? value.replaceAll('{documents}', documents)
      : Array.isArray(value)
        ? value.map((item) => inDocuments(item, documents))
        : value !== null && typeof value === 'object'
          ? Object.fromEntries(Object.entries(value).map(([key, item]) => [key, inDocuments(item, documents)]))
          : value

  it('files: the in-memory host answers every step as the real one does', async () => {
    const fake = new FakeHost()
    for (const [i, raw] of (contract.files as Step[]).entries()) {
      const step = inDocuments(raw, fake.documentDir) as Step
      const what = `step ${i}: ${step.cmd} ${JSON.stringify(step.args)}`
      const result = fake.call(step.cmd, step.args)
      if (step.rejects !== undefined) await expect(result, what).rejects.toContain(step.rejects)
      else if (step.matches !== undefined) expect(await result, what).toMatchObject(step.matches as object)
      else expect(await result, what).toEqual(step.answer)
    }
    expect(fake.pathsUnder(fake.documentDir + '/Contract')).toEqual([])
  })
})
