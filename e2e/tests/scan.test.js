// The scan dialog in the real application: real scanning through scanline and the fixture SANE backend, the
// real get_cards_2 on generated pages, and real files in the library.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screenshot, startApp, waitFor } from '../harness.js'
import { drawPage, feederPage, fixtureBackendEnv, flatbedPage } from '../scan_pages.js'

const FOLDER = 'Box'
// The counter after start-up passes every folder once: one empty folder leaves the next card number at 2.
const FIRST = 2
const num = (n) => String(n).padStart(8, '0')

// ---- files -------------------------------------------------------------------------------------------------

/** Width and height from a JPEG's frame header. */
function jpegSize(bytes) {
  let i = 2
  while (i < bytes.length) {
    if (bytes[i] !== 0xff) throw new Error('not a JPEG marker')
    const marker = bytes[i + 1]
    const length = bytes.readUInt16BE(i + 2)
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) }
    }
    i += 2 + length
  }
  throw new Error('no JPEG frame header')
}

const cardFiles = (dir) =>
  readdirSync(dir)
    .filter((n) => n.startsWith('KRT-'))
    .sort()
const numbersOf = (names) => [...new Set(names.map((n) => n.slice(4, 12)))]

/**
 * How far image B is from image A turned by `turn` degrees: mean absolute difference of the two pictures
 * drawn at 60 x 84, on 0..255. Decoded by the window itself.
 */
async function pictureDistance(app, a, b, turn) {
  return app.browser.executeAsync(
    (a, b, turn, done) => {
      const load = (b64) =>
        new Promise((resolve, reject) => {
          const img = new Image()
          img.onload = () => resolve(img)
          img.onerror = reject
          img.src = `data:image/jpeg;base64,${b64}`
        })
      const pixels = (img, rotate) => {
        const c = document.createElement('canvas')
        c.width = 60
        c.height = 84
        const g = c.getContext('2d')
        g.translate(30, 42)
        g.rotate((rotate * Math.PI) / 180)
        g.drawImage(img, -30, -42, 60, 84)
        return g.getImageData(0, 0, 60, 84).data
      }
      Promise.all([load(a), load(b)]).then(
        ([ia, ib]) => {
          const pa = pixels(ia, turn)
          const pb = pixels(ib, 0)
          let sum = 0
          for (let i = 0; i < pa.length; i += 4) for (let k = 0; k < 3; k++) sum += Math.abs(pa[i + k] - pb[i + k])
          done(sum / ((pa.length / 4) * 3))
        },
        () => done(-1),
      )
    },
    a.toString('base64'),
    b.toString('base64'),
    turn,
  )
}

// ---- the dialog --------------------------------------------------------------------------------------------

describe('the scan dialog', () => {
  let app
  let library
  let scratch
  let sane

  const dialog = () => app.browser.$('[data-testid="scan-dialog"]')
  const footerButton = async (label) => {
    const buttons = await (await dialog()).$$('[data-testid="scan-footer"] button')
    for (const b of buttons) if (String(await b.getProperty('textContent')).trim() === label) return b
    throw new Error(`no "${label}" in the footer`)
  }
  const footerLabels = async () => {
    const out = []
    for (const b of await (await dialog()).$$('[data-testid="scan-footer"] button:not([role])')) {
      if (await b.isDisplayed()) out.push(String(await b.getProperty('textContent')).trim())
    }
    return out.filter((l) => l !== 'Got it')
  }
  const loadedThumbs = (side) =>
    app.browser.execute(
      (side) =>
        [...document.querySelectorAll(`[data-testid="thumb-${side}"] img`)].filter(
          (img) => img.complete && img.naturalWidth > 0,
        ).length,
      side,
    )
  const pairCount = () => app.browser.execute(() => document.querySelectorAll('[data-testid="scan-pair"]').length)

  // The note of an earlier commit covers the lower left corner for a while; a user closes it to get there.
  async function dismissSummary() {
    const close = await app.browser.$('[data-testid="scan-summary"] button')
    if (await close.isExisting()) await close.click()
  }

  /** A screenshot once pictures have been painted and turns have finished. */
  async function shot(name) {
    await new Promise((r) => setTimeout(r, 600))
    return screenshot(app, name)
  }

  async function openDialog(scannerName) {
    await dismissSummary()
    const menu = await app.browser.$('[data-testid="scanner-menu"]')
    if (!(await menu.isExisting())) await (await app.browser.$('[data-testid="scan-images"]')).click()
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
    ).catch(async (error) => {
      await shot('scan-menu-missing')
      throw new Error(`${error.message}; the menu shows: ${await menu.getProperty('textContent')}`)
    })
    await entry.click()
    await (await dialog()).waitForDisplayed({ timeout: 10000 })
  }

  /** The close button with `count` uncommitted cards: the dialog asks, and "Discard" closes it. */
  async function closeDiscarding(count) {
    await (await (await dialog()).$('button[aria-label="Close"]')).click()
    const question = await app.browser.$('[data-testid="discard-question"]')
    await question.waitForDisplayed({ timeout: 10000 })
    await (await question.$(`button=Discard ${count} Card${count === 1 ? '' : 's'}`)).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
  }

  /** Presses a footer button and waits until `count` cards of `side` show. */
  async function scanAndWait(label, side, count) {
    await (await footerButton(label)).click()
    await waitFor(async () => (await loadedThumbs(side)) >= count, 120000, `${count} ${side} cards`, 50)
  }

  before(async () => {
    sane = mkdtempSync(join(tmpdir(), 'kartello-sane-'))
    app = await startApp({ windowManager: true, env: fixtureBackendEnv(sane) })
    await waitFor(async () => (await app.browser.execute(() => document.readyState)) === 'complete', 20000, 'the page')

    // Pages, drawn by the window and served by the fixture scanners.
    const pages = join(sane, 'pages')
    mkdirSync(pages)
    const write = async (name, page) => {
      writeFileSync(join(pages, name), await drawPage(app, page))
      return join(pages, name)
    }
    const front = await write('front-300.jpg', flatbedPage(300, 'front'))
    const back = await write('back-300.jpg', flatbedPage(300, 'back'))
    const sheets = []
    for (let n = 1; n <= 5; n++) sheets.push(await write(`sheet-${n}.jpg`, feederPage(n)))
    writeFileSync(join(sane, 'dll.conf'), 'kartellofixture\n')
    writeFileSync(
      join(sane, 'kartellofixture.conf'),
      [
        '[device flatbed]',
        'model Fixture Flatbed',
        `turn_file ${join(sane, 'turn')}`,
        `page ${front}`,
        `page ${back}`,
        '[device busy]',
        'model Fixture Busy',
        'busy yes',
        `page ${front}`,
        '[device slow]',
        'model Fixture Slow',
        'line_delay_ms 1',
        `page ${front}`,
        '[device jammer]',
        'model Fixture Jam',
        'type sheetfed scanner',
        'sources ADF Front|ADF Duplex',
        'jam_after 2',
        ...sheets.map((p) => `page ${p}`),
        '[device duplex]',
        'model Fixture Duplex',
        'type sheetfed scanner',
        'sources ADF Front|ADF Duplex',
        ...sheets.map((p) => `page ${p}`),
        '',
      ].join('\n'),
    )

    // A registered scanner of each kind and one folder, then the interface starts over from disk.
    const scanner = (id, name, mode) => ({ image: '', id: `kartellofixture:${id}`, name, mode, status: 'Offline' })
    writeFileSync(
      join(app.config, 'vendaro.conf'),
      JSON.stringify({
        scanners: [
          scanner('flatbed', 'Fixture Flatbed', 'flatbed'),
          scanner('duplex', 'Fixture Duplex', 'autofeed'),
          // Registered once, since unplugged: SANE no longer knows the device.
          scanner('gone', 'Fixture Gone', 'flatbed'),
          scanner('busy', 'Fixture Busy', 'flatbed'),
          scanner('slow', 'Fixture Slow', 'flatbed'),
          scanner('jammer', 'Fixture Jam', 'autofeed'),
        ],
        settings: { addBlackBorder: true },
      }),
    )
    library = join(app.documents, 'Kartello')
    scratch = join(library, 'tempscan')
    mkdirSync(join(library, FOLDER), { recursive: true })
    await app.browser.refresh()
    await (await app.browser.$('[data-testid="main-layout"][data-loaded="true"]')).waitForExist({ timeout: 20000 })
    await (await app.browser.$('[data-testid="folder-title"]')).waitForDisplayed({ timeout: 20000 })
  })

  after(async () => {
    await app?.stop()
    if (sane) rmSync(sane, { recursive: true, force: true })
  })

  it('scans four fronts then four backs, commits them with one card turned twice', async () => {
    await openDialog('Fixture Flatbed')
    assert.deepEqual(await footerLabels(), ['Scan Images'])
    await shot('scan-dialog-empty')

    await scanAndWait('Scan Images', 'front', 4)
    assert.equal(await pairCount(), 4)
    assert.deepEqual(await footerLabels(), ['Rescan Fronts', 'Complete Scanning'])
    await shot('scan-dialog-fronts')

    const backTab = await (await dialog()).$('button=Back Side')
    await backTab.click()
    await scanAndWait('Scan Images', 'back', 4)
    assert.deepEqual(await footerLabels(), ['Rescan Backs', 'Complete Scanning'])
    const names = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="scan-pair"]')].map((cell) =>
        [...cell.querySelectorAll('[data-testid="thumb-name"]')].map((n) => n.textContent.trim()).join(' '),
      ),
    )
    // Each pair shows the names its sides will be filed under.
    assert.deepEqual(
      names,
      [0, 1, 2, 3].map((i) => `KRT-${num(FIRST + i)}-front.jpg KRT-${num(FIRST + i)}-back.jpg`),
    )

    // The second card's front, turned twice.
    const rotate = (await (await dialog()).$$('[data-testid="thumb-front"] [aria-label="Rotate Image"]'))[1]
    await rotate.click()
    await rotate.click()
    const turned = await app.browser.execute(
      () => document.querySelectorAll('[data-testid="thumb-front"] img')[1].style.transform,
    )
    assert.equal(turned, 'rotate(180deg)')
    await shot('scan-dialog-backs-turned')

    await (await footerButton('Complete Scanning')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
    const summary = await app.browser.$('[data-testid="scan-summary"]')
    assert.match(await summary.getText(), /4 added to folder/)
    await shot('scan-committed')

    const folder = join(library, FOLDER)
    await waitFor(async () => cardFiles(folder).length === 8, 20000, 'eight card files')
    assert.deepEqual(
      cardFiles(folder),
      [0, 1, 2, 3].flatMap((i) => [`KRT-${num(FIRST + i)}-back.jpg`, `KRT-${num(FIRST + i)}-front.jpg`]),
    )
    // Byte-for-byte copies, except the turned one.
    for (const i of [0, 2, 3]) {
      assert.ok(
        readFileSync(join(folder, `KRT-${num(FIRST + i)}-front.jpg`)).equals(
          readFileSync(join(scratch, `front${i}.jpg`)),
        ),
      )
    }
    for (let i = 0; i < 4; i++) {
      assert.ok(
        readFileSync(join(folder, `KRT-${num(FIRST + i)}-back.jpg`)).equals(
          readFileSync(join(scratch, `back${i}.jpg`)),
        ),
      )
    }
    // The turned card: once by 180 degrees, so it matches the cut card turned by half and not as it was.
    const turnedFile = join(folder, `KRT-${num(FIRST + 1)}-front.jpg`)
    await waitFor(
      async () => !readFileSync(turnedFile).equals(readFileSync(join(scratch, 'front1.jpg'))),
      20000,
      'the turn of the second card',
    )
    const cut = readFileSync(join(scratch, 'front1.jpg'))
    const committed = readFileSync(turnedFile)
    assert.deepEqual(jpegSize(committed), jpegSize(cut))
    const halfTurn = await pictureDistance(app, cut, committed, 180)
    const asCut = await pictureDistance(app, cut, committed, 0)
    assert.ok(halfTurn >= 0 && halfTurn < 6, `half-turned distance ${halfTurn}`)
    assert.ok(asCut > 20, `unturned distance ${asCut}`)

    // The folder view shows the four cards at once.
    await waitFor(
      async () =>
        (await app.browser.execute(
          () => document.querySelectorAll('[data-testid="card-tile"], [data-testid="card-row"]').length,
        )) === 4,
      10000,
      'four cards in the folder view',
    )

    // A card opens large from its own magnifier, front beside back.
    const tile = await app.browser.$('[data-testid="card-tile"]')
    await tile.moveTo()
    await (await tile.$('[data-action="view"]')).click()
    const viewer = await app.browser.$('[data-testid="card-viewer"]')
    await viewer.waitForDisplayed({ timeout: 10000 })
    const captions = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="card-viewer"] figcaption')].map((c) => c.textContent.trim()),
    )
    assert.deepEqual(captions, [`Front · KRT-${num(FIRST)}-front.jpg`, `Back · KRT-${num(FIRST)}-back.jpg`])
    await shot('folder-card-viewer')
    await (await viewer.$('button[aria-label="Close"]')).click()
    await viewer.waitForExist({ reverse: true, timeout: 10000 })
  })

  it('re-cuts a card in the crop editor: the card file takes the chosen size and the black frame', async () => {
    await openDialog('Fixture Flatbed')
    await scanAndWait('Scan Images', 'front', 4)
    const cardPath = join(scratch, 'front0.jpg')
    const before = jpegSize(readFileSync(cardPath))

    await (await (await dialog()).$$('[data-testid="thumb-front"] [aria-label="Edit Image"]'))[0].click()
    const editor = await (await dialog()).$('[data-testid="crop-editor"]')
    await editor.waitForDisplayed({ timeout: 10000 })
    await (await editor.$('[data-testid="crop-preview"]')).waitForDisplayed({ timeout: 20000 })
    // The preview box is 250 by 350 px and the whole selected area fits inside it.
    const preview = await app.browser.execute(() => {
      const box = document.querySelector('[data-testid="crop-preview-box"]').getBoundingClientRect()
      const img = document.querySelector('[data-testid="crop-preview"]')
      const r = img.getBoundingClientRect()
      const inside = r.left >= box.left && r.top >= box.top && r.right <= box.right && r.bottom <= box.bottom
      return { width: box.width, height: box.height, inside, fit: getComputedStyle(img).objectFit }
    })
    assert.deepEqual(preview, { width: 250, height: 350, inside: true, fit: 'contain' })
    const rectText = async () => (await (await editor.$('[data-testid="crop-rect"]')).getText()).trim()
    const startRect = await rectText()

    // Shrink the selection from its lower right corner.
    const handle = await editor.$('.vue-handler-wrapper--east-south')
    await handle.waitForDisplayed({ timeout: 10000 })
    await app.browser
      .action('pointer')
      .move({ origin: handle })
      .down()
      .move({ origin: 'pointer', x: -8, y: -12, duration: 300 })
      .up()
      .perform()
    await waitFor(async () => (await rectText()) !== startRect, 10000, 'the selection to change')
    // The widget reports its last change after a short pause: wait until the reported rectangle holds still.
    let last = ''
    await waitFor(
      async () => {
        const now = await rectText()
        const still = now === last
        last = now
        return still
      },
      10000,
      'the selection to settle',
      600,
    )
    const [, w, h] = /^(\d+) × (\d+) px/.exec(last).map(Number)
    await shot('scan-crop-editor')

    await (await editor.$('button=Save Changes')).click()
    await editor.waitForExist({ reverse: true, timeout: 20000 })
    const after = jpegSize(readFileSync(cardPath))
    assert.deepEqual(after, { width: w + 40, height: h + 40 })
    assert.notDeepEqual(after, before)

    // Opened again, the editor starts at the box just saved; the arrow keys move it, the buttons zoom.
    await (await (await dialog()).$$('[data-testid="thumb-front"] [aria-label="Edit Image"]'))[0].click()
    const again = await (await dialog()).$('[data-testid="crop-editor"]')
    await (await again.$('[data-testid="crop-preview"]')).waitForDisplayed({ timeout: 20000 })
    const rectOf = (text) => /^(\d+) × (\d+) px at (\d+), (\d+)$/.exec(text).slice(1).map(Number)
    await waitFor(async () => (await rectText()) === last, 10000, `the saved box ${last}, not ${await rectText()}`)
    const [, , left, top] = rectOf(last)
    // One key per call: the driver merges a repeated key within one call into a single press.
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown']) await app.browser.keys(key)
    await waitFor(
      async () => {
        const [, , l, t] = rectOf(await rectText())
        return l === left + 3 && t === top + 1
      },
      10000,
      `the box moved by (3, 1) from ${left}, ${top}`,
    ).catch(async (error) => {
      await shot('scan-crop-nudge-failed')
      const active = await app.browser.execute(() => document.activeElement?.outerHTML.slice(0, 200))
      throw new Error(`${error.message}; the box is at ${await rectText()}; focus on ${active}`)
    })
    const zoomText = async () => Number((await (await again.$('[data-testid="crop-zoom"]')).getText()).replace('%', ''))
    const zoomBefore = await zoomText()
    await (await again.$('button[aria-label="Zoom in"]')).click()
    await waitFor(async () => (await zoomText()) > zoomBefore, 10000, 'the page to be shown larger')
    await shot('scan-crop-editor-zoomed')
    await (await again.$('button=Cancel')).click()
    await again.waitForExist({ reverse: true, timeout: 10000 })
    await closeDiscarding(4)
  })

  it('a duplex feeder run of five pages gives two pairs and the fifth page without its back', async () => {
    const folder = join(library, FOLDER)
    const before = cardFiles(folder)
    await openDialog('Fixture Duplex')
    assert.deepEqual(await footerLabels(), ['Start Scan'])
    await (await footerButton('Start Scan')).click()
    await waitFor(async () => (await footerLabels()).includes('Continue Scanning'), 120000, 'the run to end')
    assert.equal(await pairCount(), 3)
    const names = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="scan-pair"]')].map((cell) =>
        [...cell.querySelectorAll('[data-testid="thumb-name"]')].map((n) => n.textContent.trim()).join(' '),
      ),
    )
    // Named as they will be filed; the fifth page has no page after it, so its card has no back.
    assert.deepEqual(names, [
      `KRT-${num(FIRST + 4)}-front.jpg KRT-${num(FIRST + 4)}-back.jpg`,
      `KRT-${num(FIRST + 5)}-front.jpg KRT-${num(FIRST + 5)}-back.jpg`,
      `KRT-${num(FIRST + 6)}-front.jpg `,
    ])
    assert.ok(readdirSync(scratch).some((n) => /^crop_\d+0\.jpg$/.test(n)))
    await shot('scan-feeder')

    // The first pair large, front beside back, zoomable; Escape closes only the large view.
    await (await (await dialog()).$('[data-testid="scan-pair"]')).moveTo()
    await (await (await dialog()).$('[data-testid="view-large"]')).click()
    const viewer = await app.browser.$('[data-testid="card-viewer"]')
    await viewer.waitForDisplayed({ timeout: 10000 })
    await waitFor(
      async () =>
        app.browser.execute(() =>
          [...document.querySelectorAll('[data-testid="card-viewer"] figure img')].every(
            (img) => img.complete && img.naturalWidth > 0 && img.clientWidth > 200,
          ),
        ),
      10000,
      'both sides drawn large',
    )
    assert.equal((await viewer.$$('figure img')).length, 2)
    await (await viewer.$('button[aria-label="Zoom in"]')).click()
    assert.equal(await (await viewer.$('[data-testid="viewer-zoom"]')).getText(), '125%')
    await shot('scan-card-viewer')
    await app.browser.keys('Escape')
    await viewer.waitForExist({ reverse: true, timeout: 10000 })
    assert.ok(await (await dialog()).isDisplayed())

    // The lone fifth page is left out here: its pair goes, the two whole ones are committed.
    const third = (await (await dialog()).$$('[data-testid="scan-pair"]'))[2]
    await third.moveTo()
    await (await third.$('[aria-label="Remove card"]')).click()
    await waitFor(async () => (await pairCount()) === 2, 10000, 'two pairs')
    await (await footerButton('Complete Scanning')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
    await waitFor(async () => cardFiles(folder).length === before.length + 4, 20000, 'four more card files')
    assert.deepEqual(numbersOf(cardFiles(folder)).slice(-2), [num(FIRST + 4), num(FIRST + 5)])
  })

  it('"Keep Scanning" keeps the dialog open for the next batch and the numbers go on', async () => {
    const folder = join(library, FOLDER)
    await openDialog('Fixture Flatbed')
    await scanAndWait('Scan Images', 'front', 4)
    await (await (await dialog()).$('button=Back Side')).click()
    await scanAndWait('Scan Images', 'back', 4)
    await (await (await dialog()).$('button[role="checkbox"]')).click()
    await (await footerButton('Complete Scanning')).click()
    await waitFor(async () => (await pairCount()) === 0, 10000, 'a new batch')
    assert.ok(await (await dialog()).isDisplayed())
    await dismissSummary()
    await waitFor(async () => numbersOf(cardFiles(folder)).length === 10, 20000, 'four more cards')

    // The next batch: fronts again from the front tab, then backs, committed without keep scanning.
    await (await (await dialog()).$('button=Front Side')).click()
    await scanAndWait('Scan Images', 'front', 4)
    await (await (await dialog()).$('button=Back Side')).click()
    await scanAndWait('Scan Images', 'back', 4)
    await (await (await dialog()).$('button[role="checkbox"]')).click()
    await (await footerButton('Complete Scanning')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
    await waitFor(async () => numbersOf(cardFiles(folder)).length === 14, 20000, 'the last four cards')
    assert.deepEqual(
      numbersOf(cardFiles(folder)),
      Array.from({ length: 14 }, (_, i) => num(FIRST + i)),
    )
  })

  it('offers the help articles under Support and shows one over the dialog body', async () => {
    await openDialog('Fixture Flatbed')
    await (await (await dialog()).$('button*=Support')).click()
    const panel = await app.browser.$('[data-testid="support-panel"]')
    await panel.waitForDisplayed({ timeout: 10000 })
    const entries = await panel.$$('li button')
    assert.ok(entries.length > 0, 'the built-in help articles are listed')
    const title = String(await entries[0].getProperty('textContent')).trim()
    await entries[0].click()
    const article = await (await dialog()).$('[data-testid="support-article"]')
    await article.waitForDisplayed({ timeout: 10000 })
    await shot('scan-support-article')
    await (await article.$('button*=Back to Scan Images')).click()
    await article.waitForExist({ reverse: true, timeout: 10000 })
    assert.ok(title.length > 0)
    await (await (await dialog()).$('button[aria-label="Close"]')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
  })

  // ---- failures and closing ------------------------------------------------------------------------------

  const failureNotice = () => app.browser.$('[data-testid="scan-dialog"] [data-testid="scan-failure"]')
  const failureMessage = async () => (await (await failureNotice()).$('[data-testid="scan-failure-message"]')).getText()

  it('an unplugged or a busy scanner: the dialog says so and tries again on request', async () => {
    for (const [name, picture] of [
      ['Fixture Gone', 'scan-failed-unplugged'],
      ['Fixture Busy', 'scan-failed-busy'],
    ]) {
      await openDialog(name)
      await (await footerButton('Scan Images')).click()
      await (await failureNotice()).waitForDisplayed({ timeout: 20000 })
      assert.match(await (await failureNotice()).getText(), /^Scan failed/)
      assert.match(await failureMessage(), /The scanner is not connected or is busy\./)
      assert.deepEqual(await footerLabels(), ['Scan Images'])
      await shot(picture)

      // "Try Again" runs the tool once more: the notice goes and a new one comes with the same words.
      await app.browser.execute(() =>
        document.querySelector('[data-testid="scan-failure"]').setAttribute('data-seen', ''),
      )
      await (await (await failureNotice()).$('button=Try Again')).click()
      await waitFor(
        async () =>
          app.browser.execute(() => !!document.querySelector('[data-testid="scan-failure"]:not([data-seen])')),
        20000,
        'the second failure',
      )
      assert.match(await failureMessage(), /not connected or is busy/)
      // Nothing scanned: closing asks nothing.
      await (await (await dialog()).$('button[aria-label="Close"]')).click()
      await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
    }
  })

  it('a jam keeps the sheet before it and says so; Escape and a click outside ask before discarding it', async () => {
    await openDialog('Fixture Jam')
    await (await footerButton('Start Scan')).click()
    await (await failureNotice()).waitForDisplayed({ timeout: 60000 })
    assert.match(await failureMessage(), /The paper jammed in the feeder/)
    assert.equal(await pairCount(), 1)
    await waitFor(async () => (await loadedThumbs('back')) === 1, 10000, 'the pair before the jam')
    await shot('scan-failed-jam')

    await app.browser.keys('Escape')
    const question = await app.browser.$('[data-testid="discard-question"]')
    await question.waitForDisplayed({ timeout: 10000 })
    assert.match(await question.getText(), /This card has not been added to the folder yet/)
    await shot('scan-discard-question')
    await (await question.$('button=Keep Cards')).click()
    await question.waitForExist({ reverse: true, timeout: 10000 })
    assert.ok(await (await dialog()).isDisplayed())
    assert.equal(await pairCount(), 1)

    // A click on the dimmed window beside the dialog.
    await app.browser.action('pointer').move({ x: 20, y: 300 }).down().up().perform()
    await question.waitForDisplayed({ timeout: 10000 })
    await (await question.$('button=Discard 1 Card')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })

    await openDialog('Fixture Jam')
    assert.equal(await pairCount(), 0)
    assert.deepEqual(await footerLabels(), ['Start Scan'])
    assert.equal(await (await failureNotice()).isExisting(), false)
    await (await (await dialog()).$('button[aria-label="Close"]')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
  })

  it('closed mid-scan, the scan runs on and the next opening shows its cards', async () => {
    const started = Date.now()
    await openDialog('Fixture Slow')
    await (await footerButton('Scan Images')).click()
    await (await (await dialog()).$('[role="status"]')).waitForDisplayed({ timeout: 10000 })
    await (await (await dialog()).$('button[aria-label="Close"]')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
    assert.equal(await (await app.browser.$('[data-testid="discard-question"]')).isExisting(), false)

    // The page is cut while the dialog is closed.
    const cut = join(scratch, 'front3.jpg')
    await waitFor(async () => existsSync(cut) && statSync(cut).mtimeMs > started, 60000, 'the cards of the page')
    await openDialog('Fixture Slow')
    await waitFor(async () => (await loadedThumbs('front')) === 4, 20000, 'the four cards in the reopened dialog')
    assert.deepEqual(await footerLabels(), ['Rescan Fronts', 'Complete Scanning'])
    await shot('scan-after-close')
    await closeDiscarding(4)
  })
})
