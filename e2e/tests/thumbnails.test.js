// Small copies of pictures through the display scheme: fitted into the box asked for, inside the display scope
// only, clean answers for damaged files, and a fresh copy once a file changes on disk.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync, mkdirSync, symlinkSync, utimesSync } from 'node:fs'
import { join } from 'node:path'
import { startApp } from '../harness.js'

/** A picture of the given size drawn and encoded by the window: red on the left half, blue on the right. */
async function drawPicture(app, width, height, type) {
  const b64 = await app.browser.execute(
    (width, height, type) => {
      const c = document.createElement('canvas')
      c.width = width
      c.height = height
      const g = c.getContext('2d')
      g.fillStyle = '#f00'
      g.fillRect(0, 0, width / 2, height)
      g.fillStyle = '#00f'
      g.fillRect(width / 2, 0, width - width / 2, height)
      const url = c.toDataURL(type, 0.9)
      return url.slice(url.indexOf(',') + 1)
    },
    width,
    height,
    type,
  )
  return Buffer.from(b64, 'base64')
}

/** What the window gets asking for `address`: status, type and, for a picture, its size. */
function ask(app, address) {
  return app.browser.executeAsync(async (address, done) => {
    try {
      const response = await fetch(address)
      const type = response.headers.get('Content-Type')
      if (!response.ok) return done({ status: response.status, type })
      const bitmap = await createImageBitmap(await response.blob())
      done({ status: response.status, type, size: `${bitmap.width}x${bitmap.height}` })
    } catch (error) {
      done({ error: String(error) })
    }
  }, address)
}

const thumb = (path, box) => `asset://localhost/${encodeURIComponent(path)}?thumb=${box}`

describe('small copies of pictures', () => {
  let app
  let box
  let outside
  before(async () => {
    app = await startApp()
    box = join(app.documents, 'Kartello', 'Box')
    outside = join(app.home, 'outside')
    mkdirSync(box, { recursive: true })
    mkdirSync(outside)
    const card = await drawPicture(app, 744, 1039, 'image/jpeg')
    writeFileSync(join(box, 'card.jpg'), card)
    writeFileSync(join(box, 'big.jpg'), await drawPicture(app, 1500, 2080, 'image/jpeg'))
    writeFileSync(join(box, 'scan.png'), await drawPicture(app, 300, 420, 'image/png'))
    writeFileSync(join(box, 'damaged.jpg'), card.subarray(0, card.length / 2))
    writeFileSync(join(box, 'text.jpg'), 'not a picture')
    writeFileSync(join(outside, 'card.jpg'), card)
    symlinkSync(outside, join(box, 'escape'))
  })
  after(async () => {
    await app?.stop()
  })

  it('are answered fitted into the box, or refused with a status that says why', async () => {
    const cases = [
      [thumb(join(box, 'card.jpg'), '96x144'), { status: 200, type: 'image/jpeg', size: '96x134' }],
      [thumb(join(box, 'card.jpg'), '192x288'), { status: 200, type: 'image/jpeg', size: '192x268' }],
      [thumb(join(box, 'big.jpg'), '96x144'), { status: 200, type: 'image/jpeg', size: '96x133' }],
      [thumb(join(box, 'scan.png'), '96x144'), { status: 200, type: 'image/jpeg', size: '96x134' }],
      [thumb(join(box, 'card.jpg'), '0x144'), { status: 400, type: 'text/plain; charset=utf-8' }],
      [thumb(join(outside, 'card.jpg'), '96x144'), { status: 403, type: 'text/plain; charset=utf-8' }],
      [thumb(join(box, 'escape', 'card.jpg'), '96x144'), { status: 403, type: 'text/plain; charset=utf-8' }],
      [thumb(`${box}/../../../outside/card.jpg`, '96x144'), { status: 403, type: 'text/plain; charset=utf-8' }],
      [thumb(join(box, 'missing.jpg'), '96x144'), { status: 404, type: 'text/plain; charset=utf-8' }],
      [thumb(join(box, 'damaged.jpg'), '96x144'), { status: 415, type: 'text/plain; charset=utf-8' }],
      [thumb(join(box, 'text.jpg'), '96x144'), { status: 415, type: 'text/plain; charset=utf-8' }],
    ]
    for (const [address, answer] of cases) assert.deepEqual(await ask(app, address), answer, address)
    // The full picture is still there under its plain address.
    const full = await ask(app, `asset://localhost/${encodeURIComponent(join(box, 'card.jpg'))}`)
    assert.deepEqual([full.status, full.size], [200, '744x1039'])
  })

  it('are made afresh once the file is turned on disk', async () => {
    const path = join(box, 'turned.jpg')
    writeFileSync(path, await drawPicture(app, 744, 1039, 'image/jpeg'))
    utimesSync(path, new Date(1_700_000_000_000), new Date(1_700_000_000_000))
    assert.equal((await ask(app, thumb(path, '96x144'))).size, '96x134')
    writeFileSync(path, await drawPicture(app, 1039, 744, 'image/jpeg'))
    utimesSync(path, new Date(1_700_000_100_000), new Date(1_700_000_100_000))
    assert.equal((await ask(app, thumb(path, '96x144'))).size, '96x69')
  })
})
