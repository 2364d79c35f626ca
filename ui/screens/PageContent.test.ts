import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { FakeHost } from '../host/fake'
import {
  addFolder,
  button,
  byTestId,
  click,
  mountLayout,
  setupHost,
  teardown,
  text,
  NOW,
  ROOT,
  type ScreenEnv,
} from './screenTestEnv'

let fake: FakeHost
let env: ScreenEnv | undefined

beforeEach(() => {
  fake = setupHost()
})
afterEach(() => {
  teardown(env)
  env = undefined
})

const BOX = `${ROOT}/Box`
const picture = (tile: number, side: 'front' | 'back') =>
  byTestId('card-tile')[tile].querySelector<HTMLImageElement>(`[data-side="${side}"] img`)
const sideButton = (tile: number, side: 'front' | 'back', action: 'turn' | 'delete') =>
  byTestId('card-tile')[tile].querySelector<HTMLButtonElement>(`[data-side="${side}"] [data-action="${action}"]`)!

describe('turning a card image', () => {
  beforeEach(async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'])
    env = await mountLayout(fake)
  })

  it.each([
    [1, 90],
    [2, 180],
    [3, 270],
    [4, 0],
  ])(
    '%i presses turn the picture to %i degrees and send one quarter turn per press, in order',
    async (presses, degrees) => {
      // The host answers late: every press is sent at once, without waiting for the one before.
      const answers: (() => void)[] = []
      fake.onCommand('rotate_image', () => new Promise<null>((resolve) => answers.push(() => resolve(null))))
      // The picture shown is the side's small copy, kept in the window.
      const shown = picture(0, 'back')!.getAttribute('src')
      expect(shown).toMatch(/^blob:/)
      for (let i = 0; i < presses; i++) sideButton(0, 'back', 'turn').click()
      expect(fake.callsOf('rotate_image')).toEqual(
        Array(presses).fill({ path: `${BOX}/KRT-00000001-back.jpg`, rotate: 90 }),
      )
      answers.forEach((answer) => answer())
      await flushPromises()
      expect(picture(0, 'back')!.dataset.rotated).toBe(String(degrees))
      expect(picture(0, 'back')!.style.transform).toBe(
        degrees ? `translate(-50%, -50%) rotate(${degrees}deg)` : 'translate(-50%, -50%)',
      )
      expect(picture(0, 'front')!.dataset.rotated).toBe('0')
      // The picture is not reloaded: it keeps its source and is only drawn turned.
      expect(picture(0, 'back')!.getAttribute('src')).toBe(shown)
    },
  )

  it('fits a sideways picture into the box by swapping its width and height', async () => {
    await click(sideButton(0, 'front', 'turn'))
    expect([picture(0, 'front')!.style.width, picture(0, 'front')!.style.height]).toEqual(['144px', '96px'])
  })

  it('keeps a turned picture when the library watch reports its file changed', async () => {
    fake.onCommand('rotate_image', () => null)
    await click(sideButton(0, 'front', 'turn'))
    fake.setMeta(`${BOX}/KRT-00000001-front.jpg`, { modifiedAtMs: NOW + 5000, size: 999 })
    fake.emit({ type: 'library.changed', root: false, folders: ['Box'] })
    await flushPromises()
    await flushPromises()
    expect(fake.callsOf('fs.listCardFiles').length).toBeGreaterThan(0)
    expect(picture(0, 'front')!.dataset.rotated).toBe('90')
  })

  it('takes a turn back on screen when the host could not turn the file', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.onCommand('rotate_image', () => {
      throw 'error : cannot write'
    })
    await click(sideButton(0, 'front', 'turn'))
    expect(picture(0, 'front')!.dataset.rotated).toBe('0')
  })
})

describe('deleting a card', () => {
  const FILES = ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg', 'KRT-00000002-front.jpg']

  it.each(['front', 'back'] as const)(
    'from the %s column moves both files to the Trash in one call, and "Undo" brings the card back',
    async (side) => {
      addFolder(fake, 'Box', FILES)
      env = await mountLayout(fake)
      await click(sideButton(0, side, 'delete'))
      expect(text('confirm-dialog')[0]).toContain('Move this card to the Trash?')
      expect(text('confirm-dialog')[0]).toContain('2 files will be moved to the Trash. You can undo this.')
      await click(button('Yes'))
      expect(fake.callsOf('fs.trash')).toEqual([
        { paths: [`${BOX}/KRT-00000001-front.jpg`, `${BOX}/KRT-00000001-back.jpg`] },
      ])
      expect(fake.callsOf('fs.removeFile')).toEqual([])
      expect(fake.pathsUnder(BOX).map((p) => p.slice(BOX.length + 1))).toEqual(['KRT-00000002-front.jpg'])
      expect(byTestId('card-tile')).toHaveLength(1)
      expect(byTestId('confirm-dialog')).toHaveLength(0)
      expect(text('notice-text')).toEqual(['1 card moved to the Trash'])

      await click(byTestId('notice-action')[0])
      await flushPromises()
      expect(fake.pathsUnder(BOX)).toHaveLength(3)
      expect(byTestId('card-tile')).toHaveLength(2)
      expect(byTestId('notice')).toHaveLength(0)
    },
  )

  it('where no Trash is possible, says the files are deleted for good and removes them', async () => {
    addFolder(fake, 'Box', FILES)
    env = await mountLayout(fake)
    fake.trashAvailable = false
    await click(sideButton(0, 'front', 'delete'))
    expect(text('confirm-dialog')[0]).toContain('Delete this card for good?')
    expect(text('confirm-dialog')[0]).toContain('This drive has no Trash: 2 files will be permanently deleted.')
    await click(button('Yes'))
    expect(fake.callsOf('fs.trash')).toEqual([])
    expect(fake.callsOf('fs.removeFiles')).toEqual([
      { paths: [`${BOX}/KRT-00000001-front.jpg`, `${BOX}/KRT-00000001-back.jpg`] },
    ])
    expect(fake.pathsUnder(BOX)).toHaveLength(1)
    expect(text('notice-text')).toEqual(['1 card deleted'])
    expect(byTestId('notice-action')).toHaveLength(0)
  })

  it('changes nothing on "No"', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg'])
    env = await mountLayout(fake)
    await click(sideButton(0, 'front', 'delete'))
    await click(button('No'))
    expect(fake.callsOf('fs.trash')).toEqual([])
    expect(byTestId('card-tile')).toHaveLength(1)
    expect(byTestId('confirm-dialog')).toHaveLength(0)
  })

  it('keeps the card listed and the question open when the Trash cannot be reached', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'])
    env = await mountLayout(fake)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.failOn('fs.trash', 'cannot reach the Trash')
    await click(sideButton(0, 'front', 'delete'))
    await click(button('Yes'))
    expect(fake.pathsUnder(BOX)).toHaveLength(2)
    expect(byTestId('card-tile')).toHaveLength(1)
    expect(byTestId('confirm-dialog')).toHaveLength(1)
  })

  it('keeps listed the side that could not go to the Trash, and says so', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'])
    env = await mountLayout(fake)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    // The Trash refuses the back (here: it is no longer where it was); the front goes.
    fake.remove(`${BOX}/KRT-00000001-back.jpg`)
    await click(sideButton(0, 'front', 'delete'))
    await click(button('Yes'))
    const cards = env.store.folders[0].cards
    expect(cards.map((c) => [c.front?.name, c.back?.name])).toEqual([[undefined, 'KRT-00000001-back.jpg']])
    expect(text('notice-text')[0]).toBe('0 cards moved to the Trash (1 files could not be deleted)')
  })

  it('deletes the card that was asked about even if the list changed meanwhile', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg', 'KRT-00000002-front.jpg'])
    env = await mountLayout(fake)
    await click(sideButton(1, 'front', 'delete'))
    env.store.folders[0].cards.shift()
    await click(button('Yes'))
    expect(fake.callsOf('fs.trash')).toEqual([{ paths: [`${BOX}/KRT-00000002-front.jpg`] }])
    expect(env.store.folders[0].cards).toEqual([])
  })

  it('shows the empty state and hides the view switch after the last card', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg'])
    env = await mountLayout(fake)
    expect(document.querySelectorAll('[data-view]')).toHaveLength(2)
    await click(sideButton(0, 'front', 'delete'))
    await click(button('Yes'))
    expect(text('empty-folder')[0]).toContain('This folder is empty')
    expect(document.querySelectorAll('[data-view]')).toHaveLength(0)
  })
})

describe('a card with only a back', () => {
  beforeEach(async () => {
    addFolder(fake, 'Box', ['KRT-00000005-back.jpg'])
    env = await mountLayout(fake)
  })

  it('shows "(No file)" in the front column, whose turn does nothing', async () => {
    expect(byTestId('card-tile')[0].querySelector('[data-side="front"] p')!.textContent).toBe('(No file)')
    await click(sideButton(0, 'front', 'turn'))
    expect(fake.callsOf('rotate_image')).toEqual([])
  })

  it('uses the back file in the list, to reveal and to delete', async () => {
    await click(document.querySelector('[data-view="list"]')!)
    expect(byTestId('card-row')[0].textContent).toContain('KRT-00000005-back.jpg')
    await click(byTestId('card-row')[0].querySelector('[data-action="reveal"]')!)
    expect(fake.callsOf('show_in_folder')).toEqual([{ path: `${BOX}/KRT-00000005-back.jpg` }])
    await click(byTestId('card-row')[0].querySelector('[data-action="delete"]')!)
    await click(button('Yes'))
    expect(fake.has(`${BOX}/KRT-00000005-back.jpg`)).toBe(false)
  })
})

describe('header and footer', () => {
  beforeEach(async () => {
    addFolder(fake, 'Binder', ['KRT-00000001-front.jpg'], 5)
    addFolder(fake, 'Box', ['KRT-00000002-front.jpg'], 10)
    env = await mountLayout(fake)
  })

  it('acts on the folder shown, which is the selected entry of the searched list', async () => {
    const input = byTestId('folder-search')[0] as HTMLInputElement
    input.value = 'box'
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new KeyboardEvent('keyup', { key: 'x' }))
    await flushPromises()
    expect(text('folder-title')).toEqual(['Box'])
    await click(byTestId('open-folder')[0])
    expect(fake.callsOf('show_in_folder')).toEqual([{ path: BOX }])
    await click(byTestId('folder-settings')[0])
    const dialog = (env!.wrapper.vm as unknown as { folderDialog: { open: boolean; folder: Record<string, string> } })
      .folderDialog
    expect(dialog.open).toBe(true)
    expect(dialog.folder).toMatchObject({ mode: 'edit', name: 'Box', oldName: 'Box' })
  })

  it('shows the list view with its columns and returns to the grid when the view is made again', async () => {
    await click(document.querySelector('[data-view="list"]')!)
    expect(byTestId('card-list')[0].textContent).toMatch(/Name\s*Size\s*Date Added/)
    expect(byTestId('card-row')[0].textContent).toMatch(
      /KRT-00000001-front\.jpg\s*0\.0 KB\s*\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/,
    )
    // Moving to another folder keeps the list; leaving for the changelog and coming back shows the grid.
    await click(byTestId('folder-row')[1])
    expect(byTestId('card-list')).toHaveLength(1)
    await env!.router.push('/changelog')
    await env!.router.push('/')
    await flushPromises()
    expect(byTestId('card-grid')).toHaveLength(1)
  })
})

describe('scanner menu', () => {
  beforeEach(async () => {
    fake.addFile(
      `${fake.configDir}/vendaro.conf`,
      JSON.stringify({
        scanners: [
          { image: '', id: 'dev:1', name: 'Flatbed One', mode: 'flatbed', status: 'Online' },
          { image: '', id: 'dev:2', name: 'Feeder Two', mode: 'autofeed', status: 'Online' },
        ],
        settings: { addBlackBorder: true },
      }),
    )
    addFolder(fake, 'Box', [])
    env = await mountLayout(fake)
  })

  it('lists the scanners with their status and ", Last Used", refreshing the status on every press', async () => {
    // No scanner is attached: each refresh marks every registered scanner "Offline".
    const markOnline = () => env!.store.scanners.forEach((s) => (s.status = 'Online'))
    env!.store.lastUsedScannerIdx = 1
    markOnline()
    await click(byTestId('scan-images')[0])
    expect(text('scanner-status')).toEqual(['Offline', 'Offline, Last Used'])
    expect(button('Add Scanner')).toBeDefined()
    markOnline()
    await click(byTestId('scan-images')[0])
    expect(byTestId('scanner-menu')).toHaveLength(0)
    expect(env!.store.scanners.map((s) => s.status)).toEqual(['Offline', 'Offline'])
  })

  it('opens the scan dialog for an offline scanner and the Add Scanner dialog from its button', async () => {
    await click(byTestId('scan-images')[0])
    await click(byTestId('scanner-entry')[1])
    const { scanDialog } = env!.wrapper.findComponent({ name: 'PageContent' }).vm as unknown as {
      scanDialog: { open: boolean; scanner: { name: string } | null }
    }
    expect(scanDialog.open).toBe(true)
    expect(scanDialog.scanner?.name).toBe('Feeder Two')
    scanDialog.open = false
    await flushPromises()
    await click(byTestId('scan-images')[0])
    await click(button('Add Scanner'))
    expect((env!.wrapper.vm as unknown as { scannerDialog: boolean }).scannerDialog).toBe(true)
  })
})

describe('large folders', () => {
  it('draws only the rows near the screen of a folder of 2,000 cards', async () => {
    const files: string[] = []
    for (let n = 1; n <= 2000; n++) {
      const id = String(n).padStart(8, '0')
      files.push(`KRT-${id}-front.jpg`, `KRT-${id}-back.jpg`)
    }
    addFolder(fake, 'Big', files)
    env = await mountLayout(fake)
    expect(text('folder-count')).toEqual(['2,000 cards'])
    const tiles = byTestId('card-tile').length
    expect(tiles).toBeGreaterThan(0)
    expect(tiles).toBeLessThan(60)
    expect(document.querySelectorAll('[data-testid="card-tile"] img').length).toBe(tiles * 2)
  })

  it('draws the rows scrolled into sight at once, then builds a screen of rows ahead a row per frame', async () => {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(globalThis, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb))
    vi.spyOn(globalThis, 'cancelAnimationFrame').mockImplementation(() => {})
    const runFrame = async () => {
      const due = frames.splice(0)
      for (const cb of due) cb(0)
      await flushPromises()
      return due.length > 0
    }
    const files: string[] = []
    for (let n = 1; n <= 600; n++) files.push(`KRT-${String(n).padStart(8, '0')}-front.jpg`)
    addFolder(fake, 'Big', files)
    env = await mountLayout(fake)
    // Rows of three cards (212 px each) drawn, by the number of each row's first card.
    const rows = () =>
      byTestId('side-name')
        .map((p) => Number(/KRT-(\d+)/.exec(p.textContent!)![1]))
        .filter((n) => n % 3 === 1)
        .map((n) => (n - 1) / 3)
    const onScreen = Math.ceil(window.innerHeight / 212)
    expect(rows()).toEqual([...Array(onScreen + 3).keys()])

    // Scrolled down by 40 rows: the rows in sight and three either side are there in the frame that scrolls.
    const grid = byTestId('card-grid')[0]
    vi.spyOn(grid, 'getBoundingClientRect').mockReturnValue({ top: -40 * 212 } as DOMRect)
    window.dispatchEvent(new Event('scroll'))
    await runFrame()
    const needed = Array.from({ length: onScreen + 6 }, (_, i) => 37 + i)
    expect(rows()).toEqual(needed)

    // Each quiet frame after it builds at most one row ahead, until a screen of rows is ready below.
    let built = needed.length
    while (await runFrame()) {
      expect(rows().length - built).toBeLessThanOrEqual(1)
      built = rows().length
    }
    expect(rows()).toEqual(Array.from({ length: 2 * onScreen + 6 }, (_, i) => 37 + i))

    // Back up by a row: the rows left below are dropped a row per frame, and a screen is built above.
    vi.spyOn(grid, 'getBoundingClientRect').mockReturnValue({ top: -39 * 212 } as DOMRect)
    window.dispatchEvent(new Event('scroll'))
    await runFrame()
    expect(rows()[0]).toBe(36)
    while (await runFrame());
    expect(rows()).toEqual(Array.from({ length: 2 * onScreen + 6 }, (_, i) => 36 - onScreen + i))

    // An unbroken scroll, a row every frame with no quiet frame between: the rows left behind go all the same.
    for (let top = 40; top < 100; top++) {
      vi.spyOn(grid, 'getBoundingClientRect').mockReturnValue({ top: -top * 212 } as DOMRect)
      window.dispatchEvent(new Event('scroll'))
      await runFrame()
      expect(rows().length).toBeLessThanOrEqual(2 * onScreen + 6)
    }
    expect(rows()).toContain(99)
  })

  it('draws the icons of the hover controls of a card once it is pointed at or focused; the controls are there before', async () => {
    addFolder(fake, 'Box', [
      'KRT-00000001-front.jpg',
      'KRT-00000001-back.jpg',
      'KRT-00000002-front.jpg',
      'KRT-00000003-front.jpg',
    ])
    env = await mountLayout(fake)
    const icons = (el: Element) => el.querySelectorAll('[data-action] svg').length
    const [first, second] = byTestId('card-tile')
    // View Large, and Rotate Image and Delete image of each side: there for the keyboard, drawn empty.
    expect([first, second].map((tile) => tile.querySelectorAll('[data-action]').length)).toEqual([5, 3])
    expect(icons(first) + icons(second)).toBe(0)
    expect(first.querySelector('[role="tooltip"]')).toBeNull()

    first.dispatchEvent(new Event('pointerenter'))
    second.querySelector<HTMLButtonElement>('[data-action="view"]')!.focus()
    await flushPromises()
    expect([icons(first), icons(second)]).toEqual([5, 3])
    expect(first.querySelectorAll('[role="tooltip"]').length).toBe(2)

    await click(document.querySelector('[data-view="list"]')!)
    // The cards pointed at in the grid stay drawn; the third is not yet.
    expect(byTestId('card-row').map(icons)).toEqual([3, 3, 0])
    const row = byTestId('card-row')[2]
    row.dispatchEvent(new Event('pointerenter'))
    await flushPromises()
    expect(icons(row)).toBe(3)
  })
})

describe('a card shown large', () => {
  it('opens from the magnifier of a tile or a list row with front beside back; a click on a picture opens nothing', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg', 'KRT-00000002-front.jpg'])
    env = await mountLayout(fake)
    const viewer = () => document.querySelector('[data-testid="card-viewer"]')
    await click(picture(0, 'front')!)
    expect(viewer()).toBeNull()

    await click(byTestId('card-tile')[0].querySelector<HTMLElement>('[data-action="view"]')!)
    const sources = () =>
      (['front', 'back'] as const).map(
        (side) => viewer()?.querySelector(`[data-testid="viewer-${side}"] img`)?.getAttribute('alt') ?? null,
      )
    expect(sources()).toEqual(['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'])
    document.activeElement!.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
    )
    await flushPromises()
    expect(viewer()).toBeNull()

    await click(document.querySelector<HTMLElement>('[aria-label="List view"]')!)
    const row = byTestId('card-row').find((r) => r.textContent!.includes('KRT-00000002-front.jpg'))!
    await click(row.querySelector<HTMLElement>('[data-action="view"]')!)
    expect(sources()).toEqual(['KRT-00000002-front.jpg', null])
  })
})

describe('working on many cards', () => {
  const tiles = () => byTestId('card-tile')
  const selected = () => tiles().map((t) => t.dataset.selected === 'true')
  const clickTile = async (i: number, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) => {
    tiles()[i].dispatchEvent(new MouseEvent('click', { bubbles: true, ...mods }))
    await flushPromises()
  }
  const key = async (k: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) => {
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods }))
    await flushPromises()
  }
  const cardFiles = (n: number) =>
    Array.from({ length: n }, (_, i) => [
      `KRT-${String(i + 1).padStart(8, '0')}-front.jpg`,
      `KRT-${String(i + 1).padStart(8, '0')}-back.jpg`,
    ]).flat()

  it('selects by mouse: click, Ctrl+click, Shift+click; the bar counts them and clears', async () => {
    addFolder(fake, 'Box', cardFiles(5))
    env = await mountLayout(fake)
    expect(byTestId('selection-bar')).toHaveLength(0)
    await clickTile(1)
    await clickTile(3, { ctrlKey: true })
    expect(selected()).toEqual([false, true, false, true, false])
    await clickTile(4, { shiftKey: true })
    expect(selected()).toEqual([false, false, false, true, true])
    expect(text('selection-count')).toEqual(['2 selected'])
    // A control on a tile acts on its own card and leaves the selection as it is.
    await click(sideButton(0, 'front', 'turn'))
    expect(text('selection-count')).toEqual(['2 selected'])
    await click(document.querySelector('[data-action="clear-selection"]')!)
    expect(byTestId('selection-bar')).toHaveLength(0)
  })

  it('selects by keyboard: Ctrl+A, Escape, arrows and Space', async () => {
    addFolder(fake, 'Box', cardFiles(7))
    env = await mountLayout(fake)
    await key('a', { ctrlKey: true })
    expect(text('selection-count')).toEqual(['7 selected'])
    await key('Escape')
    expect(byTestId('selection-bar')).toHaveLength(0)
    // Three columns: right, then down a row, lands on the fifth card.
    await key('ArrowRight')
    await key('ArrowRight')
    await key('ArrowDown')
    await key(' ')
    expect(selected()).toEqual([false, false, false, false, true, false, false])
    await key('ArrowLeft', { shiftKey: true })
    expect(selected()).toEqual([false, false, false, true, true, false, false])
  })

  it('deletes the whole selection with one question and one call, and Undo restores every card', async () => {
    addFolder(fake, 'Box', cardFiles(4))
    env = await mountLayout(fake)
    await clickTile(0)
    await clickTile(2, { shiftKey: true })
    await key('Delete')
    expect(text('confirm-dialog')[0]).toContain('Move these 3 cards to the Trash?')
    expect(text('confirm-dialog')[0]).toContain('6 files will be moved to the Trash.')
    await click(button('Yes'))
    expect(fake.callsOf('fs.trash')).toHaveLength(1)
    expect(fake.pathsUnder(BOX)).toEqual([`${BOX}/KRT-00000004-back.jpg`, `${BOX}/KRT-00000004-front.jpg`])
    expect(tiles()).toHaveLength(1)
    expect(byTestId('selection-bar')).toHaveLength(0)
    expect(text('notice-text')).toEqual(['3 cards moved to the Trash'])
    await click(byTestId('notice-action')[0])
    await flushPromises()
    expect(fake.pathsUnder(BOX)).toHaveLength(8)
    expect(tiles()).toHaveLength(4)
  })

  it('moves the selection to another folder; a card whose name is taken there takes the next number', async () => {
    addFolder(fake, 'Box', cardFiles(2))
    // "Rares" holds a card numbered 2 (from outside): the moved card 2 must not replace it.
    addFolder(fake, 'Rares', ['KRT-00000002-front.jpg'], 20)
    fake.addFile(`${ROOT}/Rares/KRT-00000002-front.jpg`, 'theirs')
    env = await mountLayout(fake)
    const next = env.store.fileIdx
    await key('a', { ctrlKey: true })
    await click(document.querySelector('[data-action="move-selected"]')!)
    const targets = byTestId('move-target')
    expect(targets.map((t) => t.textContent?.trim())).toEqual(['Rares'])
    await click(targets[0])
    const RARES = `${ROOT}/Rares`
    const num = String(next).padStart(8, '0')
    expect(fake.pathsUnder(RARES).sort()).toEqual(
      [
        `${RARES}/KRT-00000001-back.jpg`,
        `${RARES}/KRT-00000001-front.jpg`,
        `${RARES}/KRT-00000002-front.jpg`,
        `${RARES}/KRT-${num}-back.jpg`,
        `${RARES}/KRT-${num}-front.jpg`,
      ].sort(),
    )
    expect(fake.text(`${RARES}/KRT-00000002-front.jpg`)).toBe('theirs')
    expect(fake.pathsUnder(BOX)).toEqual([])
    expect(env.store.fileIdx).toBe(next + 1)
    expect(byTestId('empty-folder')).toHaveLength(1)
    expect(text('notice-text')[0]).toBe('2 cards moved to “Rares”; 1 took new numbers, their names being taken')
  })

  it('shows files added and removed by another program, and marks the new cards', async () => {
    addFolder(fake, 'Box', cardFiles(2))
    env = await mountLayout(fake)
    await flushPromises()
    const counter = env.store.fileIdx
    expect(fake.watched).toEqual([ROOT])
    fake.addFile(`${BOX}/KRT-00000009-front.jpg`)
    fake.remove(`${BOX}/KRT-00000001-back.jpg`)
    fake.emit({ type: 'library.changed', root: false, folders: ['Box'] })
    await flushPromises()
    await flushPromises()
    expect(tiles().map((t) => t.dataset.new)).toEqual(['false', 'false', 'true'])
    expect(text('folder-card-count')).toEqual(['3 cards · 4 files'])
    // The counter moves only at start: a later commit or move skips a number whose names are taken.
    expect(env.store.fileIdx).toBe(counter)
    // A folder made outside shows in the sidebar.
    fake.addDir(`${ROOT}/Outside`)
    fake.emit({ type: 'library.changed', root: true, folders: [] })
    await flushPromises()
    await flushPromises()
    expect(text('folder-name')).toContain('Outside')
  })

  it.each([
    [30, true],
    [2, false],
  ])('marks the cards a commit appends to %i cards; scrolls to them when out of sight: %s', async (n, scrolls) => {
    addFolder(fake, 'Box', cardFiles(n))
    env = await mountLayout(fake)
    const scrolled = vi.spyOn(window, 'scrollBy').mockImplementation(() => {})
    const folder = env.store.folders[0]
    // As the scan dialog's commit does: new records appended to the shown folder.
    const name = `KRT-${String(n + 1).padStart(8, '0')}-front.jpg`
    fake.addFile(`${BOX}/${name}`)
    folder.cards.push({ front: { ...folder.cards[0].front!, name, path: `${BOX}/${name}` } })
    await flushPromises()
    await new Promise((resolve) => requestAnimationFrame(resolve))
    await flushPromises()
    if (scrolls) {
      expect(scrolled).toHaveBeenCalledTimes(1)
      expect((scrolled.mock.calls[0][0] as ScrollToOptions).top).toBeGreaterThan(0)
    } else {
      expect(scrolled).not.toHaveBeenCalled()
      const marked = tiles().filter((t) => t.dataset.new === 'true')
      expect(marked.map((t) => t.querySelector('[data-testid="side-name"]')?.textContent?.trim())).toEqual([name])
    }
  })

  it('fills the width with as many tiles as fit, and the slider and Ctrl+plus/minus change their size', async () => {
    addFolder(fake, 'Box', cardFiles(2))
    env = await mountLayout(fake)
    const picture = () => tiles()[0].querySelector<HTMLElement>('[data-picture]')!.style.height
    expect(picture()).toBe('144px')
    await key('+', { ctrlKey: true })
    expect(picture()).toBe('168px')
    await key('-', { ctrlKey: true })
    await key('-', { ctrlKey: true })
    expect(picture()).toBe('120px')
    const slider = byTestId('thumbnail-size')[0] as HTMLInputElement
    slider.value = '288'
    slider.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(picture()).toBe('288px')
  })
})
