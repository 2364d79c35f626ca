import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { FakeHost } from '../host/fake'
import {
  addFolder,
  byTestId,
  click,
  mountLayout,
  setupHost,
  teardown,
  text,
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

async function typeSearch(value: string, key = 'a') {
  const input = byTestId('folder-search')[0] as HTMLInputElement
  input.value = value
  input.dispatchEvent(new Event('input'))
  input.dispatchEvent(new KeyboardEvent('keyup', { key }))
  await flushPromises()
}

describe('start-up', () => {
  it('shows the placeholders until settings and library are loaded, then the folders newest first', async () => {
    addFolder(fake, 'Old', ['KRT-00000001-front.jpg'], 60)
    addFolder(fake, 'Recent', ['KRT-00000002-front.jpg', 'KRT-00000002-back.jpg', 'KRT-00000003-front.jpg'], 5)
    // Hold the settings file's read: the layout must still be loading.
    let release!: () => void
    const held = new Promise<void>((resolve) => (release = resolve))
    const call = fake.call.bind(fake)
    fake.call = async (cmd, args) => {
      if (cmd === 'fs.exists') await held
      return call(cmd, args)
    }
    env = await mountLayout(fake)
    expect(byTestId('folder-placeholder')).toHaveLength(20)
    expect(byTestId('main-loading')[0].querySelectorAll('.grid > .shimmer')).toHaveLength(21)
    expect(byTestId('folder-search')).toHaveLength(0)

    release()
    await flushPromises()
    expect(byTestId('folder-placeholder')).toHaveLength(0)
    expect(text('folder-name')).toEqual(['Recent', 'Old'])
    expect(text('folder-count')).toEqual(['2 cards', '1 card'])
    expect(text('folder-title')).toEqual(['Recent'])
    expect(fake.isDir(`${ROOT}/tempscan`)).toBe(true)
  })

  it('stays on the placeholders when the library cannot be listed', async () => {
    fake.failOn('fs.listLibrary', 'Permission denied')
    const errors: unknown[] = []
    const original = console.error
    console.error = (...args: unknown[]) => errors.push(args.join(' '))
    try {
      env = await mountLayout(fake)
    } finally {
      console.error = original
    }
    expect(byTestId('folder-placeholder')).toHaveLength(20)
    expect(byTestId('main-layout')[0].dataset.loaded).toBe('false')
    expect(String(errors[0])).toContain('Permission denied')
  })

  it('shows the empty-library state with an empty Documents folder', async () => {
    env = await mountLayout(fake)
    expect(text('no-folders')).toEqual(['Start by creating a new folder'])
    expect(byTestId('page-content')).toHaveLength(0)
  })
})

describe('search', () => {
  beforeEach(async () => {
    addFolder(fake, 'New Scan 2', [], 5)
    addFolder(fake, 'Trades', [], 10)
    addFolder(fake, 'NewScan', [], 20)
    env = await mountLayout(fake)
  })

  it('lists the matching folders, ignoring case and white space, and selects the first', async () => {
    await click(byTestId('folder-row')[2])
    expect(env!.store.selectedFolderIdx).toBe(2)
    await typeSearch('nEw  sCAN')
    expect(text('folder-name')).toEqual(['New Scan 2', 'NewScan'])
    expect(env!.store.selectedFolderIdx).toBe(0)
    expect(text('folder-title')).toEqual(['New Scan 2'])
  })

  it('shows "No results found" and a blank main area, and the selection again once cleared', async () => {
    await click(byTestId('folder-row')[1])
    await typeSearch('zzz')
    expect(text('no-results')).toEqual(['No results found'])
    expect(byTestId('page-content')).toHaveLength(0)
    // Clearing by hand, without a key release, keeps the index: the folder at it shows again.
    env!.store.searchFolders = ''
    env!.store.selectedFolderIdx = 1
    await flushPromises()
    expect(text('folder-title')).toEqual(['Trades'])
  })

  it('selects the first folder on a key release that does not change the text', async () => {
    await click(byTestId('folder-row')[1])
    await typeSearch('', 'ArrowDown')
    expect(env!.store.selectedFolderIdx).toBe(0)
  })
})

describe('folders', () => {
  it('proposes "New Scan" and the number of all folders plus one, whatever the search shows', async () => {
    addFolder(fake, 'New Scan 1', [], 5)
    addFolder(fake, 'Scans', [], 10)
    env = await mountLayout(fake)
    await typeSearch('Scans')
    await click(byTestId('new-folder')[0])
    const name = document.querySelector<HTMLInputElement>('input[name="folderName"]')!
    expect(name.value).toBe('New Scan 3')
    expect(document.querySelector('[role="dialog"] h2')?.textContent?.trim()).toBe('Create New Folder')
  })

  it('selects a clicked folder and re-reads it from disk in the background, keeping the current page', async () => {
    addFolder(fake, 'A', [], 5)
    addFolder(fake, 'B', [], 10)
    env = await mountLayout(fake, '/changelog')
    // A card added from outside shows once the folder is re-read.
    fake.addFile(`${ROOT}/B/KRT-00000009-front.jpg`, 'x')
    await click(byTestId('folder-row')[1])
    expect(env.store.selectedFolderIdx).toBe(1)
    expect(env.router.currentRoute.value.path).toBe('/changelog')
    expect(byTestId('page-content')).toHaveLength(0)
    expect(byTestId('folder-row')[1].getAttribute('aria-current')).toBe('true')
    expect(text('folder-count')).toEqual(['0 cards', '1 card'])
    await env.router.push('/')
    await flushPromises()
    expect(text('folder-title')).toEqual(['B'])
  })
})

describe('paths', () => {
  it.each([
    ['/help', '/help/getting-started'],
    ['/changelog', '/changelog'],
    ['/nowhere', '/'],
  ])('%s ends on %s', async (from, to) => {
    env = await mountLayout(fake, from)
    expect(env.router.currentRoute.value.path).toBe(to)
  })
})

describe('menu', () => {
  type Shared = {
    settingsDialog: { open: boolean }
    helpDialog: boolean
    updatesDialog: { open: boolean; isNewVersion: boolean; manifestValue: unknown }
  }
  const shared = (e: ScreenEnv): Shared => {
    const layout = e.wrapper.vm as unknown as { settingsDialog: { open: boolean } }
    const sidebar = e.wrapper.findComponent({ name: 'PageSidebar' }).vm as unknown as Omit<Shared, 'settingsDialog'>
    return {
      settingsDialog: layout.settingsDialog,
      helpDialog: sidebar.helpDialog,
      updatesDialog: sidebar.updatesDialog,
    }
  }

  async function choose(label: string) {
    await click(byTestId('app-menu')[0])
    const entry = [...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent?.trim() === label)
    expect(entry, label).toBeDefined()
    entry!.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }))
    ;(entry as HTMLElement).click()
    await flushPromises()
  }

  it('lists the six entries in order', async () => {
    env = await mountLayout(fake)
    await click(byTestId('app-menu')[0])
    expect([...document.querySelectorAll('[role="menuitem"]')].map((el) => el.textContent?.trim())).toEqual([
      'Open Settings',
      'Check for Updates...',
      'View Changelog',
      'Get Help',
      'Terms & Policies',
      'Quit App',
    ])
  })

  it.each<[string, (e: ScreenEnv) => void]>([
    ['Open Settings', (e) => expect(shared(e).settingsDialog.open).toBe(true)],
    ['Get Help', (e) => expect(shared(e).helpDialog).toBe(true)],
    ['View Changelog', (e) => expect(e.router.currentRoute.value.path).toBe('/changelog')],
    ['Terms & Policies', (e) => expect(e.fake.callsOf('shell.open')).toEqual([{ address: '/user-terms-of-service' }])],
    ['Quit App', (e) => expect(e.fake.lifecycle).toEqual(['close'])],
  ])('%s', async (label, check) => {
    env = await mountLayout(fake)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await choose(label)
    check(env)
    expect(document.querySelectorAll('[role="menuitem"]')).toHaveLength(0)
  })

  it.each([
    [{ status: 'UPDATE_AVAILABLE', version: '1.1.0', date: '2025-01-01', body: 'notes' } as const, true, true, '1.1.0'],
    [{ status: 'UPTODATE' } as const, true, false, undefined],
    [{ status: 'ERROR', error: 'offline' } as const, false, false, undefined],
  ])('a manual check answered %j opens the dialog: %s', async (notice, opens, isNew, version) => {
    fake.updaterNotice = notice
    env = await mountLayout(fake)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await choose('Check for Updates...')
    const dialog = shared(env).updatesDialog
    expect(dialog.open).toBe(opens)
    expect(dialog.isNewVersion).toBe(isNew)
    expect((dialog.manifestValue as { version?: string } | null)?.version).toBe(version)
  })
})
