// Fronts and backs that belong together, in the real window: batch after batch with Keep Scanning (one batch by
// keyboard alone), a back page with a card missing or one card more, a feeder run with an odd page count and an
// import of two pages from files. Every card on the pages has a colour of its own, the same on its front and
// back, so each committed card can be checked: its front and back files must show the same colour.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screenshot, startApp, waitFor } from '../harness.js'
import { cardSpecs, drawPage, fixtureBackendEnv } from '../scan_pages.js'

const FOLDER = 'Box'
// One colour per card, far apart from each other.
const PALETTE = ['#c0392b', '#2471a3', '#1e8449', '#b9770e', '#7d3c98', '#17a589', '#515a5a', '#d35400']

/** A flatbed page: the cards at `slots` of the usual four places (mirrored left to right with `mirrored`). */
function flatbedPage(side, slots, colours = slots, mirrored = false) {
  const specs = cardSpecs(300, side)
  const xs = slots.map((i) => specs[i].cx)
  const cards = slots.map((slot, k) => {
    const spec = specs[slot]
    const cx = mirrored ? Math.min(...xs) + Math.max(...xs) - spec.cx : spec.cx
    return { ...spec, cx, angle: mirrored ? -spec.angle : spec.angle, colour: PALETTE[colours[k]] }
  })
  return { w: 2550, h: 3300, bg: '#fdfdfd', cards }
}

/** A feeder page: one card of colour `c`. */
function feederPage(side, c) {
  const [card] = cardSpecs(300, side)
  return { w: 900, h: 1200, bg: '#fcfcfc', cards: [{ ...card, cx: 450, cy: 600, colour: PALETTE[c] }] }
}

describe('fronts and backs that belong together', () => {
  let app
  let sane
  let folder
  let chooserList

  const dialog = () => app.browser.$('[data-testid="scan-dialog"]')
  const footerButton = async (label) => {
    for (const b of await (await dialog()).$$('[data-testid="scan-footer"] button')) {
      if (String(await b.getProperty('textContent')).trim() === label) return b
    }
    throw new Error(`no "${label}" in the footer`)
  }
  const loadedThumbs = (side) =>
    app.browser.execute(
      (side) =>
        [...document.querySelectorAll(`[data-testid="thumb-${side}"] img`)].filter(
          (img) => img.complete && img.naturalWidth > 0,
        ).length,
      side,
    )
  const waitThumbs = (side, count) =>
    waitFor(async () => (await loadedThumbs(side)) >= count, 120000, `${count} ${side} cards`, 50)
  const shot = async (name) => {
    await new Promise((r) => setTimeout(r, 600))
    return screenshot(app, name)
  }
  const activeText = () => app.browser.execute(() => document.activeElement?.textContent?.trim() ?? '')

  async function openMenu() {
    const summary = await app.browser.$('[data-testid="scan-summary"] button')
    if (await summary.isExisting()) await summary.click()
    const menu = await app.browser.$('[data-testid="scanner-menu"]')
    if (!(await menu.isExisting())) await (await app.browser.$('[data-testid="scan-images"]')).click()
    await menu.waitForDisplayed({ timeout: 10000 })
    return menu
  }

  async function openDialog(name) {
    const menu = await openMenu()
    let entry = null
    await waitFor(
      async () => {
        for (const candidate of await menu.$$('[data-testid="scanner-entry"]')) {
          if (String(await candidate.getProperty('textContent')).includes(name)) entry = candidate
        }
        return entry !== null
      },
      10000,
      `"${name}" in the menu`,
    )
    await entry.click()
    await (await dialog()).waitForDisplayed({ timeout: 10000 })
  }

  /** The question about sides without partner: its text, then "Commit". */
  async function commitAnswering() {
    const question = await app.browser.$('[data-testid="missing-question"]')
    await question.waitForDisplayed({ timeout: 10000 })
    const text = String(await question.getProperty('textContent'))
    await (await question.$('[data-testid="commit-missing"]')).click()
    return text
  }

  const cardFiles = () =>
    readdirSync(folder)
      .filter((n) => n.startsWith('KRT-'))
      .sort()

  /** Mean colour of a picture file, decoded by the window. */
  const meanColour = (bytes) =>
    app.browser.executeAsync((b64, done) => {
      const img = new Image()
      img.onload = () => {
        const c = document.createElement('canvas')
        c.width = 24
        c.height = 32
        const g = c.getContext('2d')
        g.drawImage(img, 0, 0, 24, 32)
        const d = g.getImageData(0, 0, 24, 32).data
        const sum = [0, 0, 0]
        for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k]
        done(sum.map((v) => v / (d.length / 4)))
      }
      img.onerror = () => done(null)
      img.src = `data:image/jpeg;base64,${b64}`
    }, bytes.toString('base64'))

  /**
   * The cards committed since `before` (a list of file names): for each number, whether it has a front and a back,
   * and that the two show the same card (their colours lie close, much closer than two different cards').
   */
  async function committedSince(before, count) {
    await waitFor(async () => new Set(cardNumbers(cardFiles(), before)).size === count, 20000, `${count} new cards`)
    const out = []
    for (const n of cardNumbers(cardFiles(), before)) {
      const front = join(folder, `KRT-${n}-front.jpg`)
      const back = join(folder, `KRT-${n}-back.jpg`)
      const files = cardFiles()
      const hasFront = files.includes(`KRT-${n}-front.jpg`)
      const hasBack = files.includes(`KRT-${n}-back.jpg`)
      const f = hasFront ? await meanColour(readFileSync(front)) : null
      const b = hasBack ? await meanColour(readFileSync(back)) : null
      const distance = f && b ? Math.hypot(f[0] - b[0], f[1] - b[1], f[2] - b[2]) : null
      out.push({ n, hasFront, hasBack, distance, colour: f ?? b })
    }
    return out
  }
  const cardNumbers = (files, before) => [
    ...new Set(files.filter((n) => !before.includes(n)).map((n) => n.slice(4, 12))),
  ]
  const assertSameCards = (cards) => {
    for (const c of cards) {
      if (c.distance !== null) assert.ok(c.distance < 25, `card ${c.n}: front and back differ by ${c.distance}`)
    }
  }

  before(async () => {
    sane = mkdtempSync(join(tmpdir(), 'kartello-pairs-'))
    app = await startApp({
      windowManager: true,
      env: { ...fixtureBackendEnv(sane), KARTELLO_TEST_CHOOSER_LIST: join(sane, 'chosen.txt') },
    })
    chooserList = join(sane, 'chosen.txt')
    await waitFor(async () => (await app.browser.execute(() => document.readyState)) === 'complete', 20000, 'the page')
    const pages = join(sane, 'pages')
    mkdirSync(pages)
    const write = async (name, page) => {
      writeFileSync(join(pages, name), await drawPage(app, page))
      return join(pages, name)
    }
    const all = [0, 1, 2, 3]
    const front4 = await write('front4.jpg', flatbedPage('front', all))
    const back4 = await write('back4.jpg', flatbedPage('back', all))
    // The second card's back was not found; in the other case a card lay only on the back page.
    const back3 = await write('back3.jpg', flatbedPage('back', [0, 2, 3]))
    const front3 = await write('front3.jpg', flatbedPage('front', [0, 1, 3]))
    const sheets = []
    for (const [n, side, c] of [
      [1, 'front', 4],
      [2, 'back', 4],
      [3, 'front', 5],
      [4, 'back', 5],
      [5, 'front', 6],
    ])
      sheets.push(await write(`sheet-${n}.jpg`, feederPage(side, c)))
    // Pages from another program: three cards in an L, the backs' page turned over like a page.
    await write('import-fronts.jpg', flatbedPage('front', [0, 1, 2], [5, 6, 7]))
    await write('import-backs.jpg', flatbedPage('back', [0, 1, 2], [5, 6, 7], true))
    const device = (id, model, list) => [
      `[device ${id}]`,
      `model ${model}`,
      `turn_file ${join(sane, id)}`,
      ...list.map((p) => `page ${p}`),
    ]
    writeFileSync(join(sane, 'dll.conf'), 'kartellofixture\n')
    writeFileSync(
      join(sane, 'kartellofixture.conf'),
      [
        ...device('pairs', 'Pairs Flatbed', [front4, back4]),
        ...device('fewer', 'Fewer Backs', [front4, back3]),
        ...device('more', 'More Backs', [front3, back4]),
        '[device odd]',
        'model Odd Feeder',
        'type sheetfed scanner',
        'sources ADF Front|ADF Duplex',
        ...sheets.map((p) => `page ${p}`),
        '',
      ].join('\n'),
    )
    const scanner = (id, name, mode) => ({ image: '', id: `kartellofixture:${id}`, name, mode, status: 'Offline' })
    writeFileSync(
      join(app.config, 'vendaro.conf'),
      JSON.stringify({
        scanners: [
          scanner('pairs', 'Pairs Flatbed', 'flatbed'),
          scanner('fewer', 'Fewer Backs', 'flatbed'),
          scanner('more', 'More Backs', 'flatbed'),
          scanner('odd', 'Odd Feeder', 'autofeed'),
        ],
        settings: { addBlackBorder: false },
      }),
    )
    folder = join(app.documents, 'Kartello', FOLDER)
    mkdirSync(folder, { recursive: true })
    await app.browser.refresh()
    await (await app.browser.$('[data-testid="main-layout"][data-loaded="true"]')).waitForExist({ timeout: 20000 })
    await (await app.browser.$('[data-testid="folder-title"]')).waitForDisplayed({ timeout: 20000 })
  })

  after(async () => {
    await app?.stop()
    if (sane) rmSync(sane, { recursive: true, force: true })
  })

  it('Keep Scanning twice in a row: each batch starts with fronts; the second by keyboard in four presses', async () => {
    const before = cardFiles()
    await openDialog('Pairs Flatbed')
    const title = String(await (await dialog()).getProperty('textContent'))
    assert.match(title, /Scan Images — Pairs Flatbed/)
    // The focus starts on the first step; Tab and Shift+Tab wrap around within the dialog.
    await waitFor(async () => (await activeText()) === 'Scan Images', 10000, 'the focus on the scan')
    await app.browser.keys(['Tab'])
    const inside = () => app.browser.execute(() => !!document.activeElement?.closest('[data-testid="scan-dialog"]'))
    assert.ok(await inside(), 'Tab from the last control stays in the dialog')
    assert.notEqual(await activeText(), 'Scan Images')
    // Shift+Tab on the first control (the key event as the window gets it; the driver sends no Shift with Tab).
    await app.browser.execute(() =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true }),
      ),
    )
    assert.equal(await activeText(), 'Scan Images')

    await app.browser.keys(['Enter'])
    await waitThumbs('front', 4)
    await (await (await dialog()).$('button=Back Side')).click()
    await (await footerButton('Scan Images')).click()
    await waitThumbs('back', 4)
    // The results name the cards as they will be filed, and the page shows which outline is which pair.
    const numbers = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="pair-number"]')].map((n) => n.textContent.trim()),
    )
    assert.equal(numbers.length, 4)
    assert.match(numbers[0], /^KRT-\d{8}$/)
    await waitFor(
      async () =>
        (await app.browser.execute(() => document.querySelectorAll('[data-testid="scan-outline"]').length)) === 4,
      10000,
      'four numbered outlines on the page',
    )
    await shot('pairs-first-batch')
    await (await (await dialog()).$('[aria-label="Keep Scanning"]')).click()
    await (await footerButton('Complete Scanning')).click()
    let cards = await committedSince(before, 4)
    assert.deepEqual(
      cards.map((c) => [c.hasFront, c.hasBack]),
      Array(4).fill([true, true]),
    )
    assertSameCards(cards)

    // The new batch: fronts first, the front tab chosen, the summary inside the dialog and over no control.
    await waitFor(async () => (await footerButton('Scan Images')).isClickable(), 10000, 'the next batch')
    const selected = await app.browser.execute(
      () => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.trim() ?? '',
    )
    assert.equal(selected, 'Front Side')
    await shot('pairs-after-keep-scanning')

    // By keyboard alone, four presses: Enter scans the fronts, Enter on the focused Back Side tab, Enter scans
    // the backs, Enter completes.
    const mid = cardFiles()
    await waitFor(async () => (await activeText()) === 'Scan Images', 10000, 'the focus on the next scan')
    await app.browser.keys(['Enter'])
    await waitThumbs('front', 4)
    assert.equal(await activeText(), 'Back Side')
    await app.browser.keys(['Enter'])
    await waitFor(async () => (await activeText()) === 'Scan Images', 10000, 'the focus on the back scan')
    await app.browser.keys(['Enter'])
    await waitThumbs('back', 4)
    await waitFor(async () => (await activeText()) === 'Complete Scanning', 10000, 'the focus on the commit')
    await app.browser.keys(['Enter'])
    cards = await committedSince(mid, 4)
    assertSameCards(cards)
    assert.ok(cards.every((c) => c.hasFront && c.hasBack))
    await (await (await dialog()).$('button[aria-label="Close"]')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
  })

  it('a back page with one card missing: that card is committed without a back, no other shifts', async () => {
    const before = cardFiles()
    await openDialog('Fewer Backs')
    await (await footerButton('Scan Images')).click()
    await waitThumbs('front', 4)
    await (await (await dialog()).$('button=Back Side')).click()
    await (await footerButton('Scan Images')).click()
    await waitThumbs('back', 3)
    const missing = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="scan-pair"]')].map(
        (cell) => cell.querySelector('[data-missing="true"]')?.getAttribute('data-testid') ?? '',
      ),
    )
    assert.deepEqual(missing, ['', 'thumb-back', '', ''])
    await shot('pairs-missing-back')
    await (await footerButton('Complete Scanning')).click()
    assert.match(await commitAnswering(), /1 card has no back — commit it as a front only\?/)
    const cards = await committedSince(before, 4)
    assert.deepEqual(
      cards.map((c) => [c.hasFront, c.hasBack]),
      [
        [true, true],
        [true, false],
        [true, true],
        [true, true],
      ],
    )
    assertSameCards(cards)
  })

  it('a back page with one card more: the extra back is kept as a card of its own', async () => {
    const before = cardFiles()
    await openDialog('More Backs')
    await (await footerButton('Scan Images')).click()
    await waitThumbs('front', 3)
    await (await (await dialog()).$('button=Back Side')).click()
    await (await footerButton('Scan Images')).click()
    await waitThumbs('back', 4)
    await (await footerButton('Complete Scanning')).click()
    assert.match(await commitAnswering(), /1 card has no front — commit it as a back only\?/)
    const cards = await committedSince(before, 4)
    assert.deepEqual(
      cards.map((c) => [c.hasFront, c.hasBack]),
      [
        [true, true],
        [true, true],
        [true, true],
        [false, true],
      ],
    )
    assertSameCards(cards)
  })

  it('a feeder run with an odd page count: the last page is a card without a back', async () => {
    const before = cardFiles()
    await openDialog('Odd Feeder')
    await (await footerButton('Start Scan')).click()
    await waitFor(
      async () =>
        (await app.browser.execute(() => document.querySelectorAll('[data-testid="scan-pair"]').length)) === 3,
      120000,
      'three pairs',
    )
    await waitFor(async () => (await footerButton('Complete Scanning')).isClickable(), 60000, 'the run to end')
    await shot('pairs-feeder-odd')
    await (await footerButton('Complete Scanning')).click()
    assert.match(await commitAnswering(), /1 card has no back/)
    const cards = await committedSince(before, 3)
    assert.deepEqual(
      cards.map((c) => [c.hasFront, c.hasBack]),
      [
        [true, true],
        [true, true],
        [true, false],
      ],
    )
    assertSameCards(cards)
  })

  it('imports two pages from files, the backs turned over like a page, and pairs them by place', async () => {
    const before = cardFiles()
    writeFileSync(
      chooserList,
      [join(sane, 'pages', 'import-fronts.jpg'), join(sane, 'pages', 'import-backs.jpg')].join('\n'),
    )
    const menu = await openMenu()
    await (await menu.$('[data-testid="import-pages"]')).click()
    await (await dialog()).waitForDisplayed({ timeout: 10000 })
    assert.match(String(await (await dialog()).getProperty('textContent')), /Scan Images — Files/)
    const arrangement = await app.browser.$('[data-testid="page-arrangement"]')
    await arrangement.waitForDisplayed({ timeout: 10000 })
    assert.match(String(await arrangement.getProperty('textContent')), /import-fronts\.jpg, import-backs\.jpg/)
    await shot('pairs-import-arrangement')
    await (await arrangement.$('[data-arrangement="alternate"]')).click()
    await waitThumbs('back', 3).catch(async (error) => {
      await shot('pairs-import-failed')
      throw error
    })
    await waitFor(
      async () =>
        (await app.browser.execute(() => document.querySelectorAll('[data-testid="scan-outline"]').length)) === 3,
      10000,
      'three numbered outlines on the front page',
    )
    await shot('pairs-import-results')
    await (await footerButton('Complete Scanning')).click()
    const cards = await committedSince(before, 3)
    assert.ok(cards.every((c) => c.hasFront && c.hasBack))
    assertSameCards(cards)
    // Three different cards: the pairing did not take one card's front for another's back.
    const colours = cards.map((c) => c.colour)
    for (let i = 0; i < colours.length; i++)
      for (let j = i + 1; j < colours.length; j++)
        assert.ok(Math.hypot(...colours[i].map((v, k) => v - colours[j][k])) > 25, `cards ${i} and ${j} look alike`)
  })
})
