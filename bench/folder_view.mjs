// Opening and scrolling a large folder in the real application; see folder_view.sh.
import { linkSync, mkdtempSync, mkdirSync, writeFileSync, rmSync, unlinkSync, utimesSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { startApp, waitFor } from '../e2e/harness.js'
import { appProcessPss, webProcessPss } from './web_memory.mjs'

const { values } = parseArgs({
  options: {
    cards: { type: 'string', default: '2000' },
    runs: { type: 'string', default: '3' },
    // Cards in other folders of the library (1,000 cards a folder, hard links to one small picture each).
    'other-cards': { type: 'string', default: '0' },
  },
})
const cardCount = Number(values.cards)
const runs = Number(values.runs)
const otherCards = Number(values['other-cards'])

// A small valid JPEG (64 by 88, one colour) for the other folders.
const SMALL_JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5aYVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAARCABYAEADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAX/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCWAspoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD//2Q==',
  'base64',
)

/** Folders of other cards, older than the big one, numbered after it. */
function addOtherFolders(library) {
  const past = new Date(Date.now() - 7200_000)
  for (let f = 0, n = cardCount + 1; f * 1000 < otherCards; f++) {
    const dir = join(library, `Other ${String(f + 1).padStart(4, '0')}`)
    mkdirSync(dir, { recursive: true })
    const picture = join(dir, 'picture.png')
    writeFileSync(picture, SMALL_JPEG)
    for (let c = 0; c < 1000 && f * 1000 + c < otherCards; c++, n++) {
      const id = String(n).padStart(8, '0')
      linkSync(picture, join(dir, `KRT-${id}-front.jpg`))
      linkSync(picture, join(dir, `KRT-${id}-back.jpg`))
    }
    unlinkSync(picture)
    utimesSync(dir, past, past)
  }
}

/**
 * A full-size card picture (63 by 88 mm at 300 dpi) drawn and encoded by the window itself, at the card files'
 * JPEG quality 75: coloured frame, an art window with a gradient and shapes, lines of text and a light grain.
 */
async function drawCard(app, seed) {
  const b64 = await app.browser.execute((seed) => {
    const c = document.createElement('canvas')
    c.width = 744
    c.height = 1039
    const g = c.getContext('2d')
    const hue = (seed * 47) % 360
    g.fillStyle = `hsl(${hue} 55% 45%)`
    g.fillRect(0, 0, 744, 1039)
    g.fillStyle = '#f4ecd8'
    g.fillRect(40, 40, 664, 959)
    const grad = g.createLinearGradient(60, 120, 684, 560)
    grad.addColorStop(0, `hsl(${hue} 70% 60%)`)
    grad.addColorStop(1, `hsl(${(hue + 120) % 360} 60% 35%)`)
    g.fillStyle = grad
    g.fillRect(60, 120, 624, 460)
    for (let i = 0; i < 12; i++) {
      g.fillStyle = `hsla(${(hue + i * 30) % 360} 70% 50% / 0.6)`
      g.beginPath()
      g.arc(100 + ((i * 97 + seed * 13) % 540), 160 + ((i * 53) % 380), 30 + ((i * 7) % 60), 0, Math.PI * 2)
      g.fill()
    }
    g.fillStyle = '#222'
    g.font = 'bold 52px serif'
    g.fillText(`Card No. ${seed}`, 70, 95)
    g.font = '28px serif'
    for (let l = 0; l < 9; l++) g.fillText('Lorem ipsum dolor sit amet, consectetur adipiscing.', 70, 650 + l * 36)
    const im = g.getImageData(0, 0, 744, 1039)
    let s = seed + 11
    for (let i = 0; i < im.data.length; i += 4) {
      s = (s * 16807) % 2147483647
      const d = (s & 15) - 8
      im.data[i] += d
      im.data[i + 1] += d
      im.data[i + 2] += d
    }
    g.putImageData(im, 0, 0)
    const url = c.toDataURL('image/jpeg', 0.75)
    return url.slice(url.indexOf(',') + 1)
  }, seed)
  return Buffer.from(b64, 'base64')
}

async function loaded(app) {
  await waitFor(
    async () =>
      app.browser.execute(() => document.querySelector('[data-testid="main-layout"]')?.dataset.loaded === 'true'),
    120000,
    'the library to load',
    20,
  )
}

/** Clicks the folder's row and answers the time until every thumbnail in sight is loaded and decoded. */
async function openFolder(app, name) {
  return app.browser.executeAsync((name, done) => {
    const row = [...document.querySelectorAll('[data-testid="folder-row"]')].find(
      (r) => r.querySelector('[data-testid="folder-name"]').textContent.trim() === name,
    )
    const started = performance.now()
    row.click()
    // Every picture box in sight holds its picture, loaded.
    const inSight = () =>
      [...document.querySelectorAll('[data-testid="card-tile"] [data-picture]')].filter((box) => {
        const r = box.getBoundingClientRect()
        return r.bottom > 0 && r.top < window.innerHeight
      })
    const check = () => {
      const boxes = inSight()
      const imgs = boxes.map((box) => box.querySelector('img')).filter((img) => img && img.complete)
      if (boxes.length === 0 || imgs.length < boxes.length) return requestAnimationFrame(check)
      Promise.all(imgs.map((img) => img.decode().catch(() => null))).then(() =>
        requestAnimationFrame(() =>
          done({
            ms: performance.now() - started,
            shown: imgs.length,
            broken: imgs.filter((i) => !i.naturalWidth).length,
          }),
        ),
      )
    }
    requestAnimationFrame(check)
  }, name)
}

/**
 * Scrolls to the end a screen at a time, each step once the pictures in sight are shown; answers the times
 * between frames meanwhile. Runs in rounds of a few steps, so no single script call lasts long.
 */
async function scrollToEnd(app) {
  const frames = []
  let steps = 0
  const started = performance.now()
  for (;;) {
    const round = await app.browser.executeAsync((done) => {
      const gaps = []
      let last = performance.now()
      let taken = 0
      const boxesInSight = () =>
        [...document.querySelectorAll('[data-testid="card-tile"] [data-picture]')].filter((box) => {
          const r = box.getBoundingClientRect()
          return r.bottom > 0 && r.top < window.innerHeight
        })
      const step = () => {
        const now = performance.now()
        gaps.push(now - last)
        last = now
        if (!boxesInSight().every((box) => box.querySelector('img')?.complete)) return requestAnimationFrame(step)
        const atEnd = window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2
        if (atEnd || taken === 10) {
          done({ gaps, taken, atEnd, imgsInPage: document.querySelectorAll('img').length })
          return
        }
        taken++
        window.scrollBy(0, window.innerHeight)
        requestAnimationFrame(step)
      }
      requestAnimationFrame(step)
    })
    frames.push(...round.gaps)
    steps += round.taken
    if (round.atEnd) {
      const sorted = [...frames].sort((a, b) => a - b)
      return {
        steps,
        ms: performance.now() - started,
        frameMedian: sorted[Math.floor(sorted.length / 2)],
        frameP95: sorted[Math.floor(sorted.length * 0.95)],
        frameMax: sorted[sorted.length - 1],
        imgsInPage: round.imgsInPage,
      }
    }
  }
}

/**
 * Flings from the top to the end, a long way each frame as a fast wheel does, and answers the time from
 * arriving at the end until the pictures in sight there are shown. Runs in rounds of a few hundred frames, so
 * no single script call lasts long on a busy machine.
 */
async function flingToEnd(app) {
  await app.browser.execute(() => window.scrollTo(0, 0))
  const started = performance.now()
  let arrivedAt = 0
  for (;;) {
    const round = await app.browser.executeAsync((done) => {
      const boxesInSight = () =>
        [...document.querySelectorAll('[data-testid="card-tile"] [data-picture]')].filter((box) => {
          const r = box.getBoundingClientRect()
          return r.bottom > 0 && r.top < window.innerHeight
        })
      let frames = 0
      const frame = () => {
        if (++frames > 300) return done({ arrived: false, shown: false })
        if (window.scrollY + window.innerHeight < document.documentElement.scrollHeight - 2) {
          window.scrollBy(0, 2400)
          return requestAnimationFrame(frame)
        }
        const boxes = boxesInSight()
        done({ arrived: true, shown: boxes.length > 0 && boxes.every((box) => box.querySelector('img')?.complete) })
      }
      requestAnimationFrame(frame)
    })
    if (round.arrived && !arrivedAt) arrivedAt = performance.now()
    if (round.shown) {
      const now = performance.now()
      return { flingMs: arrivedAt - started, settleMs: now - arrivedAt }
    }
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const results = []

for (let r = 0; r < runs; r++) {
  const home = mkdtempSync(join(tmpdir(), 'kartello-bench-'))
  for (const dir of ['Documents', '.config', '.local/share', '.cache', 'tmp'])
    mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  addOtherFolders(join(home, 'Documents/Kartello'))
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    TMPDIR: join(home, 'tmp'),
  }
  const app = await startApp({ env })
  try {
    // Scrolling a large folder to its end runs as one script in the page.
    await app.browser.setTimeout({ script: 900000 })
    await loaded(app)
    // Eight different pictures, each written for many cards; every file is its own address to the window.
    const pictures = []
    for (let i = 0; i < 8; i++) pictures.push(await drawCard(app, 1000 + i))
    const big = join(home, 'Documents/Kartello/Big')
    mkdirSync(big, { recursive: true })
    for (let n = 1; n <= cardCount; n++) {
      const id = String(n).padStart(8, '0')
      writeFileSync(join(big, `KRT-${id}-front.jpg`), pictures[n % 8])
      writeFileSync(join(big, `KRT-${id}-back.jpg`), pictures[(n + 4) % 8])
    }
    // A newer, small folder is selected at start; the big one is chosen by the user.
    const past = new Date(Date.now() - 3600_000)
    utimesSync(big, past, past)
    mkdirSync(join(home, 'Documents/Kartello/Small'))
    const reloadStarted = performance.now()
    await app.browser.refresh()
    await loaded(app)
    const loadMs = performance.now() - reloadStarted
    await new Promise((r) => setTimeout(r, 1000))
    const before = webProcessPss(home)
    const open = await openFolder(app, 'Big')
    const afterOpen = webProcessPss(home)
    const scroll = await scrollToEnd(app)
    await new Promise((r) => setTimeout(r, 1000))
    const afterScroll = webProcessPss(home)
    const appAfterScroll = appProcessPss(home)
    console.log(
      `run ${r + 1}: opened in ${open.ms.toFixed(0)} ms; scrolled with frame p95 ${scroll.frameP95.toFixed(1)} ms; PSS ${before} kB, ${afterOpen} kB, ${afterScroll} kB`,
    )
    // Pictures already copied show at once; reopen the folder view's records afresh by reloading first.
    await app.browser.refresh()
    await loaded(app)
    await openFolder(app, 'Big')
    const fling = await flingToEnd(app)
    results.push({
      loadMs,
      open,
      scroll,
      fling,
      pss: { before, afterOpen, afterScroll, appAfterScroll },
      fileBytes: pictures[0].length,
    })
    console.log(`run ${r + 1}: ${JSON.stringify(results.at(-1))}`)
  } finally {
    await app.stop()
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
  }
}

const mb = (kb) => (kb / 1024).toFixed(0)
console.log(
  `\nfolder of ${cardCount} cards in a library of ${cardCount + otherCards} cards (${cardCount * 2} JPEG files of 744 x 1039 px, ~${(results[0].fileBytes / 1024).toFixed(0)} KB each), ${runs} runs, medians:`,
)
console.log(`  reload to library loaded:             ${median(results.map((x) => x.loadMs)).toFixed(0)} ms`)
console.log(
  `  select folder -> first screen shown:  ${median(results.map((x) => x.open.ms)).toFixed(0)} ms (${results[0].open.shown} pictures in sight, ${results[0].open.broken} broken)`,
)
console.log(
  `  scroll to end, a screen per step:     ${median(results.map((x) => x.scroll.ms)).toFixed(0)} ms for ${results[0].scroll.steps} steps; frame median ${median(results.map((x) => x.scroll.frameMedian)).toFixed(1)} ms, p95 ${median(results.map((x) => x.scroll.frameP95)).toFixed(1)} ms, max ${median(results.map((x) => x.scroll.frameMax)).toFixed(1)} ms`,
)
console.log(`  pictures in the page at the end:      ${results[0].scroll.imgsInPage}`)
console.log(
  `  fling from top to end (2400 px a frame): ${median(results.map((x) => x.fling.flingMs)).toFixed(0)} ms to arrive, then ${median(results.map((x) => x.fling.settleMs)).toFixed(0)} ms until the pictures there are shown`,
)
console.log(
  `  web process PSS: before ${mb(median(results.map((x) => x.pss.before)))} MB, after opening ${mb(median(results.map((x) => x.pss.afterOpen)))} MB, after scrolling to the end ${mb(median(results.map((x) => x.pss.afterScroll)))} MB`,
)
console.log(
  `  application process PSS after scrolling to the end: ${mb(median(results.map((x) => x.pss.appAfterScroll)))} MB`,
)
