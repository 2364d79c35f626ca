// The on-page review in the real window: a real scan of a sample page with tilted cards, outlines turned by the
// keyboard, a false card removed and a missed card drawn by the mouse, each cut again by the real cut_card.
// Straight and whole is judged against the card cut at the page's ground truth corners by kartello-cli.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { appBinary, repoRoot, screenshot, startApp, waitFor } from '../harness.js'
import { fixtureBackendEnv } from '../scan_pages.js'

const SAMPLE = join(repoRoot, '..', 'shared', 'samples', 'flatbed-dark-3cards-300dpi')
const cli = join(dirname(appBinary), 'kartello-cli')

/** A card's turn as the editor shows it: clockwise on the page (the ground truth counts anticlockwise). */
const clockwise = (card) => -card.angle

/** Width and height from a JPEG's frame header. */
function jpegSize(bytes) {
  let i = 2
  while (i < bytes.length) {
    const marker = bytes[i + 1]
    const length = bytes.readUInt16BE(i + 2)
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) }
    }
    i += 2 + length
  }
  throw new Error('no JPEG frame header')
}

/** Mean absolute difference of two card pictures drawn at 120 x 168 by the window, on 0..255. */
async function pictureDistance(app, a, b) {
  return app.browser.executeAsync(
    (a, b, done) => {
      const load = (b64) =>
        new Promise((resolve, reject) => {
          const img = new Image()
          img.onload = () => resolve(img)
          img.onerror = reject
          img.src = `data:image/jpeg;base64,${b64}`
        })
      const pixels = (img) => {
        const c = document.createElement('canvas')
        c.width = 120
        c.height = 168
        const g = c.getContext('2d')
        g.drawImage(img, 0, 0, 120, 168)
        return g.getImageData(0, 0, 120, 168).data
      }
      Promise.all([load(a), load(b)]).then(
        ([ia, ib]) => {
          const pa = pixels(ia)
          const pb = pixels(ib)
          let sum = 0
          for (let i = 0; i < pa.length; i += 4) for (let k = 0; k < 3; k++) sum += Math.abs(pa[i + k] - pb[i + k])
          done(sum / ((pa.length / 4) * 3))
        },
        () => done(-1),
      )
    },
    a.toString('base64'),
    b.toString('base64'),
  )
}

describe('the on-page review', () => {
  let app
  let sane
  let scratch
  let truth
  const references = []

  const dialog = () => app.browser.$('[data-testid="scan-dialog"]')
  const editor = () => app.browser.$('[data-testid="page-editor"]')
  const shot = async (name) => {
    await new Promise((r) => setTimeout(r, 400))
    return screenshot(app, name)
  }
  const loadedFronts = () =>
    app.browser.execute(
      () =>
        [...document.querySelectorAll('[data-testid="thumb-front"] img')].filter(
          (img) => img.complete && img.naturalWidth > 0,
        ).length,
    )
  // The card files shown as fronts in the results (the pictures carry their file's name).
  const frontNames = () =>
    app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="thumb-front"] img')].map((img) => img.getAttribute('alt')),
    )

  /** Every outline shown: its card file, number, turn and corners. */
  const outlines = () =>
    app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="page-outlines"] g[data-corners]')].map((g) => {
        const corners = JSON.parse(g.dataset.corners)
        return {
          name: g.dataset.testid.slice('outline-'.length),
          number: g.querySelector('text').textContent.trim(),
          selected: g.dataset.selected === 'true',
          angle: Number(g.dataset.angle),
          corners,
          cx: corners.reduce((s, c) => s + c[0], 0) / 4,
          cy: corners.reduce((s, c) => s + c[1], 0) / 4,
        }
      }),
    )
  const nearest = async (centre) => {
    const all = await outlines()
    return all.reduce((best, o) =>
      Math.hypot(o.cx - centre[0], o.cy - centre[1]) < Math.hypot(best.cx - centre[0], best.cy - centre[1]) ? o : best,
    )
  }

  /** Opens the review of the fronts and waits until the outlines show; answers the time to the first picture. */
  async function openReview() {
    const started = Date.now()
    await (await (await dialog()).$('[data-testid="edit-on-page"]')).click()
    let firstPicture = 0
    await waitFor(
      async () => {
        const shown = await app.browser.execute(() => {
          const img = document.querySelector('[data-testid="page-picture"]')
          return Boolean(img && img.complete && img.naturalWidth > 0)
        })
        if (shown && !firstPicture) firstPicture = Date.now() - started
        return shown
      },
      20000,
      'the page picture',
      20,
    )
    await waitFor(async () => (await outlines()).length > 0, 20000, 'the outlines')
    return firstPicture
  }

  /** A point of the page (page pixels) as an offset from the outline layer's centre, in screen pixels. */
  async function toScreen(x, y) {
    const layer = await app.browser.$('[data-testid="page-outlines"]')
    const { width, height, pageWidth, pageHeight } = await app.browser.execute(() => {
      const svg = document.querySelector('[data-testid="page-outlines"]')
      const r = svg.getBoundingClientRect()
      return {
        width: r.width,
        height: r.height,
        pageWidth: +svg.dataset.pageWidth,
        pageHeight: +svg.dataset.pageHeight,
      }
    })
    return {
      layer,
      x: Math.round((x / pageWidth - 0.5) * width),
      y: Math.round((y / pageHeight - 0.5) * height),
    }
  }

  async function clickOnPage(x, y) {
    const { layer, x: ox, y: oy } = await toScreen(x, y)
    await app.browser.action('pointer').move({ origin: layer, x: ox, y: oy }).down().up().perform()
  }

  async function press(key, times = 1, modifier = null) {
    const held = modifier === null ? [] : Array.isArray(modifier) ? modifier : [modifier]
    for (let i = 0; i < times; i++) await app.browser.keys([...held, key])
  }

  /** Moves the selected outline's centre onto `centre` by the arrow keys, as a user watching the page would. */
  async function moveWithKeys(centre) {
    const o = (await outlines()).find((x) => x.selected)
    for (const [delta, minus, plus] of [
      [Math.round(centre[0] - o.cx), 'ArrowLeft', 'ArrowRight'],
      [Math.round(centre[1] - o.cy), 'ArrowUp', 'ArrowDown'],
    ]) {
      const key = delta < 0 ? minus : plus
      await press(key, Math.floor(Math.abs(delta) / 10), 'Shift')
      await press(key, Math.abs(delta) % 10)
    }
  }

  /** Turns, sizes and moves the selected outline onto `card` by the keys, as a user watching the page would. */
  async function fitWithKeys(card) {
    const now = () => outlines().then((all) => all.find((o) => o.selected))
    const tenths = Math.round((clockwise(card) - (await now()).angle) * 10)
    const turnKey = tenths < 0 ? '[' : ']'
    await press(turnKey, Math.floor(Math.abs(tenths) / 10), 'Shift')
    await press(turnKey, Math.abs(tenths) % 10)
    const o = await now()
    const side = (a, b) => Math.hypot(b[0] - a[0], b[1] - a[1])
    const dw = Math.round(card.size[0] - side(o.corners[0], o.corners[1]))
    const dh = Math.round(card.size[1] - side(o.corners[1], o.corners[2]))
    await press(dw < 0 ? 'ArrowLeft' : 'ArrowRight', Math.floor(Math.abs(dw) / 10), ['Alt', 'Shift'])
    await press(dw < 0 ? 'ArrowLeft' : 'ArrowRight', Math.abs(dw) % 10, 'Alt')
    await press(dh < 0 ? 'ArrowUp' : 'ArrowDown', Math.floor(Math.abs(dh) / 10), ['Alt', 'Shift'])
    await press(dh < 0 ? 'ArrowUp' : 'ArrowDown', Math.abs(dh) % 10, 'Alt')
    await moveWithKeys(card.centre)
  }

  async function save() {
    await (await (await editor()).$('button=Save Changes')).click()
    await (await editor()).waitForExist({ reverse: true, timeout: 20000 })
  }

  before(async () => {
    truth = JSON.parse(readFileSync(`${SAMPLE}.json`, 'utf8'))
    sane = mkdtempSync(join(tmpdir(), 'kartello-sane-'))
    // The cards as cut at the ground truth's corners: the straight, whole cards to compare with.
    truth.cards.forEach((card, i) => {
      const out = join(sane, `truth${i}.jpg`)
      execFileSync(cli, [
        'invoke',
        'cut_card',
        JSON.stringify({ path: `${SAMPLE}.jpg`, corners: card.corners, border: 0, margin: 20, outPath: out }),
      ])
      references.push(readFileSync(out))
    })
    app = await startApp({ windowManager: true, env: fixtureBackendEnv(sane) })
    writeFileSync(join(sane, 'dll.conf'), 'kartellofixture\n')
    writeFileSync(
      join(sane, 'kartellofixture.conf'),
      ['[device flatbed]', 'model Fixture Flatbed', `page ${SAMPLE}.jpg`, `page ${SAMPLE}.jpg`, ''].join('\n'),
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
    const library = join(app.documents, 'Kartello')
    scratch = join(library, 'tempscan')
    mkdirSync(join(library, 'Box'), { recursive: true })
    await app.browser.refresh()
    await (await app.browser.$('[data-testid="main-layout"][data-loaded="true"]')).waitForExist({ timeout: 20000 })
    await (await app.browser.$('[data-testid="scan-images"]')).click()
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
    await (await dialog()).waitForDisplayed({ timeout: 10000 })
    await (await (await dialog()).$('button=Scan Images')).click()
    await waitFor(async () => (await loadedFronts()) === 3, 120000, 'three fronts')
  })

  after(async () => {
    await app?.stop()
    if (sane) rmSync(sane, { recursive: true, force: true })
  })

  it('shows every outline numbered as its pair; saving unchanged keeps the card files', async () => {
    const before = [0, 1, 2].map((i) => readFileSync(join(scratch, `front${i}.jpg`)))
    const firstPicture = await openReview()
    console.log(`# first picture of the 300 dpi page after ${firstPicture} ms`)
    const shown = await outlines()
    assert.deepEqual(
      shown.map((o) => [o.name, o.number]),
      [
        ['front0.jpg', '1'],
        ['front1.jpg', '2'],
        ['front2.jpg', '3'],
      ],
    )
    // Every card lies upright give or take a few degrees, and so does its outline (a box the finder found wider
    // than high shows as the portrait card it was written as).
    for (const o of shown) assert.ok(Math.abs(o.angle) < 10, `${o.name} at ${o.angle}°`)
    // The finder's own turned boxes: the tilted 6 of hearts starts turned as it lies.
    const heart = await nearest(truth.cards[0].centre)
    assert.ok(Math.abs(heart.angle - clockwise(truth.cards[0])) < 0.5, `the 6 of hearts starts at ${heart.angle}°`)
    await shot('page-editor-open')
    await save()
    ;[0, 1, 2].forEach((i) => assert.ok(readFileSync(join(scratch, `front${i}.jpg`)).equals(before[i])))
  })

  it('turns an outline by the keyboard and cuts the card again; fitted by the keys it is straight and whole', async () => {
    const card = join(scratch, 'front0.jpg')
    const found = readFileSync(card)
    await openReview()
    const heart = await nearest(truth.cards[0].centre)
    await clickOnPage(heart.cx, heart.cy)
    await waitFor(async () => (await outlines()).find((o) => o.selected)?.name === heart.name, 5000, 'the selection')
    await press(']', 3, 'Shift')
    await press(']', 2)
    await waitFor(
      async () => Math.abs((await outlines()).find((o) => o.selected).angle - (heart.angle + 3.2)) < 0.01,
      5000,
      'the outline turned by 3.2°',
    )
    await shot('page-editor-turned')
    await save()
    await waitFor(() => !readFileSync(card).equals(found), 20000, 'the card cut again')
    const skewed = await pictureDistance(app, readFileSync(card), references[0])

    // Opened again where it was cut; turned back and fitted to the card by the keys, it is straight and whole.
    await openReview()
    const turned = (await outlines()).find((o) => o.name === heart.name)
    assert.ok(Math.abs(turned.angle - (heart.angle + 3.2)) < 0.01, 'reopened where it was cut')
    await clickOnPage(turned.cx, turned.cy)
    await fitWithKeys(truth.cards[0])
    await shot('page-editor-fitted')
    await save()
    await waitFor(async () => !readFileSync(card).equals(found), 20000, 'the card cut again')
    const straight = await pictureDistance(app, readFileSync(card), references[0])
    const size = jpegSize(readFileSync(card))
    console.log(
      `# 6 of hearts against its true cut: turned 3.2° off ${skewed.toFixed(1)}, fitted ${straight.toFixed(1)}`,
    )
    assert.ok(straight < 6 && straight < skewed / 2, `fitted, the card is ${straight} from the true cut`)
    const [w, h] = truth.cards[0].size
    assert.ok(Math.abs(size.width - w) <= 2 && Math.abs(size.height - h) <= 2, JSON.stringify(size))
    await shot('page-editor-results-after-turn')
  })

  it('a removed card leaves the results, and a card drawn by the mouse joins them', async () => {
    const diamond = truth.cards[2]
    await openReview()
    const found = await nearest(diamond.centre)
    await clickOnPage(found.cx, found.cy)
    await press('Delete')
    await waitFor(async () => (await outlines()).length === 2, 5000, 'the outline removed')
    await save()
    await waitFor(async () => (await frontNames()).length === 2, 10000, 'two fronts')
    assert.ok(!(await frontNames()).includes(found.name))

    // The finder "missed" it: drawn over the card at about its size, turned and moved into place by the keys.
    await openReview()
    const [w, h] = diamond.size
    const from = await toScreen(diamond.centre[0] - w / 2, diamond.centre[1] - h / 2)
    const to = await toScreen(diamond.centre[0] + w / 2, diamond.centre[1] + h / 2)
    await app.browser
      .action('pointer')
      .move({ origin: from.layer, x: from.x, y: from.y })
      .down()
      .move({ origin: from.layer, x: to.x, y: to.y, duration: 300 })
      .up()
      .perform()
    await waitFor(async () => (await outlines()).some((o) => o.name === 'new'), 5000, 'the drawn outline')
    await fitWithKeys(diamond)
    await shot('page-editor-drawn')
    await save()
    await waitFor(async () => (await frontNames()).includes('front-added1.jpg'), 10000, 'the drawn card in the results')
    await waitFor(async () => (await loadedFronts()) === 3, 20000, 'its picture')
    const cut = readFileSync(join(scratch, 'front-added1.jpg'))
    const distance = await pictureDistance(app, cut, references[2])
    console.log(`# the drawn 9 of diamonds against its true cut: ${distance.toFixed(1)}`)
    assert.ok(distance < 10, `the drawn card is ${distance} from the true cut`)
    await shot('page-editor-results-after-draw')
    assert.ok(existsSync(join(scratch, 'front-added1.jpg')))
  })
})
