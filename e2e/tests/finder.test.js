// The card finder chosen in the settings is the one a scan uses: a page with two cards laid edge to edge, which
// the standard finder takes for one card and the precise finder cuts into two.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { callHost, screenshot, startApp, waitFor } from '../harness.js'
import { fixtureBackendEnv } from '../scan_pages.js'

/** A 300 dpi letter page with two 63 x 88 mm cards touching along a long side, drawn by the window. */
async function touchingCardsPage(app) {
  const b64 = await app.browser.executeAsync((done) => {
    const canvas = document.createElement('canvas')
    canvas.width = 2550
    canvas.height = 3300
    const g = canvas.getContext('2d')
    g.fillStyle = '#fdfdfd'
    g.fillRect(0, 0, canvas.width, canvas.height)
    const [w, h] = [744, 1039]
    ;['#c0392b', '#2471a3'].forEach((colour, i) => {
      const [x, y] = [300 + i * w, 400]
      g.fillStyle = colour
      g.fillRect(x, y, w, h)
      g.lineWidth = 22
      g.strokeStyle = '#1a1a1a'
      g.strokeRect(x + 11, y + 11, w - 22, h - 22)
      g.fillStyle = '#f4ecd8'
      g.fillRect(x + 0.1 * w, y + 0.08 * h, 0.8 * w, 0.5 * h)
    })
    const url = canvas.toDataURL('image/jpeg', 0.9)
    done(url.slice(url.indexOf(',') + 1))
  })
  return Buffer.from(b64, 'base64')
}

async function click(app, selector) {
  const element = await app.browser.$(selector)
  await element.waitForClickable({ timeout: 30000 })
  await element.click()
}

describe('the card finder setting', () => {
  let app
  let sane
  let page

  before(async () => {
    sane = mkdtempSync(join(tmpdir(), 'kartello-sane-'))
    app = await startApp({ windowManager: true, env: fixtureBackendEnv(sane) })
    await waitFor(async () => (await app.browser.execute(() => document.readyState)) === 'complete', 20000, 'the page')
    mkdirSync(join(sane, 'pages'))
    page = join(sane, 'pages', 'touching.jpg')
    writeFileSync(page, await touchingCardsPage(app))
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
    mkdirSync(join(app.documents, 'Kartello', 'Box'), { recursive: true })
    await app.browser.refresh()
    await (await app.browser.$('[data-testid="main-layout"][data-loaded="true"]')).waitForExist({ timeout: 20000 })
  })

  after(async () => {
    await app?.stop()
    if (sane) rmSync(sane, { recursive: true, force: true })
  })

  it('choosing Precise makes the next scan cut the page with get_cards_precise', async () => {
    // The page tells the finders apart: the standard one sees a single card.
    // Core commands reach only the documents folder.
    const out = join(app.documents, 'finder-check')
    mkdirSync(out)
    const copy = join(out, 'touching.jpg')
    writeFileSync(copy, readFileSync(page))
    const standard = await callHost(app, 'get_cards_2', {
      path: copy,
      border: 0,
      margin: 20,
      filePrefix: 'x',
      outPath: out,
    })
    assert.equal(standard.ok, true, JSON.stringify(standard))
    assert.equal(standard.value.length, 1)
    rmSync(out, { recursive: true, force: true })

    await click(app, '[data-testid="app-menu"]')
    await click(app, '//*[@role="menuitem"][contains(normalize-space(.), "Open Settings")]')
    await click(app, '[data-test="tab-cutting"]')
    // A fresh account (no kartello.conf) cuts with the precise finder.
    assert.equal(await (await app.browser.$('[data-test="finder-precise"]')).isSelected(), true)
    await click(app, '[data-test="finder-precise"]')
    await screenshot(app, 'settings-finder-precise')
    await app.browser.keys('Escape')
    await waitFor(
      async () => !(await (await app.browser.$('[role="dialog"]')).isExisting()),
      10000,
      'the settings to close',
    )
    const conf = join(app.config, 'kartello.conf')
    await waitFor(
      async () => existsSync(conf) && readFileSync(conf, 'utf8') === '{"finder":"precise"}',
      10000,
      'kartello.conf',
    )
    assert.deepEqual(JSON.parse(readFileSync(join(app.config, 'vendaro.conf'), 'utf8')).settings, {
      addBlackBorder: false,
    })

    await click(app, '[data-testid="scan-images"]')
    const menu = await app.browser.$('[data-testid="scanner-menu"]')
    await menu.waitForDisplayed({ timeout: 10000 })
    let entry = null
    await waitFor(
      async () => {
        for (const candidate of await menu.$$('[data-testid="scanner-entry"]')) {
          if (String(await candidate.getProperty('textContent')).includes('Fixture Flatbed')) entry = candidate
        }
        return entry !== null
      },
      10000,
      'the scanner in the menu',
    )
    await entry.click()
    const dialog = await app.browser.$('[data-testid="scan-dialog"]')
    await dialog.waitForDisplayed({ timeout: 10000 })
    for (const b of await dialog.$$('[data-testid="scan-footer"] button')) {
      if (String(await b.getProperty('textContent')).trim() === 'Scan Images') {
        await b.click()
        break
      }
    }
    const loaded = () =>
      app.browser.execute(
        () =>
          [...document.querySelectorAll('[data-testid="thumb-front"] img')].filter(
            (i) => i.complete && i.naturalWidth > 0,
          ).length,
      )
    await waitFor(async () => (await loaded()) >= 2, 60000, 'two front cards').catch(async (error) => {
      await screenshot(app, 'scan-precise-missing')
      writeFileSync(join(tmpdir(), 'kartello-finder-page.jpg'), readFileSync(page))
      throw error
    })
    await screenshot(app, 'scan-precise-touching')

    const scratch = join(app.documents, 'Kartello', 'tempscan')
    const cards = readdirSync(scratch)
      .filter((n) => /^front\d+\.jpg$/.test(n))
      .sort()
    assert.deepEqual(cards, ['front0.jpg', 'front1.jpg'])
  })
})
