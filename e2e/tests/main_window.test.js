// The main window in the real application: folders created, renamed and deleted from the sidebar and the folder
// dialog, cards turned and deleted in the folder view, and the search; with screenshots of each state.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { screenshot, startApp, waitFor } from '../harness.js'

// ---- files -------------------------------------------------------------------------------------------------

/** Width and height stored in a JPEG's frame header. */
function jpegSize(bytes) {
  let at = 2
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) throw new Error(`not a JPEG marker at ${at}`)
    const marker = bytes[at + 1]
    const length = bytes.readUInt16BE(at + 2)
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) }
    }
    at += 2 + length
  }
  throw new Error('no frame header')
}

/**
 * Draws a card picture in the window's own canvas: 120 by 180 px, white, with a red block in its top left
 * corner, so a quarter turn is plain to see. Answers its JPEG bytes.
 */
async function drawCard(app, colour) {
  const b64 = await app.browser.execute((colour) => {
    const canvas = document.createElement('canvas')
    canvas.width = 120
    canvas.height = 180
    const g = canvas.getContext('2d')
    g.fillStyle = colour
    g.fillRect(0, 0, 120, 180)
    g.fillStyle = '#ff0000'
    g.fillRect(0, 0, 40, 40)
    const url = canvas.toDataURL('image/jpeg', 0.95)
    return url.slice(url.indexOf(',') + 1)
  }, colour)
  return Buffer.from(b64, 'base64')
}

/** Which corners of a picture are red: a file (read through its display reference) or a page address. */
async function redCorners(app, path) {
  const address = path.startsWith('/') ? 'asset://localhost/' + encodeURIComponent(path) : path
  if (!address) return {}
  return app.browser.executeAsync((address, done) => {
    fetch(address, { cache: 'no-store' })
      .then((r) => r.blob())
      .then((blob) => createImageBitmap(blob))
      .then((bitmap) => {
        const canvas = document.createElement('canvas')
        canvas.width = bitmap.width
        canvas.height = bitmap.height
        const g = canvas.getContext('2d')
        g.drawImage(bitmap, 0, 0)
        const red = (x, y) => {
          const [r, gr, b] = g.getImageData(x, y, 1, 1).data
          return r > 200 && gr < 80 && b < 80
        }
        const w = bitmap.width - 5
        const h = bitmap.height - 5
        done({ topLeft: red(5, 5), topRight: red(w, 5), bottomRight: red(w, h), bottomLeft: red(5, h) })
      })
      .catch((e) => done({ failed: String(e) }))
  }, address)
}

// ---- the page ----------------------------------------------------------------------------------------------

const $ = (app, testId) => app.browser.$(`[data-testid="${testId}"]`)
const $$ = (app, testId) => app.browser.$$(`[data-testid="${testId}"]`)

async function texts(app, testId) {
  return app.browser.execute(
    (id) => [...document.querySelectorAll(`[data-testid="${id}"]`)].map((el) => el.textContent.trim()),
    testId,
  )
}

async function clickButton(app, label) {
  const button = await app.browser.$(`//button[normalize-space(.)="${label}"]`)
  await button.waitForClickable({ timeout: 10000 })
  await button.click()
}

/** Waits for the dialog animations to settle, so screenshots and clicks see the final state. */
const settle = () => new Promise((r) => setTimeout(r, 800))

async function dialogCount(app) {
  return app.browser.execute(() => document.querySelectorAll('[role="dialog"], [role="alertdialog"]').length)
}

async function waitDialogsClosed(app) {
  await waitFor(async () => (await dialogCount(app)) === 0, 10000, 'the dialogs to close')
}

async function reload(app) {
  await app.browser.refresh()
  await waitFor(
    async () =>
      (await app.browser.execute(() => document.querySelector('[data-testid="main-layout"]')?.dataset.loaded)) ===
      'true',
    20000,
    'the library to load',
  )
}

/** Replaces the search text by typing, as a user does (select all, erase, type). */
async function typeSearch(app, value) {
  const search = await $(app, 'folder-search')
  await search.click()
  await app.browser.keys(['Control', 'a'])
  await app.browser.keys('Backspace')
  if (value) await search.addValue(value)
}

async function typeName(app, value) {
  const field = await app.browser.$('input[name="folderName"]')
  await field.waitForDisplayed({ timeout: 10000 })
  await field.setValue(value)
}

async function selectedRow(app) {
  return app.browser.execute(() =>
    document
      .querySelector('[data-testid="folder-row"][aria-current="true"] [data-testid="folder-name"]')
      ?.textContent.trim(),
  )
}

/** Presses a side's control in the first card tile, with the pointer over the picture so the controls show. */
async function pressSide(app, side, action) {
  const column = await app.browser.$(`[data-testid="card-tile"] [data-side="${side}"]`)
  await column.moveTo()
  const control = await column.$(`[data-action="${action}"]`)
  await control.waitForClickable({ timeout: 5000 })
  await control.click()
}

describe('the main window', () => {
  let app
  let root

  before(async () => {
    app = await startApp({ windowManager: true })
    root = join(app.documents, 'Kartello')
    await waitFor(async () => existsSync(join(root, 'tempscan')), 20000, 'the library root')
  })
  after(async () => {
    await app?.stop()
  })

  it('keeps its loading placeholders when the library cannot be prepared', async () => {
    // A file where the library root should be: start-up stops and the placeholders stay.
    rmSync(root, { recursive: true, force: true })
    writeFileSync(root, 'not a folder')
    await app.browser.refresh()
    await waitFor(async () => (await $$(app, 'folder-placeholder')).length === 20, 20000, 'the placeholders')
    await settle()
    assert.equal(
      await app.browser.execute(() => document.querySelector('[data-testid="main-layout"]').dataset.loaded),
      'false',
    )
    assert.equal(
      await app.browser.execute(() => document.querySelectorAll('[data-testid="main-loading"] .grid > *').length),
      21,
    )
    await screenshot(app, 'main-loading')
    rmSync(root)
    await reload(app)
    assert.deepEqual(await texts(app, 'no-folders'), ['Start by creating a new folder'])
    await screenshot(app, 'main-empty-library')
  })

  it('creates a folder from the sidebar and selects it', async () => {
    await (await $(app, 'new-folder')).click()
    await settle()
    assert.equal(await (await app.browser.$('input[name="folderName"]')).getValue(), 'New Scan 1')
    await screenshot(app, 'dialog-create-folder')
    // The name field has the focus with its suggestion selected: typing replaces it.
    assert.equal(await app.browser.execute(() => document.activeElement?.getAttribute('name')), 'folderName')
    await app.browser.keys(['B', 'i', 'n', 'd', 'e', 'r'])
    assert.equal(await (await app.browser.$('input[name="folderName"]')).getValue(), 'Binder')
    await clickButton(app, 'Create Folder')
    await waitDialogsClosed(app)
    assert.ok(statSyncDir(join(root, 'Binder')))
    assert.equal(await selectedRow(app), 'Binder')
    assert.deepEqual(await texts(app, 'folder-title'), ['Binder'])
    await screenshot(app, 'folder-empty')
  })

  it("shows the first folder row's tooltip above the start of its name", async () => {
    const name = await app.browser.$('[data-testid="folder-row"] [data-testid="folder-name"]')
    await name.moveTo()
    const tip = await app.browser.$('.tooltip')
    await tip.waitForDisplayed({ timeout: 10000 })
    // Wait for the tooltip to settle where it is placed (it is positioned after it opens).
    let last = ''
    await waitFor(
      async () => {
        const now = JSON.stringify(
          await app.browser.execute(() => document.querySelector('.tooltip').getBoundingClientRect()),
        )
        const still = now === last
        last = now
        return still
      },
      10000,
      'the tooltip to settle',
      200,
    )
    const [nameBox, tipBox] = await app.browser.execute(() =>
      [
        document.querySelector('[data-testid="folder-row"] [data-testid="folder-name"]'),
        document.querySelector('.tooltip'),
      ].map((el) => {
        const r = el.getBoundingClientRect()
        return { left: r.left, top: r.top, bottom: r.bottom }
      }),
    )
    await screenshot(app, 'sidebar-tooltip')
    assert.ok(
      tipBox.bottom <= nameBox.top,
      `tooltip ${JSON.stringify(tipBox)} above the name ${JSON.stringify(nameBox)}`,
    )
    assert.ok(
      Math.abs(tipBox.left - nameBox.left) <= 1,
      `tooltip starts at ${tipBox.left}, the name at ${nameBox.left}`,
    )
    await app.browser.action('pointer').move({ x: 600, y: 400 }).perform()
  })

  it('renames the folder, also when only the letter case changes', async () => {
    for (const [from, to] of [
      ['Binder', 'Trade Binder'],
      ['Trade Binder', 'trade binder'],
    ]) {
      await (await $(app, 'folder-settings')).click()
      await settle()
      assert.equal(await (await app.browser.$('input[name="folderName"]')).getValue(), from)
      if (from === 'Binder') await screenshot(app, 'dialog-edit-folder')
      await typeName(app, to)
      await clickButton(app, 'Save Changes')
      await waitDialogsClosed(app)
      assert.deepEqual(readdirSync(root).sort(), [to, 'tempscan'].sort())
      assert.deepEqual(await texts(app, 'folder-name'), [to])
    }
  })

  it('turns a card image in step with its file: a quarter turn clockwise, and back after four', async () => {
    const folder = join(root, 'trade binder')
    writeFileSync(join(folder, 'KRT-00000001-front.jpg'), await drawCard(app, '#ffffff'))
    writeFileSync(join(folder, 'KRT-00000001-back.jpg'), await drawCard(app, '#dddddd'))
    writeFileSync(join(folder, 'KRT-00000002-front.jpg'), await drawCard(app, '#ffffff'))
    // Selecting the folder re-reads it from disk.
    await (await $$(app, 'folder-row'))[0].click()
    await waitFor(async () => (await $$(app, 'card-tile')).length === 2, 10000, 'the cards')
    await waitFor(
      async () =>
        app.browser.execute(() =>
          [...document.querySelectorAll('[data-testid="card-tile"] [data-picture]')].every((box) => {
            const img = box.querySelector('img')
            return img && img.complete && img.naturalWidth > 0
          }),
        ),
      10000,
      'the pictures',
    )
    // Pictures are decoded off the main thread: wait for them to be drawn before the screenshot.
    await app.browser.executeAsync((done) =>
      Promise.all([...document.querySelectorAll('[data-testid="card-tile"] img')].map((img) => img.decode())).then(() =>
        requestAnimationFrame(() => requestAnimationFrame(() => done())),
      ),
    )
    await screenshot(app, 'folder-grid')
    // A file name too long for its column stays on one line, cut with an ellipsis, with the whole name as its tooltip.
    const name = await app.browser.execute(() => {
      const p = document.querySelector('[data-testid="card-tile"] [data-side="front"] [data-testid="side-name"]')
      const style = getComputedStyle(p)
      return {
        lines: Math.round(p.getBoundingClientRect().height / parseFloat(style.lineHeight)),
        cut: p.scrollWidth > p.clientWidth,
        overflow: style.textOverflow,
        title: p.title,
      }
    })
    assert.deepEqual(name, { lines: 1, cut: true, overflow: 'ellipsis', title: 'KRT-00000001-front.jpg' })
    const front = join(folder, 'KRT-00000001-front.jpg')
    const shown = () =>
      app.browser.execute(
        () => document.querySelector('[data-testid="card-tile"] [data-side="front"] img').dataset.rotated,
      )
    const shownCorners = () =>
      app.browser
        .execute(() => document.querySelector('[data-testid="card-tile"] [data-side="front"] img')?.src ?? '')
        .then((src) => redCorners(app, src))

    await pressSide(app, 'front', 'turn')
    await waitFor(async () => jpegSize(readFileSync(front)).width === 180, 10000, 'the file to turn')
    assert.deepEqual(jpegSize(readFileSync(front)), { width: 180, height: 120 })
    assert.deepEqual(await redCorners(app, front), {
      topLeft: false,
      topRight: true,
      bottomRight: false,
      bottomLeft: false,
    })
    assert.equal(await shown(), '90')
    await screenshot(app, 'folder-grid-turned')
    // Drawn again (list view and back), the picture is still the one first loaded, turned on screen only.
    await (await app.browser.$('[data-view="list"]')).click()
    await (await app.browser.$('[data-view="grid"]')).click()
    await waitFor(async () => (await shownCorners()).topLeft !== undefined, 10000, 'the picture')
    assert.deepEqual(await shownCorners(), { topLeft: true, topRight: false, bottomRight: false, bottomLeft: false })
    assert.equal(await shown(), '90')

    for (let i = 0; i < 3; i++) await pressSide(app, 'front', 'turn')
    assert.equal(await shown(), '0')
    // Three more quarter turns: wait until the file is upright with its red corner back at the top left.
    await waitFor(
      async () => {
        const size = jpegSize(readFileSync(front))
        if (size.width !== 120) return false
        const corners = await redCorners(app, front)
        return corners.topLeft && !corners.topRight && !corners.bottomRight
      },
      15000,
      'the file to come back upright',
    )
    assert.deepEqual(await redCorners(app, front), {
      topLeft: true,
      topRight: false,
      bottomRight: false,
      bottomLeft: false,
    })
  })

  it('shows the list view', async () => {
    await (await app.browser.$('[data-view="list"]')).click()
    await waitFor(async () => (await $$(app, 'card-row')).length === 2, 5000, 'the list rows')
    const rows = await texts(app, 'card-row')
    assert.match(rows[0], /^KRT-00000001-front\.jpg\s*\d+\.\d KB\s*\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/)
    await screenshot(app, 'folder-list')
    await (await app.browser.$('[data-view="grid"]')).click()
  })

  it('deletes a card with both its files after confirmation', async () => {
    const folder = join(root, 'trade binder')
    await pressSide(app, 'back', 'delete')
    await settle()
    await screenshot(app, 'dialog-delete-card')
    await clickButton(app, 'Yes')
    await waitDialogsClosed(app)
    await waitFor(async () => (await $$(app, 'card-tile')).length === 1, 5000, 'the card to go')
    assert.deepEqual(readdirSync(folder), ['KRT-00000002-front.jpg'])
  })

  it('opens the scanner menu and the settings dialogs', async () => {
    await (await $(app, 'scan-images')).click()
    await (await $(app, 'scanner-menu')).waitForDisplayed({ timeout: 5000 })
    await screenshot(app, 'scanner-menu')
    await clickButton(app, 'Add Scanner')
    await settle()
    assert.equal(await dialogCount(app), 1)
    await screenshot(app, 'dialog-add-scanner')
    await app.browser.keys('Escape')
    await waitDialogsClosed(app)
    await (await $(app, 'app-menu')).click()
    await (await $(app, 'app-menu-list')).waitForDisplayed({ timeout: 5000 })
    await screenshot(app, 'app-menu')
    await (await app.browser.$('//*[@role="menuitem" and normalize-space(.)="Open Settings"]')).click()
    await settle()
    assert.equal(await dialogCount(app), 1)
    await screenshot(app, 'dialog-settings')
    await app.browser.keys('Escape')
    await waitDialogsClosed(app)
  })

  it('searches the folders', async () => {
    mkdirSync(join(root, 'Sealed Boxes'))
    mkdirSync(join(root, 'New Scan 7'))
    await reload(app)
    assert.equal((await texts(app, 'folder-name')).length, 3)
    await typeSearch(app, 'new  SCAN')
    await waitFor(async () => (await texts(app, 'folder-name')).length === 1, 5000, 'the search')
    assert.deepEqual(await texts(app, 'folder-name'), ['New Scan 7'])
    assert.deepEqual(await texts(app, 'folder-title'), ['New Scan 7'])
    await typeSearch(app, 'nothing like it')
    await waitFor(async () => (await texts(app, 'no-results')).length === 1, 5000, 'no results')
    assert.deepEqual(await texts(app, 'page-content'), [])
    await screenshot(app, 'search-no-results')
    await typeSearch(app, 'b')
    await waitFor(async () => (await texts(app, 'folder-name')).length === 2, 5000, 'the search')
    assert.deepEqual((await texts(app, 'folder-name')).sort(), ['Sealed Boxes', 'trade binder'])
    await typeSearch(app, ' ')
    await waitFor(async () => (await texts(app, 'folder-name')).length === 3, 5000, 'every folder')
  })

  it('shows another path from its top and restores the position on going back', async () => {
    const folder = join(root, 'Sealed Boxes')
    const picture = await drawCard(app, '#eeeeee')
    for (let n = 1; n <= 60; n++)
      writeFileSync(join(folder, `KRT-${String(100 + n).padStart(8, '0')}-front.jpg`), picture)
    await typeSearch(app, '')
    await (await app.browser.$('//*[@data-testid="folder-name" and normalize-space(.)="Sealed Boxes"]')).click()
    await waitFor(async () => (await texts(app, 'folder-count')).includes('60 cards'), 10000, 'the cards')
    await app.browser.execute(() => window.scrollTo(0, 1500))
    await waitFor(async () => (await app.browser.execute(() => window.scrollY)) === 1500, 5000, 'the scroll')
    await (await $(app, 'app-menu')).click()
    await (await app.browser.$('//*[@role="menuitem" and normalize-space(.)="View Changelog"]')).click()
    await waitFor(async () => (await app.browser.getUrl()).endsWith('/changelog'), 5000, 'the changelog')
    assert.equal(await app.browser.execute(() => window.scrollY), 0)
    await app.browser.back()
    await waitFor(
      async () => (await app.browser.execute(() => window.scrollY)) === 1500,
      5000,
      'the position to come back',
    )
    assert.deepEqual(await texts(app, 'folder-title'), ['Sealed Boxes'])
  })

  it('deletes a folder with its images after confirmation', async () => {
    await (await app.browser.$('//*[@data-testid="folder-name" and normalize-space(.)="trade binder"]')).click()
    await waitFor(async () => (await texts(app, 'folder-title'))[0] === 'trade binder', 5000, 'the folder to show')
    await (await $(app, 'folder-settings')).click()
    await settle()
    await clickButton(app, 'Delete Folder')
    await settle()
    await screenshot(app, 'dialog-delete-folder')
    await clickButton(app, 'Yes')
    await waitDialogsClosed(app)
    assert.equal(existsSync(join(root, 'trade binder')), false)
    assert.deepEqual((await texts(app, 'folder-name')).sort(), ['New Scan 7', 'Sealed Boxes'])
  })
})

function statSyncDir(path) {
  return existsSync(path) && readdirSync(path) !== null
}
