// Launching the declared scanner tools: their lines stream to the page; nothing else may be launched.
// Stand-in tool scripts sit beside a copy of the application, since this is about the bridge alone.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, copyFileSync, writeFileSync, chmodSync, rmSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, callHost, collectEvents, waitForEvents, appBinary } from '../harness.js'

describe('process launching', () => {
  let app
  let installDir
  before(async () => {
    installDir = mkdtempSync(join(tmpdir(), 'kartello-install-'))
    copyFileSync(appBinary, join(installDir, 'kartello'))
    chmodSync(join(installDir, 'kartello'), 0o755)
    const tool = (name, body) => {
      writeFileSync(join(installDir, name), `#!/bin/sh\n${body}\n`)
      chmodSync(join(installDir, name), 0o755)
    }
    tool(
      'scanlist',
      'echo "args:$#:$*"\necho "test:0|Test Scanner|flatbed"\necho "warming up" >&2\necho "test:1|Feeder|autofeed"\nexit 3',
    )
    tool('scanline', 'for a in "$@"; do echo "arg=$a"; done\nsleep 30')
    app = await startApp({ binary: join(installDir, 'kartello') })
    await collectEvents(app)
  })
  after(async () => {
    await app?.stop()
    rmSync(installDir, { recursive: true, force: true })
  })

  it("streams a declared tool's lines and its end to the page", async () => {
    const started = await callHost(app, 'process.spawn', { program: 'tools/scanlist', args: ['--list', 'dropped'] })
    assert.equal(started.ok, true, JSON.stringify(started))
    const { id } = started.value
    const seen = await waitForEvents(
      app,
      (all) => all.some((e) => e.type === 'process.exit' && e.id === id),
      'the tool to end',
    )
    const mine = seen.filter((e) => e.id === id)
    assert.deepEqual(
      mine.filter((e) => e.type === 'process.stdout').map((e) => e.line),
      ['args:1:--list', 'test:0|Test Scanner|flatbed', 'test:1|Feeder|autofeed'],
    )
    assert.deepEqual(
      mine.filter((e) => e.type === 'process.stderr').map((e) => e.line),
      ['warming up'],
    )
    // The end comes once, after every line.
    assert.deepEqual(mine.at(-1), { type: 'process.exit', id, code: 3, signal: null })
    assert.equal(mine.filter((e) => e.type === 'process.exit').length, 1)
  })

  it('passes the scanning tool its four arguments, spaces kept, and ends it on request', async () => {
    const scanPath = join(app.documents, 'Kartello/tempscan/front page.jpg')
    const started = await callHost(app, 'process.spawn', {
      program: 'tools/scanline',
      args: ['--scan', scanPath, '--device', 'test:0'],
    })
    assert.equal(started.ok, true, JSON.stringify(started))
    const { id } = started.value
    await waitForEvents(
      app,
      (all) => all.filter((e) => e.id === id && e.type === 'process.stdout').length === 4,
      'four lines',
    )
    assert.deepEqual(await callHost(app, 'process.kill', { id }), { ok: true, value: null })
    const seen = await waitForEvents(
      app,
      (all) => all.some((e) => e.type === 'process.exit' && e.id === id),
      'the tool to end',
    )
    const mine = seen.filter((e) => e.id === id)
    assert.deepEqual(
      mine.filter((e) => e.type === 'process.stdout').map((e) => e.line),
      ['--scan', scanPath, '--device', 'test:0'].map((a) => `arg=${a}`),
    )
    assert.deepEqual(mine.at(-1), { type: 'process.exit', id, code: null, signal: 15 })
  })

  it('refuses undeclared programs, a missing variable argument and pages outside the scratch folder', async () => {
    const marker = join(installDir, 'launched')
    const cases = [
      [{ program: '/bin/sh', args: ['-c', `touch ${marker}`] }, 'the program /bin/sh is not one of the declared tools'],
      [{ program: 'tools/../../bin/sh', args: [] }, 'the program tools/../../bin/sh is not one of the declared tools'],
      [{ program: 'kartello', args: [] }, 'the program kartello is not one of the declared tools'],
      [
        { program: 'tools/scanline', args: ['--scan', join(app.documents, 'Kartello/tempscan/p.jpg'), '--device'] },
        'argument 3 of tools/scanline is missing (it must match \\S*)',
      ],
      // Pages go only into the library's scratch folder.
      [
        { program: 'tools/scanline', args: ['--scan', '/tmp/p_{}.jpg', '--device', 'test:0'] },
        'tools/scanline: the path /tmp is outside the allowed folders',
      ],
      [
        {
          program: 'tools/scanline',
          args: ['--scan', join(app.documents, 'Kartello/Base Set/p_{}.jpg'), '--device', 'test:0'],
        },
        `tools/scanline: the path ${join(app.documents, 'Kartello/Base Set')} is outside the allowed folders`,
      ],
    ]
    for (const [args, text] of cases) {
      assert.deepEqual(await callHost(app, 'process.spawn', args), { ok: false, rejection: text }, args.program)
    }
    assert.ok(!existsSync(marker))
  })
})
