// Opening and scrolling a large folder in the real application; see folder_view.sh.
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, readdirSync, readFileSync, utimesSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { startApp, waitFor } from '../e2e/harness.js'

const { values } = parseArgs({
  options: {
    cards: { type: 'string', default: '2000' },
    runs: { type: 'string', default: '3' },
  },
})
const cardCount = Number(values.cards)
const runs = Number(values.runs)

/** Proportional set size (kB) of the web processes started for this HOME: they carry it in their environment. */
function webProcessPss(home) {
  let total = 0
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1])
    } catch {
      // a process that ended meanwhile, or one of another user
    }
  }
  return total
}

/** A full-size card picture (63 by 88 mm at 300 dpi) with fine detail, drawn and encoded by the window itself. */
async function drawCard(app, seed) {
  const b64 = await app.browser.execute((seed) => {
    const canvas = document.createElement('canvas')
    canvas.width = 744
    canvas.height = 1039
    const g = canvas.getContext('2d')
    const image = g.createImageData(744, 1039)
    let s = seed
    for (let i = 0; i < image.data.length; i += 4) {
      s = (s * 16807) % 2147483647
      const v = s & 255
      image.data[i] = (v + i / 4000) & 255
      image.data[i + 1] = (v * 3) & 255
      image.data[i + 2] = 255 - v
      image.data[i + 3] = 255
    }
    g.putImageData(image, 0, 0)
    g.fillStyle = '#1a1a1a'
    g.font = 'bold 90px sans-serif'
    g.fillText(`CARD ${seed}`, 60, 980)
    const url = canvas.toDataURL('image/jpeg', 0.9)
    return url.slice(url.indexOf(',') + 1)
  }, seed)
  return Buffer.from(b64, 'base64')
}

async function loaded(app) {
  await waitFor(
    async () => app.browser.execute(() => document.querySelector('[data-testid="main-layout"]')?.dataset.loaded === 'true'),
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
    const inSight = () =>
      [...document.querySelectorAll('[data-testid="card-tile"] img')].filter((img) => {
        const box = img.getBoundingClientRect()
        return box.bottom > 0 && box.top < window.innerHeight
      })
    const check = () => {
      const imgs = inSight()
      if (imgs.length === 0 || !imgs.every((img) => img.complete)) return requestAnimationFrame(check)
      Promise.all(imgs.map((img) => img.decode().catch(() => null))).then(() =>
        requestAnimationFrame(() =>
          done({ ms: performance.now() - started, shown: imgs.length, broken: imgs.filter((i) => !i.naturalWidth).length }),
        ),
      )
    }
    requestAnimationFrame(check)
  }, name)
}

/** Scrolls to the end a screen at a time, each step once its pictures are shown; answers frame times. */
async function scrollToEnd(app) {
  return app.browser.executeAsync((done) => {
    const frames = []
    let last = performance.now()
    const pictures = () =>
      [...document.querySelectorAll('[data-testid="card-tile"] img')].filter((img) => {
        const box = img.getBoundingClientRect()
        return box.bottom > 0 && box.top < window.innerHeight
      })
    const started = performance.now()
    let steps = 0
    const step = () => {
      const now = performance.now()
      frames.push(now - last)
      last = now
      const imgs = pictures()
      if (!imgs.every((img) => img.complete)) return requestAnimationFrame(step)
      if (window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2) {
        const sorted = [...frames].sort((a, b) => a - b)
        done({
          steps,
          ms: performance.now() - started,
          frameMedian: sorted[Math.floor(sorted.length / 2)],
          frameP95: sorted[Math.floor(sorted.length * 0.95)],
          frameMax: sorted[sorted.length - 1],
          imgsInPage: document.querySelectorAll('img').length,
        })
        return
      }
      steps++
      window.scrollBy(0, window.innerHeight)
      requestAnimationFrame(step)
    }
    requestAnimationFrame(step)
  })
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const results = []

for (let r = 0; r < runs; r++) {
  const home = mkdtempSync(join(tmpdir(), 'kartello-bench-'))
  for (const dir of ['Documents', '.config', '.local/share', '.cache', 'tmp']) mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    TMPDIR: join(home, 'tmp'),
  }
  const app = await startApp({ env })
  try {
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
    results.push({ loadMs, open, scroll, pss: { before, afterOpen, afterScroll }, fileBytes: pictures[0].length })
    console.log(`run ${r + 1}: ${JSON.stringify(results.at(-1))}`)
  } finally {
    await app.stop()
    rmSync(home, { recursive: true, force: true })
  }
}

const mb = (kb) => (kb / 1024).toFixed(0)
console.log(`\nfolder of ${cardCount} cards (${cardCount * 2} JPEG files of 744 x 1039 px, ~${(results[0].fileBytes / 1024).toFixed(0)} KB each), ${runs} runs, medians:`)
console.log(`  reload to library loaded:             ${median(results.map((x) => x.loadMs)).toFixed(0)} ms`)
console.log(`  select folder -> first screen shown:  ${median(results.map((x) => x.open.ms)).toFixed(0)} ms (${results[0].open.shown} pictures in sight, ${results[0].open.broken} broken)`)
console.log(`  scroll to end, a screen per step:     ${median(results.map((x) => x.scroll.ms)).toFixed(0)} ms for ${results[0].scroll.steps} steps; frame median ${median(results.map((x) => x.scroll.frameMedian)).toFixed(1)} ms, p95 ${median(results.map((x) => x.scroll.frameP95)).toFixed(1)} ms, max ${median(results.map((x) => x.scroll.frameMax)).toFixed(1)} ms`)
console.log(`  pictures in the page at the end:      ${results[0].scroll.imgsInPage}`)
console.log(`  web process PSS: before ${mb(median(results.map((x) => x.pss.before)))} MB, after opening ${mb(median(results.map((x) => x.pss.afterOpen)))} MB, after scrolling to the end ${mb(median(results.map((x) => x.pss.afterScroll)))} MB`)
