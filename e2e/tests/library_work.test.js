// Working through many cards in the real window: selecting by mouse and by keyboard, deleting to the desktop's
// Trash and undoing it, moving cards to a folder where a name is taken, and a file added by another program.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Key } from 'webdriverio'
import { screenshot, startApp, waitFor, xdotool } from '../harness.js'
import { texts } from '../page.js'

// A small valid JPEG (64 px wide).
const JPEG = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5aYVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAARCABYAEADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAX/xAAUEQEAAAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCWAspoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD//2Q==',
  'base64',
)

const name = (n, side) => `KRT-${String(n).padStart(8, '0')}-${side}.jpg`

function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'kartello-work-'))
  for (const dir of ['Documents', '.config', '.local/share', '.cache', 'tmp'])
    mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  const library = join(home, 'Documents/Kartello')
  // "Box": cards 1 to 12, front and back. "Rares": a card numbered 2 of its own.
  mkdirSync(join(library, 'Box'), { recursive: true })
  mkdirSync(join(library, 'Rares'), { recursive: true })
  for (let n = 1; n <= 12; n++)
    for (const side of ['front', 'back']) writeFileSync(join(library, 'Box', name(n, side)), JPEG)
  writeFileSync(join(library, 'Rares', name(2, 'front')), 'theirs')
  return {
    home,
    library,
    trash: join(home, '.local/share/Trash'),
    env: {
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      TMPDIR: join(home, 'tmp'),
    },
  }
}

const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : [])

describe('working through many cards', () => {
  let home
  let app
  before(async () => {
    home = makeHome()
    app = await startApp({ windowManager: true, env: home.env, screen: '1920x1080x24' })
    await waitFor(
      async () =>
        app.browser.execute(
          () => document.querySelector('[data-testid="main-layout"]')?.getAttribute('data-loaded') === 'true',
        ),
      30000,
      'the library to load',
    )
    await showFolder('Box')
    await waitFor(async () => (await tiles()).length === 12, 20000, 'the cards of Box')
  })
  after(async () => {
    await app?.stop()
    rmSync(home.home, { recursive: true, force: true, maxRetries: 5 })
  })

  const tiles = () =>
    app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="card-tile"]')].map((t) => ({
        front: t.querySelector('[data-side="front"] [data-testid="side-name"]')?.textContent.trim(),
        selected: t.dataset.selected === 'true',
        fresh: t.dataset.new === 'true',
      })),
    )
  const selectedNames = async () => (await tiles()).filter((t) => t.selected).map((t) => t.front)

  async function showFolder(folder) {
    await app.browser.execute((folder) => {
      const rows = [...document.querySelectorAll('[data-testid="folder-row"]')]
      rows.find((row) => row.querySelector('[data-testid="folder-name"]').textContent.trim() === folder).click()
    }, folder)
  }

  /** Clicks tile `i` on its name (not on a control), holding `modifier` if given. */
  async function clickTile(i, modifier) {
    const tile = (await app.browser.$$('[data-testid="card-tile"]'))[i]
    const label = await tile.$('[data-side="front"] [data-testid="side-name"]')
    if (!modifier) return label.click()
    await app.browser.actions([
      app.browser.action('key').down(modifier).pause(50).pause(50).pause(50).up(modifier),
      app.browser.action('pointer').pause(50).move({ origin: label }).down().up().pause(50),
    ])
  }

  async function waitForSelected(expected, what) {
    let seen
    await waitFor(
      async () => JSON.stringify((seen = await selectedNames())) === JSON.stringify(expected),
      10000,
      what,
    ).catch((error) => {
      throw new Error(`${error.message}; selected ${JSON.stringify(seen)}`)
    })
  }

  it('selects by mouse: click, Ctrl+click and Shift+click', async () => {
    await clickTile(0)
    await clickTile(2, Key.Ctrl)
    await waitForSelected([name(1, 'front'), name(3, 'front')], 'a click and a Ctrl+click')
    await clickTile(5, Key.Shift)
    await waitForSelected(
      [3, 4, 5, 6].map((n) => name(n, 'front')),
      'a Shift+click range from the last click',
    )
    assert.deepEqual(await texts(app, 'selection-count'), ['4 selected'])
    await screenshot(app, 'library-selection')
  })

  it('selects by keyboard: Escape, Ctrl+A, arrows and Space', async () => {
    await app.browser.keys(Key.Escape)
    await waitForSelected([], 'Escape to clear')
    await app.browser.keys([Key.Ctrl, 'a'])
    await waitForSelected(
      Array.from({ length: 12 }, (_, i) => name(i + 1, 'front')),
      'Ctrl+A to select the whole folder',
    )
    await app.browser.keys(Key.Escape)
    await waitForSelected([], 'Escape to clear')
    // Without a focus, the first arrow goes to the first card; Space selects it, Shift+arrow adds the next.
    await app.browser.keys([Key.ArrowRight])
    await app.browser.keys(' ')
    await waitForSelected([name(1, 'front')], 'Space on the first card')
    await app.browser.keys([Key.Shift, Key.ArrowRight])
    await waitForSelected([name(1, 'front'), name(2, 'front')], 'Shift+arrow to extend')
  })

  it('deletes the selection to the Trash with one question, and Undo puts every file back', async () => {
    await app.browser.keys(Key.Escape)
    await clickTile(9)
    await clickTile(11, Key.Shift)
    await waitForSelected(
      [10, 11, 12].map((n) => name(n, 'front')),
      'the last three cards',
    )
    await app.browser.keys(Key.Delete)
    const dialog = await app.browser.$('[data-testid="confirm-dialog"]')
    await dialog.waitForDisplayed()
    const question = await dialog.getText()
    await screenshot(app, 'library-delete-question')
    assert.match(question, /Move these 3 cards to the Trash\?/)
    assert.match(question, /6 files will be moved to the Trash/)
    await (await app.browser.$('//button[normalize-space(.)="Yes"]')).click()
    await waitFor(async () => (await tiles()).length === 9, 10000, 'the cards to leave the view')
    for (const n of [10, 11, 12]) {
      assert.equal(existsSync(join(home.library, 'Box', name(n, 'front'))), false)
      assert.ok(filesIn(join(home.trash, 'files')).includes(name(n, 'back')), `card ${n} is in the Trash`)
    }
    assert.equal(filesIn(join(home.trash, 'info')).length, 6)
    assert.deepEqual(await texts(app, 'notice-text'), ['3 cards moved to the Trash'])

    await (await app.browser.$('[data-testid="notice-action"]')).click()
    await waitFor(async () => (await tiles()).length === 12, 10000, 'the cards to come back')
    for (const n of [10, 11, 12])
      for (const side of ['front', 'back'])
        assert.deepEqual(readFileSync(join(home.library, 'Box', name(n, side))), JPEG)
    assert.deepEqual(filesIn(join(home.trash, 'files')), [])
    assert.deepEqual(filesIn(join(home.trash, 'info')), [])
  })

  it('moves cards to a folder where a name is taken: that card takes the next number, nothing is replaced', async () => {
    await app.browser.keys(Key.Escape)
    await clickTile(1)
    await clickTile(2, Key.Shift)
    await waitForSelected([name(2, 'front'), name(3, 'front')], 'cards 2 and 3')
    await (await app.browser.$('[data-action="move-selected"]')).click()
    const target = await app.browser.$('[data-testid="move-target"]')
    await target.waitForClickable()
    await target.click()
    await waitFor(async () => (await tiles()).length === 10, 10000, 'the moved cards to leave Box')
    // The counter after start-up: Box (highest 12) gives 13, then Rares (highest 2) gives 14.
    assert.deepEqual(filesIn(join(home.library, 'Rares')), [
      name(2, 'front'),
      name(3, 'back'),
      name(3, 'front'),
      name(14, 'back'),
      name(14, 'front'),
    ])
    assert.equal(readFileSync(join(home.library, 'Rares', name(2, 'front')), 'utf8'), 'theirs')
    assert.deepEqual(readFileSync(join(home.library, 'Rares', name(14, 'back'))), JPEG)
  })

  it('shows a file copied into the open folder by another program, marked as new', async () => {
    const started = Date.now()
    writeFileSync(join(home.library, 'Box', name(40, 'front')), JPEG)
    await waitFor(async () => (await tiles()).length === 11, 10000, 'the new card to show')
    console.log(`a file added from outside showed after ${Date.now() - started} ms`)
    const added = (await tiles()).find((t) => t.front === name(40, 'front'))
    assert.ok(added?.fresh, 'the new card is marked')
    assert.deepEqual(await texts(app, 'folder-card-count'), ['11 cards · 21 files'])
  })

  it('fills the width with tiles at 1000 and 1900 px', async () => {
    // The main window is the largest visible window of the name: popups and tooltips the earlier steps opened may
    // carry it too, and may be gone by the time they would be resized.
    const mainWindow = async () => {
      const ids = (await xdotool(app.env, 'search', '--onlyvisible', '--name', '^Kartello$'))
        .split('\n')
        .filter(Boolean)
      let best = { id: '', area: -1 }
      for (const id of ids) {
        try {
          const geometry = await xdotool(app.env, 'getwindowgeometry', '--shell', id)
          const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)[1])
          const area = value('WIDTH') * value('HEIGHT')
          if (area > best.area) best = { id, area }
        } catch {
          // gone meanwhile
        }
      }
      return best.id
    }
    const columns = () =>
      app.browser.execute(() => {
        const tops = [...document.querySelectorAll('[data-testid="card-tile"]')].map(
          (t) => t.getBoundingClientRect().top,
        )
        return tops.filter((top) => top === tops[0]).length
      })
    const seen = {}
    for (const width of [1000, 1900]) {
      // Asked again until the page has the width: a request that arrives while the window is still settling its
      // own size can be overridden by it.
      await waitFor(
        async () => {
          if ((await app.browser.execute(() => window.innerWidth)) === width) return true
          try {
            await xdotool(app.env, 'windowsize', await mainWindow(), String(width), '900')
          } catch {
            // a window that went away between the search and the request: searched again on the next round
          }
          return false
        },
        30000,
        `the window at ${width} px`,
      )
      await new Promise((resolve) => setTimeout(resolve, 500))
      seen[width] = await columns()
      await screenshot(app, `library-grid-${width}`)
    }
    // 251 px of sidebar, 48 px of margins, 216 px tiles with 16 px gaps: 3 and 6 columns.
    assert.deepEqual(seen, { 1000: 3, 1900: 6 })
  })
})
