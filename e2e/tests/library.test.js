// The card library and the settings in the real application: folders and card files made on disk, the scanner
// registry against SANE's test backend, and the black-border switch, each surviving a restart of the app.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { screenshot, startApp, waitFor } from '../harness.js'

// A small valid JPEG: the listing never reads it, the folder view shows it.
const JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5aYVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAARCABYAEADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAX/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCWAspoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD//2Q==',
  'base64',
)

/**
 * A HOME of our own, so that the app can be started twice on the same files. Without `config`, as on a fresh
 * account, there is no configuration folder at all (the documents folder is then ~/Documents by default).
 */
function makeHome({ config = true } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'kartello-library-'))
  for (const dir of ['Documents', '.local/share', '.cache', 'tmp', 'sane'])
    mkdirSync(join(home, dir), { recursive: true })
  if (config) {
    mkdirSync(join(home, '.config'))
    writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  }
  // SANE's test backend only, with room for a letter page.
  writeFileSync(join(home, 'sane/dll.conf'), 'test\n')
  const systemTest = '/etc/sane.d/test.conf'
  writeFileSync(
    join(home, 'sane/test.conf'),
    `${existsSync(systemTest) ? readFileSync(systemTest, 'utf8') : ''}\ngeometry_max 300.0\n`,
  )
  return {
    home,
    library: join(home, 'Documents/Kartello'),
    conf: join(home, '.config/vendaro.conf'),
    env: {
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      TMPDIR: join(home, 'tmp'),
      SANE_CONFIG_DIR: join(home, 'sane'),
    },
  }
}

// The app's helper processes may still write their caches for a moment after it ended.
async function removeHome(home) {
  for (let attempt = 0; attempt < 10; attempt++) {
    try {
      rmSync(home.home, { recursive: true, force: true })
      return
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 200))
    }
  }
}

function file(path, contents = JPEG) {
  mkdirSync(join(path, '..'), { recursive: true })
  writeFileSync(path, contents)
}

async function start(home) {
  const app = await startApp({ windowManager: true, env: home.env })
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

/** The library as the interface's store holds it. */
function storeOf(app) {
  return app.browser.execute(() => {
    const main = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia.state.value.main
    return {
      fileIdx: main.fileIdx,
      folders: main.folders.map((f) => ({
        name: f.name,
        read: f.unreadCards === undefined,
        cards: f.cards.map((c) => [c.front?.name ?? '-', c.back?.name ?? '-']),
      })),
    }
  })
}

async function click(app, selector) {
  const element = await app.browser.$(selector)
  await element.waitForClickable({ timeout: 30000 })
  await element.click()
}

/**
 * The texts of the elements that match, from the document itself: WebDriver's visible text is empty while a
 * dialog is still fading in, which once made the test wait for an empty scanner name.
 */
function textsOf(app, selector) {
  return app.browser.execute(
    (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim()),
    selector,
  )
}

async function openSettings(app) {
  await click(app, '[data-testid="app-menu"]').catch(async (error) => {
    await screenshot(app, 'library-menu')
    throw error
  })
  const item = await app.browser.$('//*[@role="menuitem"][contains(normalize-space(.), "Open Settings")]')
  await item.waitForClickable({ timeout: 30000 })
  await item.click()
  await (await app.browser.$('[data-test="tab-scanners"]')).waitForDisplayed({ timeout: 10000 })
}

async function closeDialog(app) {
  await app.browser.keys('Escape')
  await waitFor(
    async () => !(await (await app.browser.$('[role="dialog"]')).isExisting()),
    10000,
    'the dialog to close',
  )
}

describe('library on disk', () => {
  let home
  let app
  before(async () => {
    home = makeHome()
    const { library } = home
    file(join(library, 'Box A/KRT-00000003-front.jpg'))
    file(join(library, 'Box A/KRT-00000003-back.jpg'))
    file(join(library, 'Box A/scan_1.jpg'))
    file(join(library, 'Box A/notes.txt'), 'not a card')
    file(join(library, 'Box A/sub/KRT-00000090-front.jpg'))
    file(join(library, 'Box B/old-back-up.png'))
    file(join(library, 'Box B/KRT-00000010-back.jpg'))
    file(join(library, 'tempscan/KRT-00000099-front.jpg'))
    file(home.conf, '{"scanners":[{"id":"test:0"')
    app = await start(home)
  })
  after(async () => {
    await app?.stop()
    await removeHome(home)
  })

  it('lists every folder with its cards paired, and numbers past the highest card', async () => {
    // A folder's cards are read when it is shown: show each.
    for (const name of ['Box A', 'Box B']) {
      await app.browser.execute((name) => {
        const rows = [...document.querySelectorAll('[data-testid="folder-row"]')]
        rows.find((row) => row.querySelector('[data-testid="folder-name"]').textContent.trim() === name).click()
      }, name)
      await waitFor(
        async () => (await storeOf(app)).folders.find((f) => f.name === name)?.read,
        15000,
        `the cards of ${name}`,
      )
    }
    const store = await storeOf(app)
    const byName = Object.fromEntries(store.folders.map((f) => [f.name, f.cards]))
    assert.deepEqual(Object.keys(byName).sort(), ['Box A', 'Box B'])
    assert.deepEqual(byName['Box A'], [
      ['KRT-00000003-front.jpg', 'KRT-00000003-back.jpg'],
      ['scan_1.jpg', '-'],
    ])
    assert.deepEqual(byName['Box B'], [
      ['-', 'KRT-00000010-back.jpg'],
      ['-', 'old-back-up.png'],
    ])
    // Box A (highest 3) gives 4, then Box B (highest 10) gives 11.
    assert.equal(store.fileIdx, 11)
    // The sidebar shows the same folders with their numbers of cards.
    const rows = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="folder-row"]')].map((row) => [
        row.querySelector('[data-testid="folder-name"]')?.textContent.trim(),
        row.querySelector('[data-testid="folder-count"]')?.textContent.trim(),
      ]),
    )
    assert.deepEqual(rows.sort(), [
      ['Box A', '2 cards'],
      ['Box B', '2 cards'],
    ])
  })

  it('starts with the defaults over an unreadable settings file, and keeps that file', () => {
    // Loading finished (start() waited for it); the bad text is still on disk, aside or in place.
    const kept = [home.conf + '.bad', home.conf]
      .filter((path) => existsSync(path))
      .map((path) => readFileSync(path, 'utf8'))
    assert.ok(kept.includes('{"scanners":[{"id":"test:0"'), JSON.stringify(kept))
  })

  it('empties the scratch folder at start', () => {
    assert.ok(existsSync(join(home.library, 'tempscan')))
    assert.equal(existsSync(join(home.library, 'tempscan/KRT-00000099-front.jpg')), false)
  })

  it('shows the card images from disk through display references', async () => {
    const references = await app.browser.execute(() => {
      const main = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia.state.value.main
      return main.folders.flatMap((f) => f.cards.flatMap((c) => [c.front?.image, c.back?.image])).filter(Boolean)
    })
    assert.equal(references.length, 5)
    for (const reference of references) assert.match(reference, /^asset:\/\/localhost\/%2F/)
    // The selected folder's pictures load (the fixture picture is 64 pixels wide).
    await waitFor(
      async () =>
        app.browser.execute(
          () => [...document.querySelectorAll('img')].filter((i) => i.complete && i.naturalWidth === 64).length >= 2,
        ),
      15000,
      'the card images',
    ).catch(async (error) => {
      await screenshot(app, 'library-images')
      throw error
    })
  })
})

describe('scanner registry and settings', () => {
  let home
  let app
  before(() => {
    home = makeHome({ config: false })
  })
  after(async () => {
    await app?.stop()
    await removeHome(home)
  })

  it('registers a scanner found by the listing tool on an account without a configuration folder, and keeps it after a restart', async () => {
    app = await start(home)
    await openSettings(app)
    await click(app, '[data-test="add-scanner"]')
    const add = await app.browser.$('[data-test="add"]')
    await add.waitForClickable({ timeout: 30000 }).catch(async (error) => {
      await screenshot(app, 'add-scanner')
      throw error
    })
    const [name] = await textsOf(app, '[data-test="entry"] [data-test="name"]')
    assert.ok(name, 'the first entry has a name')
    await add.click()
    await waitFor(
      async () => (await textsOf(app, '[data-test="entry"] [data-test="add"]'))[0] === 'Added',
      10000,
      'the entry to read "Added"',
    )
    // Closing the settings dialog to add a scanner saved the file without it; wait for the save that holds it.
    const savedScanners = () => (existsSync(home.conf) ? JSON.parse(readFileSync(home.conf, 'utf8')).scanners : [])
    await waitFor(async () => savedScanners().length > 0, 10000, 'the settings file to hold the scanner')
    const saved = JSON.parse(readFileSync(home.conf, 'utf8'))
    assert.deepEqual(Object.keys(saved), ['scanners', 'settings'])
    assert.equal(saved.scanners.length, 1)
    assert.equal(saved.scanners[0].name, name)
    assert.deepEqual(Object.keys(saved.scanners[0]), ['image', 'id', 'name', 'mode', 'status'])
    assert.match(saved.scanners[0].id, /^test:/)
    assert.equal(saved.scanners[0].status, 'Online')
    // The configuration folder was made for the file, private to the user.
    assert.equal(statSync(join(home.home, '.config')).mode & 0o777, 0o700)
    await closeDialog(app)
    await app.stop()

    app = await start(home)
    await openSettings(app)
    assert.deepEqual(await textsOf(app, '[data-test="scanner"] [data-test="name"]'), [name])
    assert.deepEqual(await textsOf(app, '[data-test="scanner"] [data-test="status"]'), ['Offline'])
    await closeDialog(app)
  })

  it('keeps the black-border switch after a restart', async () => {
    await openSettings(app)
    await click(app, '[data-test="tab-export"]')
    const box = await app.browser.$('[data-test="black-border"]')
    await box.waitForClickable({ timeout: 10000 })
    assert.equal(await box.isSelected(), true)
    await box.click()
    await closeDialog(app)
    await waitFor(
      async () => JSON.parse(readFileSync(home.conf, 'utf8')).settings.addBlackBorder === false,
      10000,
      'the file to be saved',
    )
    await app.stop()

    app = await start(home)
    await openSettings(app)
    await click(app, '[data-test="tab-export"]')
    assert.equal(await (await app.browser.$('[data-test="black-border"]')).isSelected(), false)
    await closeDialog(app)
  })
})

describe('a settings file that cannot be written', () => {
  let home
  let app
  before(async () => {
    home = makeHome()
    // The configuration folder lies below a plain file: neither it nor the settings file can ever be made.
    writeFileSync(join(home.home, 'not-a-folder'), 'x')
    home.env.XDG_CONFIG_HOME = join(home.home, 'not-a-folder/config')
    app = await start(home)
  })
  after(async () => {
    await app?.stop()
    await removeHome(home)
  })

  it('shows the failed save in the window', async () => {
    await openSettings(app)
    await closeDialog(app)
    const notice = await app.browser.$('[data-testid="save-failure"]')
    await notice.waitForDisplayed({ timeout: 10000 }).catch(async (error) => {
      await screenshot(app, 'save-failure')
      throw error
    })
    assert.match(await notice.getText(), /Your settings could not be saved/)
    assert.match(await (await app.browser.$('[data-testid="save-failure-reason"]')).getText(), /not-a-folder/)
  })
})
