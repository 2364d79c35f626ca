// The crop editor on a page whose JPEG data is stored turned, with Exif Orientation 6: the editor shows it upright
// once (not turned twice), and a re-cut from the editor lands on the card, as crop_image reads the page by the
// same orientation rule. Scanned pages carry no Exif, so the page's bytes are swapped for the turned ones on the
// way to the window and on disk.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screenshot, startApp, waitFor } from '../harness.js'
import { fixtureBackendEnv } from '../scan_pages.js'

/** A 300 dpi letter page: one red card in the upper left quarter, on a white lid, drawn by the window. */
async function oneCardPage(app) {
  return app.browser.executeAsync((done) => {
    const canvas = document.createElement('canvas')
    canvas.width = 2550
    canvas.height = 3300
    const g = canvas.getContext('2d')
    g.fillStyle = '#fdfdfd'
    g.fillRect(0, 0, canvas.width, canvas.height)
    g.fillStyle = '#c0392b'
    g.fillRect(300, 400, 744, 1039)
    g.fillStyle = '#f4ecd8'
    g.fillRect(374, 483, 595, 520)
    const url = canvas.toDataURL('image/jpeg', 0.92)
    done(url.slice(url.indexOf(',') + 1))
  })
}

/** The same picture stored turned a quarter to the left, which Orientation 6 shows upright again. */
async function storedTurned(app, base64) {
  const turned = await app.browser.executeAsync((b64, done) => {
    const img = new Image()
    img.onload = () => {
      const canvas = document.createElement('canvas')
      canvas.width = img.naturalHeight
      canvas.height = img.naturalWidth
      const g = canvas.getContext('2d')
      g.translate(0, img.naturalWidth)
      g.rotate(-Math.PI / 2)
      g.drawImage(img, 0, 0)
      const url = canvas.toDataURL('image/jpeg', 0.92)
      done(url.slice(url.indexOf(',') + 1))
    }
    img.src = `data:image/jpeg;base64,${b64}`
  }, base64)
  const bytes = Buffer.from(turned, 'base64')
  // APP1 Exif: big-endian TIFF, one IFD entry Orientation (0x0112, SHORT) = 6.
  const exif = Buffer.from([
    0xff, 0xe1, 0x00, 0x22, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00, 0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08, 0x00,
    0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  ])
  return Buffer.concat([bytes.subarray(0, 2), exif, bytes.subarray(2)])
}

/** Mean colour of a JPEG, measured by the window. */
function meanColour(app, bytes) {
  return app.browser.executeAsync((b64, done) => {
    const img = new Image()
    img.onload = () => {
      const canvas = document.createElement('canvas')
      canvas.width = img.naturalWidth
      canvas.height = img.naturalHeight
      const g = canvas.getContext('2d')
      g.drawImage(img, 0, 0)
      const data = g.getImageData(0, 0, canvas.width, canvas.height).data
      const sum = [0, 0, 0]
      for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; ++c) sum[c] += data[i + c]
      done({ rgb: sum.map((s) => s / (data.length / 4)), width: img.naturalWidth, height: img.naturalHeight })
    }
    img.src = `data:image/jpeg;base64,${b64}`
  }, bytes.toString('base64'))
}

async function click(app, selector) {
  const element = await app.browser.$(selector)
  await element.waitForClickable({ timeout: 30000 })
  await element.click()
}

describe('the crop editor on a page with Exif Orientation 6', () => {
  let app
  let sane
  let turned

  before(async () => {
    sane = mkdtempSync(join(tmpdir(), 'kartello-sane-'))
    app = await startApp({ windowManager: true, env: fixtureBackendEnv(sane) })
    await waitFor(async () => (await app.browser.execute(() => document.readyState)) === 'complete', 20000, 'the page')
    mkdirSync(join(sane, 'pages'))
    const page = join(sane, 'pages', 'one.jpg')
    const upright = await oneCardPage(app)
    writeFileSync(page, Buffer.from(upright, 'base64'))
    turned = await storedTurned(app, upright)
    writeFileSync(join(sane, 'dll.conf'), 'kartellofixture\n')
    writeFileSync(
      join(sane, 'kartellofixture.conf'),
      ['[device flatbed]', 'model Fixture Flatbed', `page ${page}`, ''].join('\n'),
    )
    writeFileSync(
      join(app.config, 'vendaro.conf'),
      JSON.stringify({
        scanners: [
          { image: '', id: 'kartellofixture:flatbed', name: 'Fixture Flatbed', mode: 'flatbed', status: 'Offline' },
        ],
        settings: { addBlackBorder: false },
      }),
    )
    writeFileSync(join(app.config, 'kartello.conf'), '{"finder":"precise"}')
    mkdirSync(join(app.documents, 'Kartello', 'Box'), { recursive: true })
    await app.browser.refresh()
    await (await app.browser.$('[data-testid="main-layout"][data-loaded="true"]')).waitForExist({ timeout: 20000 })
  })

  after(async () => {
    await app?.stop()
    if (sane) rmSync(sane, { recursive: true, force: true })
  })

  it('shows the page upright once and re-cuts the card where it lies', async () => {
    // The window reads the scanned page as the turned file with Orientation 6.
    await app.browser.execute((b64) => {
      const bridge = window.__kartelloBridge
      const call = bridge.call.bind(bridge)
      bridge.call = (cmd, args) =>
        cmd === 'fs.readFileBase64' && /\/tempscan\/[^/]*\.jpg$/.test(args.path) && !/front\d+\.jpg$/.test(args.path)
          ? Promise.resolve(JSON.stringify(b64))
          : call(cmd, args)
    }, turned.toString('base64'))

    await click(app, '[data-testid="scan-images"]')
    const menu = await app.browser.$('[data-testid="scanner-menu"]')
    await menu.waitForDisplayed({ timeout: 10000 })
    await (await menu.$('[data-testid="scanner-entry"]')).click()
    const dialog = await app.browser.$('[data-testid="scan-dialog"]')
    await dialog.waitForDisplayed({ timeout: 10000 })
    for (const b of await dialog.$$('[data-testid="scan-footer"] button')) {
      if (String(await b.getProperty('textContent')).trim() === 'Scan Images') {
        await b.click()
        break
      }
    }
    const scratch = join(app.documents, 'Kartello', 'tempscan')
    await waitFor(
      async () =>
        (await app.browser.execute(
          () =>
            [...document.querySelectorAll('[data-testid="thumb-front"] img')].filter(
              (i) => i.complete && i.naturalWidth > 0,
            ).length,
        )) >= 1,
      60000,
      'the front card',
    )
    const pageName = readdirSync(scratch).find((n) => n.endsWith('.jpg') && !/^front\d+\.jpg$/.test(n))
    assert.ok(pageName, readdirSync(scratch).join(', '))
    writeFileSync(join(scratch, pageName), turned)
    const cut = await meanColour(app, readFileSync(join(scratch, 'front0.jpg')))

    await (await dialog.$$('[data-testid="thumb-front"] [aria-label="Edit Image"]'))[0].click()
    const editor = await dialog.$('[data-testid="crop-editor"]')
    await (await editor.$('[data-testid="crop-preview"]')).waitForDisplayed({ timeout: 20000 })
    await new Promise((r) => setTimeout(r, 800))
    await screenshot(app, 'crop-editor-orientation-6')
    // Upright: the page is taller than wide, and the box starts on the card.
    const shown = await app.browser.execute(() => {
      const img = document.querySelector('[data-testid="crop-editor"] .vue-advanced-cropper__image')
      const r = img.getBoundingClientRect()
      return { width: r.width, height: r.height }
    })
    assert.ok(shown.height > shown.width, JSON.stringify(shown))
    const rect = (await (await editor.$('[data-testid="crop-rect"]')).getText()).trim()
    const [w, h, left, top] = /^(\d+) × (\d+) px at (\d+), (\d+)$/.exec(rect).slice(1).map(Number)
    // The card lies at (300, 400) of the upright page, 744 x 1039.
    assert.ok(Math.abs(w - 744) <= 6 && Math.abs(h - 1039) <= 6, rect)
    assert.ok(Math.abs(left - 300) <= 6 && Math.abs(top - 400) <= 6, rect)

    await app.browser.keys('ArrowRight')
    await waitFor(
      async () => (await (await editor.$('[data-testid="crop-rect"]')).getText()).trim() !== rect,
      10000,
      'a move',
    )
    const before = readFileSync(join(scratch, 'front0.jpg'))
    await (await editor.$('button=Save Changes')).click()
    await editor.waitForExist({ reverse: true, timeout: 20000 })
    await waitFor(async () => !readFileSync(join(scratch, 'front0.jpg')).equals(before), 20000, 'the re-cut')
    const recut = await meanColour(app, readFileSync(join(scratch, 'front0.jpg')))
    await screenshot(app, 'crop-editor-orientation-6-recut')
    // The re-cut shows the same red card as the first cut, not lid or a turned slice of the page.
    assert.equal(recut.height > recut.width, true, JSON.stringify(recut))
    for (let c = 0; c < 3; ++c) assert.ok(Math.abs(recut.rgb[c] - cut.rgb[c]) < 12, JSON.stringify({ cut, recut }))
  })
})
