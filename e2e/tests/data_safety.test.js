// Nothing scanned is lost, whatever happens: a commit cut short (a full disk, a killed window) is offered again at
// the next start and finished whole; one window per library; a scratch folder that is a link and a settings file
// kept in a dotfiles folder, in the real application.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import {
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appBinary, screenshot, startApp, waitFor } from '../harness.js'

// A small valid JPEG, shown by the folder view.
const JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5aYVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAARCABYAEADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAX/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCWAspoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD//2Q==',
  'base64',
)

function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'kartello-safety-'))
  for (const dir of ['Documents/Kartello', '.config', '.local/share', '.cache', 'tmp'])
    mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  return {
    home,
    library: join(home, 'Documents/Kartello'),
    scratch: join(home, 'Documents/Kartello/tempscan'),
    env: {
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      TMPDIR: join(home, 'tmp'),
    },
  }
}

async function start(home) {
  const app = await startApp({ env: home.env })
  await waitFor(
    async () =>
      app.browser.execute(
        () => document.querySelector('[data-testid="main-layout"]')?.getAttribute('data-loaded') === 'true',
      ),
    30000,
    'the library to load',
  )
  return app
}

/** The scratch folder as a commit cut short leaves it: the cards' files and the note of those not committed. */
function commitCutShort(home, folder, pairs, bytesPerSide) {
  mkdirSync(home.scratch, { recursive: true })
  writeFileSync(join(home.scratch, 'scan_1.jpg'), randomBytes(1000))
  const side = (name) => {
    writeFileSync(join(home.scratch, name), randomBytes(bytesPerSide))
    return { name, path: join(home.scratch, name), rotated: 0 }
  }
  const note = {
    folder,
    folderPath: join(home.library, folder),
    frontOnly: false,
    pairs: Array.from({ length: pairs }, (_, i) => ({ front: side(`front${i}.jpg`), back: side(`back${i}.jpg`) })),
  }
  writeFileSync(join(home.scratch, 'commit.json'), JSON.stringify(note))
}

const cardNames = (dir) =>
  readdirSync(dir)
    .filter((n) => n.startsWith('KRT-'))
    .sort()

/** Every card name in `dir` holds exactly one scratch file's bytes, each scratch file at most once, and pairs whole. */
function checkWhole(home, dir) {
  const scratch = new Map(
    readdirSync(home.scratch)
      .filter((n) => /^(front|back)\d+\.jpg$/.test(n))
      .map((n) => [readFileSync(join(home.scratch, n)).toString('base64'), n]),
  )
  const used = new Set()
  const numbers = new Map()
  for (const name of cardNames(dir)) {
    const from = scratch.get(readFileSync(join(dir, name)).toString('base64'))
    assert.ok(from, `${name} is no scratch file whole (truncated or overwritten)`)
    assert.ok(!used.has(from), `${from} was committed twice`)
    used.add(from)
    const [, number, side] = /^KRT-(\d{8})-(front|back)\.jpg$/.exec(name)
    assert.ok(from.startsWith(side), `${name} holds ${from}`)
    numbers.set(number, [...(numbers.get(number) ?? []), from.replace(/^(front|back)/, '')])
  }
  for (const [number, sides] of numbers)
    assert.ok(sides.length === 2 && sides[0] === sides[1], `card ${number} is not one whole card: ${sides}`)
  assert.deepEqual(
    readdirSync(dir).filter((n) => !n.startsWith('KRT-')),
    [],
    'no temporaries are left in the folder',
  )
  return numbers.size
}

const text = (app, selector) =>
  app.browser.execute((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector)

function mountSmallDisk(dir, size) {
  mkdirSync(dir, { recursive: true })
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}

describe('a commit cut short by a full disk', () => {
  let home
  let app
  let mounted = false
  before(() => {
    home = makeHome()
    // 20 cards of two 40 KB sides for a folder on a disk with 600 KB: about seven cards fit.
    commitCutShort(home, 'Box', 20, 40 * 1024)
    mounted = mountSmallDisk(join(home.library, 'Box'), '600k')
  })
  after(async () => {
    await app?.stop()
    if (mounted) execFileSync('umount', [join(home.library, 'Box')])
    rmSync(home.home, { recursive: true, force: true, maxRetries: 10 })
  })

  it('is offered at the next start, stops at the full disk without a broken card, and is offered again', async (t) => {
    if (!mounted) return t.skip('a small disk cannot be mounted here (not root)')
    app = await start(home)
    const question = await app.browser.$('[data-testid="pending-commit"]')
    await question.waitForDisplayed({ timeout: 20000 })
    assert.match(await text(app, '[data-testid="pending-commit"]'), /Adding 20 cards to “Box” was interrupted/)
    // Nothing was emptied away at the start.
    assert.equal(readdirSync(home.scratch).length, 42)
    await screenshot(app, 'pending-commit-offered')

    await (await app.browser.$('[data-testid="pending-commit-finish"]')).click()
    const failure = await app.browser.$('[data-testid="pending-commit-failure"]')
    await failure.waitForDisplayed({ timeout: 30000 })
    const said = await text(app, '[data-testid="pending-commit-failure"]')
    const added = Number(/^(\d+) added; the others were not: .*No space left on device/.exec(said)?.[1])
    await screenshot(app, 'pending-commit-disk-full')
    const whole = checkWhole(home, join(home.library, 'Box'))
    assert.ok(added > 0 && added < 20, said)
    assert.equal(whole, added, 'the count said is the count in the folder')
    assert.match(await text(app, '[data-testid="pending-commit"]'), new RegExp(`Adding ${20 - added} cards`))
    // The cards not committed wait in the scratch folder, and their note names them.
    const note = JSON.parse(readFileSync(join(home.scratch, 'commit.json'), 'utf8'))
    assert.equal(note.pairs.length, 20 - added)
    for (const pair of note.pairs) assert.ok(existsSync(pair.front.path) && existsSync(pair.back.path))

    // A restart (as after a crash) offers them again, and with room they all go in.
    await app.stop()
    app = null
    execFileSync('mount', ['-o', 'remount,size=4m', join(home.library, 'Box')])
    app = await start(home)
    await (await app.browser.$('[data-testid="pending-commit"]')).waitForDisplayed({ timeout: 20000 })
    await (await app.browser.$('[data-testid="pending-commit-finish"]')).click()
    await (await app.browser.$('[data-testid="pending-commit"]')).waitForExist({ reverse: true, timeout: 30000 })
    assert.equal(checkWhole(home, join(home.library, 'Box')), 20)
    assert.equal(existsSync(join(home.scratch, 'commit.json')), false)
    // Numbered on without a gap (the counter passes the empty folder once at start: the first number is 2).
    const numbers = cardNames(join(home.library, 'Box')).map((n) => Number(n.slice(4, 12)))
    assert.deepEqual(
      [...new Set(numbers)],
      Array.from({ length: 20 }, (_, i) => i + 2),
    )
  })
})

describe('one window per library', () => {
  let home
  let app
  before(async () => {
    home = makeHome()
    mkdirSync(join(home.library, 'Box'))
    app = await start(home)
  })
  after(async () => {
    await app?.stop()
    rmSync(home.home, { recursive: true, force: true, maxRetries: 10 })
  })

  it('a second start brings the first window forward and leaves its scratch folder alone', async () => {
    // The first window's batch, as its scan dialog left it in the scratch folder.
    for (let i = 0; i < 4; i++) writeFileSync(join(home.scratch, `front${i}.jpg`), randomBytes(100))
    const second = spawn(appBinary, [], { env: { ...app.env }, stdio: ['ignore', 'pipe', 'pipe'] })
    let said = ''
    second.stderr.on('data', (c) => (said += c))
    const code = await new Promise((resolve) => second.on('exit', resolve))
    assert.equal(code, 0)
    assert.match(said, /Kartello is already running for .*Kartello; its window was brought to the front/)
    assert.equal(readdirSync(home.scratch).length, 4)
    // The first window still works on its library.
    assert.equal(
      await app.browser.execute(() => document.querySelector('[data-testid="main-layout"]')?.dataset.loaded),
      'true',
    )
  })
})

describe('links in the library and the settings', () => {
  let home
  let app
  before(() => {
    home = makeHome()
    // tempscan as a link to the user's photos; the settings kept in a dotfiles folder, linked into place.
    mkdirSync(join(home.home, 'Documents/Photos'), { recursive: true })
    writeFileSync(join(home.home, 'Documents/Photos/holiday.jpg'), 'a photo')
    symlinkSync(join(home.home, 'Documents/Photos'), home.scratch)
    mkdirSync(join(home.home, 'dotfiles'))
    const settings = {
      scanners: [{ image: '', id: 'test:0', name: 'Dotfiles Scanner', mode: 'flatbed', status: 'Offline' }],
      settings: { addBlackBorder: false },
    }
    writeFileSync(join(home.home, 'dotfiles/vendaro.conf'), JSON.stringify(settings))
    symlinkSync(join(home.home, 'dotfiles/vendaro.conf'), join(home.home, '.config/vendaro.conf'))
    // A folder copied from an old disk, named in Latin-1: "Käse" with the byte 0xE4.
    const latin1 = Buffer.concat([Buffer.from(`${home.library}/K`), Buffer.from([0xe4]), Buffer.from('se')])
    mkdirSync(latin1)
    writeFileSync(Buffer.concat([latin1, Buffer.from('/KRT-00000007-front.jpg')]), JPEG)
    writeFileSync(Buffer.concat([latin1, Buffer.from('/KRT-00000007-back.jpg')]), JPEG)
  })
  after(async () => {
    await app?.stop()
    rmSync(home.home, { recursive: true, force: true, maxRetries: 10 })
  })

  it('starts with the linked settings, replaces the scratch link by a folder and deletes nothing it led to', async () => {
    app = await start(home)
    const scanners = await app.browser.execute(() =>
      document
        .querySelector('#app')
        .__vue_app__.config.globalProperties.$pinia.state.value.main.scanners.map((s) => s.name),
    )
    assert.deepEqual(scanners, ['Dotfiles Scanner'])
    assert.equal(readFileSync(join(home.home, 'Documents/Photos/holiday.jpg'), 'utf8'), 'a photo')
    assert.ok(lstatSync(home.scratch).isDirectory())

    // The Latin-1 folder is listed, shown with the replacement character, and its card opens from its real bytes.
    const names = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="folder-name"]')].map((n) => n.textContent.trim()),
    )
    assert.deepEqual(names, ['K\uFFFDse'])
    await waitFor(
      async () =>
        app.browser.execute(
          () =>
            [...document.querySelectorAll('[data-testid="side-name"]')].map((n) => n.textContent.trim()).join(' ') ===
            'KRT-00000007-front.jpg KRT-00000007-back.jpg',
        ),
      20000,
      'the card of the Latin-1 folder',
    )
    const fileIdx = await app.browser.execute(
      () => document.querySelector('#app').__vue_app__.config.globalProperties.$pinia.state.value.main.fileIdx,
    )
    assert.equal(fileIdx, 8)
    await waitFor(
      async () =>
        app.browser.execute(() =>
          [...document.querySelectorAll('[data-testid="main-area"] img')].some((img) => img.naturalWidth > 0),
        ),
      20000,
      'a picture of the Latin-1 folder',
    )
    await screenshot(app, 'links-start')
  })
})
