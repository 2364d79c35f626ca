// Paths, addresses and requests outside the scopes are refused and touch nothing.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync, mkdirSync, symlinkSync, existsSync, copyFileSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startApp, callHost } from '../harness.js'

describe('host scopes', () => {
  let app
  let outside
  before(async () => {
    app = await startApp()
    outside = join(app.home, 'outside')
    mkdirSync(outside)
    writeFileSync(join(outside, 'secret.txt'), 'secret')
    symlinkSync(outside, join(app.documents, 'escape'))
    writeFileSync(join(app.config, 'vendaro.conf'), '{"scanners":[]}')
    writeFileSync(join(app.config, 'other.conf'), 'x')
    writeFileSync(join(app.documents, 'inside.txt'), 'inside')
  })
  after(async () => {
    await app?.stop()
  })

  it('reads inside the documents folder and the settings file', async () => {
    assert.deepEqual(await callHost(app, 'fs.readTextFile', { path: join(app.documents, 'inside.txt') }), {
      ok: true,
      value: 'inside',
    })
    assert.deepEqual(await callHost(app, 'fs.readTextFile', { path: join(app.config, 'vendaro.conf') }), {
      ok: true,
      value: '{"scanners":[]}',
    })
  })

  it('refuses paths outside the file scope, however they are written', async () => {
    const paths = [
      join(outside, 'secret.txt'),
      `${app.documents}/../outside/secret.txt`,
      `${app.documents}/Kartello/../../outside/secret.txt`,
      join(app.documents, 'escape', 'secret.txt'),
      join(app.config, 'other.conf'),
      join(app.temp, 'file.txt'),
      '/etc/passwd',
      'Documents/inside.txt',
    ]
    for (const path of paths) {
      const answer = await callHost(app, 'fs.readTextFile', { path })
      assert.equal(answer.ok, false, path)
      assert.match(answer.rejection, /outside the allowed folders|not absolute/, path)
    }
  })

  it('changes nothing when a write or removal is refused', async () => {
    const cases = [
      ['fs.writeTextFile', { path: join(app.documents, 'escape', 'planted.txt'), contents: 'x' }],
      ['fs.removeFile', { path: join(app.documents, 'escape', 'secret.txt') }],
      ['fs.removeDir', { path: `${app.documents}/../outside`, recursive: true }],
      ['fs.copyFile', { from: join(app.documents, 'inside.txt'), to: join(app.documents, 'escape', 'copied.txt') }],
      ['fs.rename', { from: join(app.documents, 'escape', 'secret.txt'), to: join(app.documents, 'stolen.txt') }],
      ['fs.createDir', { path: `${app.documents}/../made`, recursive: true }],
    ]
    for (const [cmd, args] of cases) {
      const answer = await callHost(app, cmd, args)
      assert.equal(answer.ok, false, cmd)
      assert.match(answer.rejection, /outside the allowed folders/, cmd)
    }
    assert.ok(existsSync(join(outside, 'secret.txt')))
    assert.ok(!existsSync(join(outside, 'planted.txt')))
    assert.ok(!existsSync(join(outside, 'copied.txt')))
    assert.ok(!existsSync(join(app.documents, 'stolen.txt')))
    assert.ok(!existsSync(join(app.home, 'made')))
  })

  it('refuses bulk removals and moves that reach outside, touching nothing, not even the paths inside', async () => {
    writeFileSync(join(app.documents, 'keep-1.jpg'), 'one')
    const inside = join(app.documents, 'keep-1.jpg')
    const escaped = join(app.documents, 'escape', 'secret.txt')
    for (const [cmd, args, text] of [
      ['fs.trash', { paths: [inside, escaped] }, /outside the allowed folders/],
      ['fs.removeFiles', { paths: [inside, escaped] }, /outside the allowed folders/],
      ['fs.canTrash', { paths: [escaped] }, /outside the allowed folders/],
      ['fs.trash', { paths: [app.documents] }, /stays/],
      ['library.watch', { path: outside }, /outside the allowed folders/],
    ]) {
      const answer = await callHost(app, cmd, args)
      assert.equal(answer.ok, false, cmd)
      assert.match(answer.rejection, text, cmd)
    }
    // A move names its refused card and moves no other side of it.
    const moved = await callHost(app, 'fs.moveCards', {
      cards: [
        [
          { from: inside, to: join(app.documents, 'keep-2.jpg') },
          { from: escaped, to: join(app.documents, 'stolen.txt') },
        ],
      ],
    })
    assert.equal(moved.ok, true)
    assert.equal(moved.value[0].status, 'failed')
    assert.match(moved.value[0].error, /outside the allowed folders/)
    assert.equal(readFileSync(inside, 'utf8'), 'one')
    assert.equal(readFileSync(join(outside, 'secret.txt'), 'utf8'), 'secret')
    assert.ok(!existsSync(join(app.documents, 'stolen.txt')))
    assert.ok(!existsSync(join(app.documents, 'keep-2.jpg')))
    assert.ok(existsSync(app.documents))
  })

  it('writes a .DS_Store file outside the folders and nothing else, and keeps the folders themselves', async () => {
    writeFileSync(join(app.documents, 'moved.txt'), 'mine')
    writeFileSync(join(app.temp, 'users-file.txt'), 'keep me')
    const cases = [
      [
        'fs.createDir',
        { path: join(app.home, 'made/by/page/.DS_Store'), recursive: true },
        /outside the allowed folders/,
      ],
      [
        'fs.rename',
        { from: join(app.documents, 'moved.txt'), to: join(outside, '.DS_Store') },
        /outside the allowed folders/,
      ],
      ['fs.removeDir', { path: app.temp, recursive: true }, /stays/],
      ['fs.removeDir', { path: `${app.documents}/`, recursive: true }, /stays/],
      ['fs.rename', { from: app.documents, to: join(app.documents, 'elsewhere') }, /stays/],
      // The core commands of the window work in the documents folder only.
      [
        'get_cards_2',
        { path: join(app.documents, 'page.jpg'), border: 0, margin: 20, filePrefix: 'f', outPath: outside },
        /outside the allowed folders/,
      ],
      ['rotate_image', { path: join(outside, 'secret.txt'), rotate: 90 }, /outside the allowed folders/],
      [
        'crop_image',
        {
          inputPath: join(outside, 'blank.png'),
          outputPath: join(app.documents, 'leak.jpg'),
          x: 0,
          y: 0,
          width: 1,
          height: 1,
          borderSize: 0,
        },
        /outside the allowed folders/,
      ],
    ]
    for (const [cmd, args, text] of cases) {
      const answer = await callHost(app, cmd, args)
      assert.equal(answer.ok, false, cmd)
      assert.match(answer.rejection, text, cmd)
    }
    assert.ok(!existsSync(join(app.home, 'made')))
    assert.equal(readFileSync(join(app.documents, 'moved.txt'), 'utf8'), 'mine')
    assert.equal(readFileSync(join(app.temp, 'users-file.txt'), 'utf8'), 'keep me')
    assert.equal(readFileSync(join(outside, 'secret.txt'), 'utf8'), 'secret')
    assert.ok(!existsSync(join(app.documents, 'leak.jpg')))
    // Writing such a file is what the rule is for.
    assert.equal(
      (await callHost(app, 'fs.writeTextFile', { path: join(outside, '.DS_Store'), contents: 'x' })).ok,
      true,
    )
  })

  it('shows pictures inside the display scope only', async () => {
    const png = join(app.documents, 'blank.png')
    writeFileSync(
      png,
      Buffer.from(
        'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4//8/AAX+Av4N70a4AAAAAElFTkSuQmCC',
        'base64',
      ),
    )
    copyFileSync(png, join(outside, 'blank.png'))
    const load = (path) =>
      app.browser.executeAsync((src, done) => {
        const img = new Image()
        img.crossOrigin = 'anonymous'
        img.onload = () => {
          // A canvas that reads the picture back proves the CORS header is there.
          const canvas = document.createElement('canvas')
          canvas.getContext('2d').drawImage(img, 0, 0)
          try {
            canvas.toDataURL()
            done('loaded')
          } catch {
            done('tainted')
          }
        }
        img.onerror = () => done('refused')
        img.src = 'asset://localhost/' + encodeURIComponent(src)
      }, path)
    assert.equal(await load(png), 'loaded')
    assert.equal(await load(join(outside, 'blank.png')), 'refused')
    assert.equal(await load(join(app.documents, 'escape', 'blank.png')), 'refused')
  })

  it('refuses every HTTP request and unsafe addresses', async () => {
    const fetched = await callHost(app, 'http.fetch', { url: 'https://example.com/' })
    assert.equal(fetched.ok, false)
    for (const address of ['file:///etc/passwd', 'https://', 'javascript:alert(1)', 'smb://server/share']) {
      const answer = await callHost(app, 'shell.open', { address })
      assert.deepEqual(answer, { ok: false, rejection: `shell.open: the address ${address} may not be opened` })
    }
  })
})
