// Bulk work on a large folder in the real application; see library_batch.sh.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { startApp, waitFor } from '../e2e/harness.js'
import { appProcessPss, appProcessRss, webProcessPss } from './web_memory.mjs'

const { values } = parseArgs({
  options: { cards: { type: 'string', default: '1000' }, runs: { type: 'string', default: '3' } },
})
const cardCount = Number(values.cards)
const runs = Number(values.runs)

// A small valid JPEG (64 by 88): the work measured here moves files, it does not read them.
const JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5aYVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAARCABYAEADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAX/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCWAspoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD//2Q==',
  'base64',
)

/**
 * Runs `act` (a function's source, run in the page) and answers, once `done` (another) holds, the time it took
 * and the gaps between frames meanwhile.
 */
async function timed(app, act, done) {
  return app.browser.executeAsync(
    (act, done, finish) => {
      const gaps = []
      let last = performance.now()
      const started = last
      new Function(act)()
      const frame = () => {
        const now = performance.now()
        gaps.push(now - last)
        last = now
        if (!new Function(`return (${done})`)()) return requestAnimationFrame(frame)
        const sorted = [...gaps].sort((a, b) => a - b)
        finish({
          ms: Math.round(now - started),
          frames: gaps.length,
          p95: Math.round(sorted[Math.floor(sorted.length * 0.95)] ?? 0),
          max: Math.round(sorted[sorted.length - 1] ?? 0),
        })
      }
      requestAnimationFrame(frame)
    },
    act,
    done,
  )
}

const count = (testId) => `document.querySelectorAll('[data-testid="${testId}"]').length`
const tileCount = `(${count('card-tile')})`
const folderCount = (name) =>
  `([...document.querySelectorAll('[data-testid="folder-row"]')].find((r) => r.querySelector('[data-testid="folder-name"]').textContent.trim() === ${JSON.stringify(name)})?.querySelector('[data-testid="folder-count"]')?.textContent.trim())`
const key = (k, ctrl = false) =>
  `document.body.dispatchEvent(new KeyboardEvent('keydown', { key: ${JSON.stringify(k)}, ctrlKey: ${ctrl}, bubbles: true, cancelable: true }))`
const clickSel = (selector) => `document.querySelector(${JSON.stringify(selector)}).click()`
const showFolder = (name) =>
  `[...document.querySelectorAll('[data-testid="folder-row"]')].find((r) => r.querySelector('[data-testid="folder-name"]').textContent.trim() === ${JSON.stringify(name)}).click()`
const yesButton = `[...document.querySelectorAll('[data-testid="confirm-dialog"] button')].find((b) => b.textContent.trim() === 'Yes')`

async function oneRun() {
  const home = mkdtempSync(join(tmpdir(), 'kartello-batch-bench-'))
  for (const dir of ['Documents', '.config', '.local/share', '.cache', 'tmp'])
    mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  const library = join(home, 'Documents/Kartello')
  const box = join(library, 'Box')
  mkdirSync(box, { recursive: true })
  mkdirSync(join(library, 'Sorted'), { recursive: true })
  for (let n = 1; n <= cardCount; n++) {
    const id = String(n).padStart(8, '0')
    writeFileSync(join(box, `KRT-${id}-front.jpg`), JPEG)
    writeFileSync(join(box, `KRT-${id}-back.jpg`), JPEG)
  }
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    TMPDIR: join(home, 'tmp'),
  }
  const app = await startApp({ env })
  try {
    await app.browser.setTimeout({ script: 600000 })
    await waitFor(
      async () =>
        app.browser.execute(() => document.querySelector('[data-testid="main-layout"]')?.dataset.loaded === 'true'),
      120000,
      'the library to load',
    )
    await app.browser.execute(new Function(showFolder('Box')))
    await waitFor(async () => (await app.browser.execute(new Function(`return ${tileCount}`))) > 0, 60000, 'Box')

    // Frames of the view left alone for a second, for comparison.
    const idle = await timed(
      app,
      'window.__idleStart = performance.now()',
      'performance.now() - window.__idleStart > 1000',
    )
    const ask = await timed(app, `${key('a', true)}; ${key('Delete')}`, `!!(${yesButton})`)
    const trash = await timed(app, `(${yesButton}).click()`, `${count('empty-folder')} === 1`)
    const undo = await timed(
      app,
      clickSel('[data-testid="notice-action"]'),
      `${folderCount('Box')} === '${cardCount.toLocaleString('en-US')} cards' && ${tileCount} > 0`,
    )
    const moveOpen = await timed(
      app,
      `${key('a', true)}; ${clickSel('[data-action="move-selected"]')}`,
      `${count('move-target')} > 0`,
    )
    const move = await timed(app, clickSel('[data-testid="move-target"]'), `${count('empty-folder')} === 1`)

    // A file added by another program into the open folder.
    const started = performance.now()
    writeFileSync(join(box, 'KRT-99999999-front.jpg'), JPEG)
    await waitFor(
      async () => (await app.browser.execute(new Function(`return ${tileCount}`))) === 1,
      10000,
      'the file from outside',
      10,
    )
    const outsideMs = Math.round(performance.now() - started)

    const webPss = webProcessPss(home)
    const appPss = appProcessPss(home)
    const appRss = appProcessRss(home)
    return {
      idle,
      ask,
      trash,
      undo,
      moveOpen,
      move,
      outsideMs,
      webPssMB: Math.round(webPss / 1024),
      appPssMB: Math.round(appPss / 1024),
      appRssMB: Math.round(appRss / 1024),
    }
  } finally {
    await app.stop()
    rmSync(home, { recursive: true, force: true })
  }
}

const results = []
for (let r = 0; r < runs; r++) {
  results.push(await oneRun())
  console.log(`run ${r + 1}: ${JSON.stringify(results.at(-1))}`)
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const line = (label, pick) => console.log(`  ${label.padEnd(44)} ${String(median(results.map(pick))).padStart(6)}`)
console.log(`median of ${runs} runs, ${cardCount} cards (${2 * cardCount} files):`)
line('frame p95 of the view left alone (ms)', (r) => r.idle.p95)
line('select all + Delete to the question (ms)', (r) => r.ask.ms)
line('to the Trash, Yes to the view updated (ms)', (r) => r.trash.ms)
line('  frame p95 meanwhile (ms)', (r) => r.trash.p95)
line('Undo to the cards back (ms)', (r) => r.undo.ms)
line('  frame p95 meanwhile (ms)', (r) => r.undo.p95)
line('move all to another folder (ms)', (r) => r.move.ms)
line('  frame p95 meanwhile (ms)', (r) => r.move.p95)
line('a file from outside shown (ms)', (r) => r.outsideMs)
line('web process PSS afterwards (MB)', (r) => r.webPssMB)
line('app process PSS afterwards (MB)', (r) => r.appPssMB)
line('app process RSS afterwards (MB)', (r) => r.appRssMB)
