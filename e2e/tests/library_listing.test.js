// The library listed from file names alone must show exactly what reading every file gives: folder order,
// numbers of cards, times and ages, the next card number, and each folder's cards once it is shown. Checked
// on a generated library, after changes made outside the app between runs and while it runs.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import {
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  realpathSync,
  renameSync,
  rmSync,
  statSync,
  symlinkSync,
  unlinkSync,
  utimesSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, waitFor } from '../harness.js'

const DAY = 24 * 3600 * 1000

// ---- what the full listing gives, written from the library's rules, read straight from the disk ----

const extensionOf = (name) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '')
const isCard = (name) => ['png', 'jpg', 'tiff'].includes(extensionOf(name))
const byBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))

function numberOf(name) {
  const ext = extensionOf(name)
  let rest = name.replace(/KRT|front|back|[-_]/g, '')
  if (ext) rest = rest.split('.' + ext).join('')
  const digits = /^\d+/.exec(rest.replace(/^0+/, ''))
  return digits ? Number(digits[0]) : null
}

function pair(names) {
  const cards = []
  for (const name of names) {
    const back = name.includes('back')
    const partner = back ? name.split('back').join('front') : name.split('front').join('back')
    const waiting = cards.find((card) =>
      back ? card.front && !card.back && partner === card.front : card.back && !card.front && partner === card.back,
    )
    if (waiting) waiting[back ? 'back' : 'front'] = name
    else cards.push(back ? { back: name } : { front: name })
  }
  return cards.map((card) => [card.front ?? '-', card.back ?? '-'])
}

const pad = (n) => String(n).padStart(2, '0')
function timeText(ms) {
  const d = new Date(ms)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

// The folders compared by age are given a whole number of days and an hour, far from any change of phrase;
// other ages (folders changed while the app runs) are not compared.
function ageText(ms) {
  const elapsed = Date.now() - ms
  const days = Math.round(elapsed / DAY)
  return days >= 2 && days < 26 && Math.abs(elapsed - days * DAY) < 2 * 3600_000 ? `${days} days ago` : null
}

/** Sets a folder's time a whole number of days and an hour ago (its change time moves too). */
function ageFolder(dir, days) {
  const at = new Date(Date.now() - days * DAY - 3600_000)
  utimesSync(dir, at, at)
}

/** Every folder, in listing order, with what reading all its files gives. */
function fullListing(documents) {
  const root = join(documents, 'Kartello')
  const folders = []
  for (const name of readdirSync(root).sort(byBytes)) {
    const dir = join(root, name)
    if (name === 'tempscan' || !lstatSync(dir).isDirectory()) continue
    const kept = readdirSync(dir, { withFileTypes: true })
      .filter((entry) => !entry.isDirectory() && isCard(entry.name))
      .map((entry) => entry.name)
      .sort(byBytes)
      .filter((file) => {
        // A file whose metadata cannot be read within the documents folder is left out.
        try {
          statSync(join(dir, file))
          return realpathSync(join(dir, file)).startsWith(realpathSync(documents) + '/')
        } catch {
          return false
        }
      })
    const numbers = kept.map(numberOf).filter((n) => n !== null)
    const modifiedMs = Math.floor(statSync(dir).mtimeMs)
    folders.push({
      name,
      modified: timeText(modifiedMs),
      time: ageText(modifiedMs),
      cards: pair(kept),
      highest: numbers.length ? Math.max(...numbers) : 0,
    })
  }
  let fileIdx = 1
  for (const folder of folders) fileIdx = Math.max(fileIdx, folder.highest) + 1
  // Newest first, equal times in listing order.
  const shown = [...folders].sort((a, b) => (a.modified < b.modified ? 1 : a.modified > b.modified ? -1 : 0))
  return { fileIdx, folders: shown }
}

// ---- the app ----

function storeOf(app) {
  return app.browser.execute(() => {
    const main = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia.state.value.main
    return {
      fileIdx: main.fileIdx,
      selected: main.selectedFolderIdx,
      folders: main.folders.map((f) => ({
        name: f.name,
        modified: f.modified,
        time: f.time,
        count: f.unreadCards ?? f.cards.length,
        read: f.unreadCards === undefined,
        cards: f.cards.map((c) => [c.front?.name ?? '-', c.back?.name ?? '-']),
      })),
    }
  })
}

function sidebarOf(app) {
  return app.browser.execute(() =>
    [...document.querySelectorAll('[data-testid="folder-row"]')].map((row) => [
      row.querySelector('[data-testid="folder-name"]').textContent.trim(),
      row.querySelector('[data-testid="folder-count"]').textContent.trim(),
    ]),
  )
}

/** The summary the sidebar and the counter show must be the full listing's. */
async function assertListedLikeFullListing(app, documents) {
  const expected = fullListing(documents)
  for (const folder of expected.folders) assert.ok(folder.time, `${folder.name} has an age this test compares`)
  const store = await storeOf(app)
  assert.equal(store.fileIdx, expected.fileIdx)
  assert.deepEqual(
    store.folders.map(({ name, modified, time, count }) => ({ name, modified, time, count })),
    expected.folders.map(({ name, modified, time, cards }) => ({ name, modified, time, count: cards.length })),
  )
  assert.deepEqual(
    await sidebarOf(app),
    expected.folders.map((f) => [
      f.name,
      `${f.cards.length.toLocaleString('en-US')} ${f.cards.length === 1 ? 'card' : 'cards'}`,
    ]),
  )
  return expected
}

/**
 * Clicks a folder's row and waits until its cards are read from disk and, with `expected`, until they are those
 * (the re-reading that a click starts may end later); answers its record.
 */
async function show(app, name, expected) {
  await app.browser.execute((name) => {
    const rows = [...document.querySelectorAll('[data-testid="folder-row"]')]
    rows.find((row) => row.querySelector('[data-testid="folder-name"]').textContent.trim() === name).click()
  }, name)
  let record
  await waitFor(
    async () => {
      record = (await storeOf(app)).folders.find((f) => f.name === name)
      return record?.read && (!expected || JSON.stringify(record.cards) === JSON.stringify(expected))
    },
    15000,
    `the cards of ${name}`,
  ).catch(() => {})
  return record
}

// ---- a generated library ----

// Names the rules treat in every way: pairs, lone sides, no number, odd extensions, numbers hidden in words.
const ODD_NAMES = [
  'scan_1.jpg',
  'IMG.JPG',
  'IMG.jpeg',
  'IMG.tif',
  'old-back-up.png',
  'KRT-00000000-front.jpg',
  'frfrontont7.png',
  '12.jpg.jpg',
  'notes.txt',
  '0042_x.tiff',
  'front-back.jpg',
  'front-front.jpg',
]

function makeLibrary() {
  const home = mkdtempSync(join(tmpdir(), 'kartello-listing-'))
  for (const dir of ['Documents', '.config', '.local/share', '.cache', 'tmp', 'outside'])
    mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  writeFileSync(join(home, 'outside/KRT-00000500-front.jpg'), 'x')
  const root = join(home, 'Documents/Kartello')
  let seed = 7
  const random = (n) => (seed = (seed * 16807) % 2147483647) % n
  let number = 1
  for (let f = 0; f < 12; f++) {
    const dir = join(root, `Box ${f}`)
    mkdirSync(dir, { recursive: true })
    const cards = random(30)
    for (let c = 0; c < cards; c++, number += 1 + random(3)) {
      const id = String(number).padStart(8, '0')
      const sides = random(5)
      if (sides !== 1) writeFileSync(join(dir, `KRT-${id}-front.jpg`), 'x')
      if (sides !== 2) writeFileSync(join(dir, `KRT-${id}-back.jpg`), 'x')
    }
    for (const odd of ODD_NAMES) if (random(3) === 0) writeFileSync(join(dir, odd), 'x')
  }
  mkdirSync(join(root, 'Box 0/x.jpg'))
  writeFileSync(join(root, 'Box 0/x.jpg/KRT-00009000-front.jpg'), 'x')
  symlinkSync(join(root, 'Box 0/nowhere.jpg'), join(root, 'Box 1/KRT-00009001-front.jpg'))
  symlinkSync(join(home, 'outside/KRT-00000500-front.jpg'), join(root, 'Box 2/KRT-00000500-front.jpg'))
  symlinkSync(join(root, 'Box 4/IMG.tif'), join(root, 'Box 3/KRT-00000600-back.jpg'))
  writeFileSync(join(root, 'Box 4/IMG.tif'), 'x')
  mkdirSync(join(root, 'Empty'))
  symlinkSync(join(root, 'Box 5'), join(root, 'Linked box'))
  writeFileSync(join(root, 'loose-front.jpg'), 'x')
  // Whole days and an hour ago, some equal, so that the order and the ages are fixed.
  readdirSync(root).forEach((name, i) => ageFolder(join(root, name), 2 + (i % 9)))
  return { home, documents: join(home, 'Documents'), root }
}

describe('the library listed from names alone', () => {
  let library
  let app
  const start = async () => {
    app = await startApp({
      env: {
        HOME: library.home,
        XDG_CONFIG_HOME: join(library.home, '.config'),
        XDG_DATA_HOME: join(library.home, '.local/share'),
        XDG_CACHE_HOME: join(library.home, '.cache'),
        TMPDIR: join(library.home, 'tmp'),
      },
    })
    await waitFor(
      async () =>
        app.browser.execute(() => document.querySelector('[data-testid="main-layout"]')?.dataset.loaded === 'true'),
      30000,
      'the library to load',
    )
  }
  before(() => {
    library = makeLibrary()
  })
  after(async () => {
    await app?.stop()
    rmSync(library.home, { recursive: true, force: true, maxRetries: 10 })
  })

  it('shows what the full listing shows, on a first start and on one after changes made outside', async () => {
    for (const round of ['first start', 'after changes']) {
      await start()
      const expected = await assertListedLikeFullListing(app, library.documents)
      // The first folder is shown at once; every other one once it is chosen.
      const store = await storeOf(app)
      assert.equal(store.folders[0].read, true, round)
      for (const folder of expected.folders)
        assert.deepEqual((await show(app, folder.name, folder.cards))?.cards, folder.cards, `${round}: ${folder.name}`)
      await app.stop()
      app = null
      if (round === 'after changes') break

      const { root } = library
      // Added, removed and renamed files; renamed, removed and new folders; files rewritten in place, which
      // changes their time and size but not their folder's.
      writeFileSync(join(root, 'Box 0/KRT-00001000-front.jpg'), 'x')
      for (const name of readdirSync(join(root, 'Box 1')).filter(isCard).slice(0, 3))
        unlinkSync(join(root, 'Box 1', name))
      for (const name of readdirSync(join(root, 'Box 2'))
        .filter((n) => n.endsWith('-front.jpg'))
        .slice(0, 2))
        renameSync(join(root, 'Box 2', name), join(root, 'Box 2', name.replace('-front', '-back')))
      renameSync(join(root, 'Box 3'), join(root, 'Box 3 renamed'))
      renameSync(join(root, 'Box 4'), join(root, 'Box 3'))
      rmSync(join(root, 'Box 5'), { recursive: true })
      mkdirSync(join(root, 'New'))
      writeFileSync(join(root, 'New/KRT-00002000-back.jpg'), 'x')
      for (const name of readdirSync(join(root, 'Box 6')).filter(isCard))
        writeFileSync(join(root, 'Box 6', name), 'rewritten')
      // Folders whose entries changed get a fixed age again (Box 6 keeps its own: its entries did not change).
      for (const [name, days] of [
        ['Box 0', 3],
        ['Box 1', 5],
        ['Box 2', 5],
        ['New', 4],
      ])
        ageFolder(join(root, name), days)
    }
  })

  it('while it runs, a chosen folder shows the files as they are then, and folders gone leave the list', async () => {
    await start()
    const { root } = library
    const before = await storeOf(app)
    // Box 7: a file more; Box 8: one file renamed (same number of cards); Box 9: removed; Box 10: rewritten files.
    writeFileSync(join(root, 'Box 7/KRT-00003000-front.jpg'), 'x')
    const renamed = readdirSync(join(root, 'Box 8')).filter(isCard)[0]
    renameSync(join(root, 'Box 8', renamed), join(root, 'Box 8', `zz-${renamed}`))
    rmSync(join(root, 'Box 9'), { recursive: true })
    for (const name of readdirSync(join(root, 'Box 10')).filter(isCard))
      writeFileSync(join(root, 'Box 10', name), 'again')

    const now = fullListing(library.documents)
    for (const name of ['Box 7', 'Box 8', 'Box 10']) {
      const expected = now.folders.find((f) => f.name === name).cards
      assert.deepEqual((await show(app, name, expected))?.cards, expected, name)
    }
    const after = await storeOf(app)
    assert.equal(after.fileIdx, before.fileIdx, 'the counter moves only at start')
    assert.deepEqual(after.folders.map((f) => f.name).sort(byBytes), now.folders.map((f) => f.name).sort(byBytes))
  })
})
