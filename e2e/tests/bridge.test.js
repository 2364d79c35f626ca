// The bridge: core commands reach the dispatcher in order; host services answer; events reach the page.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync, mkdirSync, readFileSync, symlinkSync, existsSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { startApp, callHost } from '../harness.js'

describe('the bridge between page and host', () => {
  let app
  before(async () => {
    app = await startApp()
  })
  after(async () => {
    await app?.stop()
  })

  it('resolves a core command with its JSON answer', async () => {
    assert.deepEqual(await callHost(app, 'print_value', { printLabel: 'cards', printVal: 7 }), { ok: true, value: null })
    // A scanned page with one dark card on white: the answer is the card records.
    const page = join(app.documents, 'page.jpg')
    execFileSync('convert', ['-size', '1200x1000', 'xc:white', '-fill', '#203040', '-draw', 'rectangle 300,200 700,760', page])
    const answer = await callHost(app, 'get_cards_2', { path: page, border: 0, margin: 20, filePrefix: 'front', outPath: app.documents })
    assert.equal(answer.ok, true, JSON.stringify(answer))
    assert.ok(answer.value.length >= 1, JSON.stringify(answer.value))
    // In the page the record's keys keep their wire order (read there: WebDriver's own transfer reorders them).
    const keys = await app.browser.executeAsync(
      (args, done) =>
        window.__kartelloBridge
          .call('get_cards_2', args)
          .then((text) => done(Object.keys(JSON.parse(text)[0])), (e) => done(String(e))),
      { path: page, border: 0, margin: 20, filePrefix: 'again', outPath: app.documents },
    )
    assert.deepEqual(keys, ['name', 'left', 'top', 'width', 'height'])
    assert.deepEqual(Object.keys(answer.value[0]).sort(), ['height', 'left', 'name', 'top', 'width'])
    assert.equal(answer.value[0].name, 'front0.jpg')
    assert.ok(existsSync(join(app.documents, 'front0.jpg')))
  })

  it('rejects bad core commands with the dispatcher\'s exact text', async () => {
    const cases = [
      ['get_cards_2', {}, 'invalid args `path` for command `get_cards_2`: command get_cards_2 missing required key path'],
      ['Get_Cards_2', {}, 'command Get_Cards_2 not found'],
      ['no.such.operation', {}, 'command no.such.operation not found'],
    ]
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await callHost(app, cmd, args), { ok: false, rejection: text }, cmd)
    }
  })

  it('runs core commands one at a time in arrival order', async () => {
    // Sent without awaiting: the answers come back in the order sent.
    const order = await app.browser.executeAsync((done) => {
      const seen = []
      const send = (i) =>
        window.__kartelloBridge
          .call(i % 2 ? 'print_value' : 'rotate_image', i % 2 ? { printLabel: 'n', printVal: i } : {})
          .then(() => seen.push(i), () => seen.push(i))
      Promise.all([0, 1, 2, 3, 4, 5].map(send)).then(() => done(seen))
    })
    assert.deepEqual(order, [0, 1, 2, 3, 4, 5])
  })

  it('answers identity, folders and file operations', async () => {
    const info = await callHost(app, 'app.info')
    assert.deepEqual(info.value, {
      name: 'Kartello',
      version: '1.0.10',
      identifier: 'com.kartello.windows',
      description: 'Kartello is the native Mac application pupose built for scanning sports cards, TCG cards and any other type of trading cards',
    })
    assert.equal((await callHost(app, 'path.documentDir')).value, app.documents)
    assert.equal((await callHost(app, 'path.configDir')).value, app.config)

    const folder = join(app.documents, 'Bridge', 'Base Set')
    assert.equal((await callHost(app, 'fs.createDir', { path: folder, recursive: true })).ok, true)
    const file = join(folder, 'notes.txt')
    assert.equal((await callHost(app, 'fs.writeTextFile', { path: file, contents: 'Charizard ✓' })).ok, true)
    assert.equal(readFileSync(file, 'utf8'), 'Charizard ✓')
    assert.deepEqual(await callHost(app, 'fs.readTextFile', { path: file }), { ok: true, value: 'Charizard ✓' })
    assert.deepEqual(await callHost(app, 'fs.readDir', { path: join(app.documents, 'Bridge'), recursive: true }), {
      ok: true,
      value: [{ name: 'Base Set', path: folder, children: [{ name: 'notes.txt', path: file }] }],
    })
    const copy = join(folder, 'copy.txt')
    assert.equal((await callHost(app, 'fs.copyFile', { from: file, to: copy })).ok, true)
    assert.equal((await callHost(app, 'fs.rename', { from: copy, to: join(folder, 'moved.txt') })).ok, true)
    assert.deepEqual(await callHost(app, 'fs.exists', { path: copy }), { ok: true, value: false })
    assert.deepEqual(await callHost(app, 'metadata.exists', { path: join(folder, 'moved.txt') }), { ok: true, value: true })
    const missing = await callHost(app, 'fs.readTextFile', { path: join(folder, 'missing.txt') })
    assert.equal(missing.ok, false)
    assert.match(missing.rejection, /missing\.txt: No such file or directory/)
  })

  it('reports every metadata field', async () => {
    const file = join(app.documents, 'card.txt')
    writeFileSync(file, '12345')
    const link = join(app.documents, 'card-link.txt')
    symlinkSync(file, link)
    const before = Date.now()
    const { ok, value } = await callHost(app, 'metadata.metadata', { path: link })
    assert.equal(ok, true)
    assert.deepEqual(Object.keys(value).sort(), [
      'accessedAtMs', 'createdAtMs', 'fileAttributes', 'isDir', 'isFile', 'isSymlink', 'modifiedAtMs', 'permissions', 'size',
    ])
    assert.equal(value.size, 5)
    assert.equal(value.isFile, true)
    assert.equal(value.isDir, false)
    assert.equal(value.isSymlink, true)
    assert.deepEqual(value.permissions, { readonly: false })
    assert.equal(value.fileAttributes, 0)
    assert.ok(Math.abs(value.modifiedAtMs - before) < 60000, `modifiedAtMs ${value.modifiedAtMs}`)

    mkdirSync(join(app.documents, 'dir'))
    const batch = await callHost(app, 'metadata.batch', { paths: [join(app.documents, 'dir'), '/etc/passwd', join(app.documents, 'none')] })
    assert.equal(batch.value.length, 3)
    assert.equal(batch.value[0].isDir, true)
    assert.equal(batch.value[1], null)
    assert.equal(batch.value[2], null)
  })
})
