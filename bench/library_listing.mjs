// Start-up time of the real application with a large library; see library_listing.sh.
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, linkSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { startApp, waitFor } from '../e2e/harness.js'
import { webProcessPss } from './web_memory.mjs'

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    folders: { type: 'string', default: '100' },
    'files-per-folder': { type: 'string', default: '200' },
  },
})
const runs = Number(values.runs)
const folderCount = Number(values.folders)
const filesPerFolder = Number(values['files-per-folder'])

// A small valid JPEG (64 by 88, one colour): the listing never reads it, the folder view shows it.
const JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5aYVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAARCABYAEADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAX/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCWAspoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD//2Q==',
  'base64',
)

/**
 * A HOME whose documents folder holds the library (empty when folders is 0). Every folder holds one picture
 * and hard links to it for its other files (a file takes at most 65,000 links), so a million files build quickly.
 */
function makeHome(folders, filesEach) {
  const home = mkdtempSync(join(tmpdir(), 'kartello-bench-'))
  for (const dir of ['Documents', '.config', '.local/share', '.cache', 'tmp'])
    mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  let number = 1
  for (let f = 0; f < folders; f++) {
    const dir = join(home, 'Documents/Kartello', `Box ${String(f + 1).padStart(4, '0')}`)
    mkdirSync(dir, { recursive: true })
    let picture = null
    const add = (name) => {
      const path = join(dir, name)
      if (picture === null) writeFileSync((picture = path), JPEG)
      else linkSync(picture, path)
    }
    for (let i = 0; i < filesEach; i += 2, number++) {
      const id = String(number).padStart(8, '0')
      add(`KRT-${id}-front.jpg`)
      if (i + 1 < filesEach) add(`KRT-${id}-back.jpg`)
    }
  }
  return home
}

/**
 * Launches the app on a HOME and answers the time until its library is loaded, with what it listed and the
 * web process's memory then. `cold` removes the host's listing cache first.
 */
async function startOnce(home, cold) {
  if (cold) rmSync(join(home, '.cache/kartello/library-listing.json'), { force: true })
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    TMPDIR: join(home, 'tmp'),
  }
  const started = performance.now()
  const app = await startApp({ env })
  try {
    const sessionAt = performance.now() - started
    await waitFor(
      async () =>
        app.browser.execute(
          () => document.querySelector('[data-testid="main-layout"]')?.getAttribute('data-loaded') === 'true',
        ),
      120000,
      'the library to load',
      20,
    )
    const loadedAt = performance.now() - started
    // The page writes a line with the time once the library is listed; from the page's own start to it.
    const pageStart = await app.browser.execute(() => performance.timeOrigin)
    const listedTimes = app
      .driverLog()
      .split('\n')
      .map((line) => /listed the library \d+ (\d+)/.exec(line))
      .filter(Boolean)
      .map((m) => Number(m[1]))
    const pageToListed = listedTimes.length > 0 ? Math.max(...listedTimes) - pageStart : null
    const listed = await app.browser.execute(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      const main = pinia.state.value.main
      const count = (f) => f.unreadCards ?? f.cards.length
      return {
        folders: main.folders.length,
        cards: main.folders.reduce((n, f) => n + count(f), 0),
        fileIdx: main.fileIdx,
      }
    })
    // Once the first folder's pictures have settled.
    await new Promise((r) => setTimeout(r, 1000))
    const pssKb = webProcessPss(home)
    return { sessionAt, loadedAt, pageToListed, listed, pssKb }
  } finally {
    await app.stop()
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const buildStarted = performance.now()
const emptyHome = makeHome(0, 0)
const fullHome = makeHome(folderCount, filesPerFolder)
console.log(`built the library in ${((performance.now() - buildStarted) / 1000).toFixed(1)} s`)
try {
  const empty = []
  const full = []
  const repeated = []
  for (let r = 0; r < runs; r++) {
    empty.push(await startOnce(emptyHome, true))
    full.push(await startOnce(fullHome, true))
    repeated.push(await startOnce(fullHome, false))
  }
  const expectedCards = folderCount * Math.ceil(filesPerFolder / 2)
  console.log(`library: ${folderCount} folders, ${folderCount * filesPerFolder} card files (${expectedCards} cards)`)
  for (const [name, xs] of [
    ['first start', full],
    ['repeated start', repeated],
  ]) {
    const got = xs[0].listed
    console.log(`listed (${name}): ${got.folders} folders, ${got.cards} cards, next card number ${got.fileIdx}`)
    if (got.folders !== folderCount || got.cards !== expectedCards || got.fileIdx !== expectedCards + 1) {
      console.error('the app did not list the whole library')
      process.exitCode = 1
    }
  }
  const row = (name, xs) =>
    console.log(
      `${name.padEnd(16)} launch-to-loaded median ${median(xs.map((x) => x.loadedAt)).toFixed(0)} ms` +
        ` (runs: ${xs.map((x) => x.loadedAt.toFixed(0)).join(', ')}); WebDriver session ready after ${median(xs.map((x) => x.sessionAt)).toFixed(0)} ms`,
    )
  row('empty library', empty)
  row('large library', full)
  row('large, cached', repeated)
  const cost = (xs) => median(xs.map((x) => x.loadedAt)) - median(empty.map((x) => x.loadedAt))
  console.log(`listing cost (large minus empty): ${cost(full).toFixed(0)} ms`)
  console.log(
    `listing cost, repeated start with the listing cache (large minus empty): ${cost(repeated).toFixed(0)} ms`,
  )
  // In the page alone, without the launch of the display, driver and processes (less noisy on a busy machine).
  for (const [name, xs] of [
    ['empty', empty],
    ['large', full],
    ['large, cached', repeated],
  ]) {
    const inPage = xs.map((x) => x.pageToListed).filter((x) => x !== null)
    if (inPage.length > 0)
      console.log(
        `page start to library listed (${name}): median ${median(inPage).toFixed(0)} ms (runs: ${inPage.map((x) => x.toFixed(0)).join(', ')})`,
      )
  }
  const mb = (xs) => (median(xs.map((x) => x.pssKb)) / 1024).toFixed(0)
  console.log(
    `web process PSS once loaded: empty ${mb(empty)} MB, large ${mb(full)} MB, large cached ${mb(repeated)} MB`,
  )
} finally {
  // The app's processes have ended (the harness waits for every process of the HOME it was given).
  const removeStarted = performance.now()
  for (const home of [emptyHome, fullHome])
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
  console.log(`removed the library in ${((performance.now() - removeStarted) / 1000).toFixed(1)} s`)
}
