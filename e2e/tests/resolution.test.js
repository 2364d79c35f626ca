// The resolution chosen for a scanner in its settings is the one it scans at, and it travels with the pages and
// the cards cut from them: the fixture flatbed serving a 600 dpi page, and SANE's own test backend, which draws
// its page at whatever resolution it is asked for.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screenshot, startApp, waitFor } from '../harness.js'
import { drawPage, fixtureBackendEnv, flatbedPage } from '../scan_pages.js'

/** The JFIF density of a JPEG file in dots per inch, and its size; density 0 when it states none. */
function jpegFacts(path) {
  const bytes = readFileSync(path)
  let density = 0
  let size = null
  let i = 2
  while (i + 4 <= bytes.length && size === null) {
    const marker = bytes[i + 1]
    const length = bytes.readUInt16BE(i + 2)
    if (marker === 0xe0 && bytes.toString('latin1', i + 4, i + 9) === 'JFIF\0') {
      const units = bytes[i + 11]
      if (units === 1) density = bytes.readUInt16BE(i + 12)
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
      size = { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) }
    i += 2 + length
  }
  return { density, size }
}

async function click(app, selector) {
  const element = await app.browser.$(selector)
  await element.waitForClickable({ timeout: 30000 })
  await element.click()
}

describe('the resolution per scanner', () => {
  let app
  let sane
  const scratch = () => join(app.documents, 'Kartello', 'tempscan')
  const pagesIn = () =>
    existsSync(scratch())
      ? readdirSync(scratch())
          .filter((n) => /^scan_\d+\.jpg$/.test(n))
          .sort()
      : []

  before(async () => {
    sane = mkdtempSync(join(tmpdir(), 'kartello-sane-'))
    app = await startApp({ windowManager: true, env: fixtureBackendEnv(sane) })
    await waitFor(async () => (await app.browser.execute(() => document.readyState)) === 'complete', 20000, 'the page')
    mkdirSync(join(sane, 'pages'))
    const page = join(sane, 'pages', 'front-600.jpg')
    writeFileSync(page, await drawPage(app, flatbedPage(600, 'front')))
    writeFileSync(join(sane, 'dll.conf'), 'kartellofixture\ntest\n')
    writeFileSync(
      join(sane, 'kartellofixture.conf'),
      ['[device flatbed]', 'model Fixture Flatbed', `page ${page}`, ''].join('\n'),
    )
    // One test device, its page 80 x 100 mm in colour stripes.
    writeFileSync(
      join(sane, 'test.conf'),
      'number_of_devices 1\ntest-picture "Color pattern"\ngeometry_max 300.0\nbr_x 80.0\nbr_y 100.0\n',
    )
    const scanner = (id, name) => ({ image: '', id, name, mode: 'flatbed', status: 'Offline' })
    writeFileSync(
      join(app.config, 'vendaro.conf'),
      JSON.stringify({
        scanners: [scanner('kartellofixture:flatbed', 'Fixture Flatbed'), scanner('test:0', 'Test Scanner')],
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

  /** Sets a scanner's resolution in its tile under Settings → My Scanners, as a user does. */
  async function chooseResolution(scannerName, dpi) {
    await click(app, '[data-testid="app-menu"]')
    await click(app, '//*[@role="menuitem"][contains(normalize-space(.), "Open Settings")]')
    const select = await app.browser.$(`select[aria-label="Resolution of ${scannerName}"]`)
    await select.waitForDisplayed({ timeout: 10000 })
    assert.equal(await select.getValue(), '300')
    await select.selectByAttribute('value', String(dpi))
    await screenshot(app, `settings-resolution-${dpi}`)
    await app.browser.keys('Escape')
    await waitFor(
      async () => !(await (await app.browser.$('[role="dialog"]')).isExisting()),
      10000,
      'the settings to close',
    )
  }

  async function scanWith(scannerName) {
    await click(app, '[data-testid="scan-images"]')
    const menu = await app.browser.$('[data-testid="scanner-menu"]')
    await menu.waitForDisplayed({ timeout: 10000 })
    let entry = null
    await waitFor(
      async () => {
        for (const candidate of await menu.$$('[data-testid="scanner-entry"]')) {
          if (String(await candidate.getProperty('textContent')).includes(scannerName)) entry = candidate
        }
        return entry !== null
      },
      10000,
      `the scanner "${scannerName}" in the menu`,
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
  }

  it('the fixture flatbed set to 600 dpi gives 600 dpi pages and cards', async () => {
    await chooseResolution('Fixture Flatbed', 600)
    const conf = join(app.config, 'kartello.conf')
    await waitFor(async () => existsSync(conf), 10000, 'kartello.conf')
    // Beside the finder, which closing the settings keeps as well.
    assert.deepEqual(JSON.parse(readFileSync(conf, 'utf8')).scanners, {
      'kartellofixture:flatbed': { resolution: 600 },
    })
    assert.deepEqual(JSON.parse(readFileSync(join(app.config, 'vendaro.conf'), 'utf8')).settings, {
      addBlackBorder: false,
    })

    await scanWith('Fixture Flatbed')
    const loaded = () =>
      app.browser.execute(
        () =>
          [...document.querySelectorAll('[data-testid="thumb-front"] img')].filter(
            (i) => i.complete && i.naturalWidth > 0,
          ).length,
      )
    await waitFor(async () => (await loaded()) >= 4, 120000, 'four front cards').catch(async (error) => {
      await screenshot(app, 'scan-600-missing')
      throw error
    })
    await screenshot(app, 'scan-600-fronts')
    const [page] = pagesIn()
    assert.equal(jpegFacts(join(scratch(), page)).density, 600)
    const cards = readdirSync(scratch()).filter((n) => /^front\d+\.jpg$/.test(n))
    assert.equal(cards.length, 4)
    for (const card of cards) {
      const { density, size } = jpegFacts(join(scratch(), card))
      assert.equal(density, 600, card)
      // A 63 x 88 mm card at 600 dpi, give or take the cut.
      assert.ok(size.width > 1400 && size.height > 2000, `${card}: ${JSON.stringify(size)}`)
    }
    await (await app.browser.$('[data-testid="scan-dialog"] button[aria-label="Close"]')).click()
    const question = await app.browser.$('[data-testid="discard-question"]')
    await question.waitForDisplayed({ timeout: 10000 })
    await (await question.$('button=Discard 4 Cards')).click()
    await (await app.browser.$('[data-testid="scan-dialog"]')).waitForExist({ reverse: true, timeout: 10000 })
  })

  it("SANE's test backend set to 600 dpi draws its page at 600 dpi, and the page says so", async () => {
    const before = new Set(pagesIn())
    await chooseResolution('Test Scanner', 600)
    await scanWith('Test Scanner')
    // The test device is a feeder of ten sheets.
    let fresh = []
    await waitFor(
      async () => {
        fresh = pagesIn().filter((n) => !before.has(n))
        return fresh.length >= 1
      },
      120000,
      'a page from the test backend',
    )
    await screenshot(app, 'scan-test-backend-600')
    const { density, size } = jpegFacts(join(scratch(), fresh[0]))
    assert.equal(density, 600)
    // 80 x 100 mm at 600 dpi.
    assert.ok(Math.abs(size.width - 1890) <= 2 && Math.abs(size.height - 2362) <= 2, JSON.stringify(size))
  })
})
