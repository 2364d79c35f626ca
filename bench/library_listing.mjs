// Start-up time of the real application with a large library; see library_listing.sh.
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { startApp, waitFor } from '../e2e/harness.js'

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

/** A HOME whose documents folder holds the library (empty when folders is 0). */
function makeHome(folders, filesEach) {
  const home = mkdtempSync(join(tmpdir(), 'kartello-bench-'))
  for (const dir of ['Documents', '.config', '.local/share', '.cache', 'tmp']) mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  let number = 1
  for (let f = 0; f < folders; f++) {
    const dir = join(home, 'Documents/Kartello', `Box ${String(f + 1).padStart(3, '0')}`)
    mkdirSync(dir, { recursive: true })
    for (let i = 0; i < filesEach; i += 2, number++) {
      const id = String(number).padStart(8, '0')
      writeFileSync(join(dir, `KRT-${id}-front.jpg`), JPEG)
      if (i + 1 < filesEach) writeFileSync(join(dir, `KRT-${id}-back.jpg`), JPEG)
    }
  }
  return home
}

/** Launches the app on a HOME and answers the time until its library is loaded, with what it listed. */
async function startOnce(home) {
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
      async () => app.browser.execute(() => document.querySelector('[data-testid="main-layout"]')?.getAttribute('data-loaded') === 'true'),
      60000,
      'the library to load',
      20,
    )
    const loadedAt = performance.now() - started
    // The page writes a line with the time after listing each folder; from the page's own start to the last one.
    const pageStart = await app.browser.execute(() => performance.timeOrigin)
    const listedTimes = app
      .driverLog()
      .split('\n')
      .map((line) => /processed getImageList \d+ (\d+)/.exec(line))
      .filter(Boolean)
      .map((m) => Number(m[1]))
    const pageToListed = listedTimes.length > 0 ? Math.max(...listedTimes) - pageStart : null
    const listed = await app.browser.execute(() => {
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia
      const main = pinia.state.value.main
      return { folders: main.folders.length, cards: main.folders.reduce((n, f) => n + f.cards.length, 0), fileIdx: main.fileIdx }
    })
    return { sessionAt, loadedAt, pageToListed, listed }
  } finally {
    await app.stop()
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const emptyHome = makeHome(0, 0)
const fullHome = makeHome(folderCount, filesPerFolder)
try {
  const empty = []
  const full = []
  for (let r = 0; r < runs; r++) {
    empty.push(await startOnce(emptyHome))
    full.push(await startOnce(fullHome))
  }
  const expectedCards = folderCount * Math.ceil(filesPerFolder / 2)
  const got = full[0].listed
  console.log(`library: ${folderCount} folders, ${folderCount * filesPerFolder} card files (${expectedCards} cards)`)
  console.log(`listed:  ${got.folders} folders, ${got.cards} cards, next card number ${got.fileIdx}`)
  if (got.folders !== folderCount || got.cards !== expectedCards) {
    console.error('the app did not list the whole library')
    process.exitCode = 1
  }
  const row = (name, xs) =>
    console.log(`${name.padEnd(16)} launch-to-loaded median ${median(xs.map((x) => x.loadedAt)).toFixed(0)} ms` +
      ` (runs: ${xs.map((x) => x.loadedAt.toFixed(0)).join(', ')}); WebDriver session ready after ${median(xs.map((x) => x.sessionAt)).toFixed(0)} ms`)
  row('empty library', empty)
  row('large library', full)
  const cost = median(full.map((x) => x.loadedAt)) - median(empty.map((x) => x.loadedAt))
  console.log(`listing cost (large minus empty): ${cost.toFixed(0)} ms`)
  const inPage = full.map((x) => x.pageToListed).filter((x) => x !== null)
  if (inPage.length > 0)
    console.log(`page start to last folder listed (large): median ${median(inPage).toFixed(0)} ms (runs: ${inPage.map((x) => x.toFixed(0)).join(', ')})`)
} finally {
  rmSync(emptyHome, { recursive: true, force: true, maxRetries: 5 })
  rmSync(fullHome, { recursive: true, force: true, maxRetries: 5 })
}
