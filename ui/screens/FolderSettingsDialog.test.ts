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
  ROOT,
  type ScreenEnv,
} from './screenTestEnv'

let fake: FakeHost
let env: ScreenEnv | undefined

beforeEach(() => {
  fake = setupHost()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  teardown(env)
  env = undefined
})

type DialogState = { open: boolean; folder: { mode: string; name: string; oldName: string; location: string } }
const dialogState = () => (env!.wrapper.vm as unknown as { folderDialog: DialogState }).folderDialog
const dialogTitle = () => document.querySelector('[role="dialog"] h2')?.textContent?.trim()
const nameField = () => document.querySelector<HTMLInputElement>('input[name="folderName"]')!

async function typeName(value: string) {
  nameField().value = value
  nameField().dispatchEvent(new Event('input'))
  await flushPromises()
}

async function openForEdit(name: string) {
  const row = byTestId('folder-row').find((r) => r.querySelector('[data-testid="folder-name"]')!.textContent === name)
  await click(row)
  await click(byTestId('folder-settings')[0])
}

/** Every host call that changes the disk. */
const diskChanges = () =>
  fake.calls.filter((c) => /^fs\.(createDir|rename|removeFile|removeDir|copyFile|writeTextFile)$/.test(c.cmd))

describe('creating a folder', () => {
  it('creates the directory, lists the folder first with no images, selects it and resets the dialog', async () => {
    addFolder(fake, 'A', ['KRT-00000001-front.jpg'], 30)
    addFolder(fake, 'B', [], 20)
    addFolder(fake, 'C', [], 10)
    env = await mountLayout(fake)
    await click(byTestId('folder-row')[2])
    await click(byTestId('new-folder')[0])
    expect(nameField().value).toBe('New Scan 4')
    // Typing goes straight into the name, replacing the suggestion.
    expect(document.activeElement).toBe(nameField())
    expect([nameField().selectionStart, nameField().selectionEnd]).toEqual([0, 'New Scan 4'.length])
    expect(dialogTitle()).toBe('Create New Folder')
    expect(document.querySelector<HTMLInputElement>('input[name="folderLocation"]')!.value).toBe(ROOT)
    await click(button('Create Folder'))
    expect(fake.isDir(`${ROOT}/New Scan 4`)).toBe(true)
    expect(text('folder-name')[0]).toBe('New Scan 4')
    expect(text('folder-count')[0]).toBe('0 cards')
    expect(env.store.selectedFolderIdx).toBe(0)
    expect(text('folder-title')).toEqual(['New Scan 4'])
    expect(byTestId('folder-dialog')).toHaveLength(0)
    expect(dialogState()).toEqual({ open: false, folder: { mode: 'create', name: '', oldName: '', location: ROOT } })
  })

  it.each([['a/b'], ['..'], ['.'], ['x\\y'], [''], ['tempscan'], ['old']])(
    'refuses %j before anything touches the disk and stays open',
    async (name) => {
      addFolder(fake, 'Old', [], 10)
      env = await mountLayout(fake)
      const before = diskChanges().length
      await click(byTestId('new-folder')[0])
      await typeName(name)
      expect(button('Create Folder')!.disabled).toBe(true)
      nameField().form!.dispatchEvent(new Event('submit'))
      await flushPromises()
      expect(diskChanges().length).toBe(before)
      expect(dialogState().open).toBe(true)
      expect(text('folder-name')).toEqual(['Old'])
    },
  )

  it('stays open with its fields when the disk refuses, and shows what was done', async () => {
    env = await mountLayout(fake)
    fake.failOn('fs.createDir', 'No space left on device')
    await click(byTestId('new-folder')[0])
    await typeName('Binder')
    await click(button('Create Folder'))
    expect(dialogState()).toMatchObject({ open: true, folder: { mode: 'create', name: 'Binder' } })
    expect(byTestId('folder-row')).toHaveLength(0)
  })

  it('discards a typed name on closing; the next opening proposes a fresh one', async () => {
    addFolder(fake, 'A', [], 10)
    env = await mountLayout(fake)
    await click(byTestId('new-folder')[0])
    await typeName('Half typed')
    await click(document.querySelector('[aria-label="Close"]')!)
    expect(dialogState()).toMatchObject({ open: false, folder: { mode: 'create', name: '', oldName: '' } })
    await click(byTestId('new-folder')[0])
    expect(nameField().value).toBe('New Scan 2')
  })
})

describe('renaming a folder', () => {
  it.each([
    ['Box 2', ['Box 2', 'Cards']],
    ['box', ['box', 'Cards']],
  ])('to %j renames the directory and the entry, and card paths follow', async (newName, names) => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg'], 5)
    addFolder(fake, 'Cards', [], 10)
    env = await mountLayout(fake)
    await openForEdit('Box')
    expect(dialogTitle()).toBe('Box')
    await typeName(newName)
    // The title follows the name field.
    expect(dialogTitle()).toBe(newName)
    await click(button('Save Changes'))
    expect(fake.isDir(`${ROOT}/${newName}`)).toBe(true)
    expect(fake.has(`${ROOT}/Box`)).toBe(false)
    expect(fake.has(`${ROOT}/${newName}/KRT-00000001-front.jpg`)).toBe(true)
    expect(text('folder-name')).toEqual(names)
    expect(env.store.folders.find((f) => f.name === newName)!.cards[0].front!.path).toBe(
      `${ROOT}/${newName}/KRT-00000001-front.jpg`,
    )
    expect(env.store.selectedFolderIdx).toBe(0)
    expect(dialogState().open).toBe(false)
  })

  it('without a change only re-sorts, selects the first folder and closes', async () => {
    addFolder(fake, 'A', [], 5)
    addFolder(fake, 'B', [], 10)
    env = await mountLayout(fake)
    await openForEdit('B')
    await click(button('Save Changes'))
    expect(fake.callsOf('fs.rename')).toEqual([])
    expect(env.store.selectedFolderIdx).toBe(0)
    expect(dialogState().open).toBe(false)
  })

  it('refuses to rename onto another directory and stays open', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg'], 5)
    env = await mountLayout(fake)
    // An empty directory made outside the application, not listed yet.
    fake.addDir(`${ROOT}/Spare`)
    await openForEdit('Box')
    await typeName('Spare')
    await click(button('Save Changes'))
    expect(fake.callsOf('fs.rename')).toEqual([])
    expect(fake.has(`${ROOT}/Box/KRT-00000001-front.jpg`)).toBe(true)
    expect(dialogState()).toMatchObject({ open: true, folder: { mode: 'edit', name: 'Spare', oldName: 'Box' } })
  })
})

describe('deleting a folder', () => {
  it.each([
    [true, 'The folder and all its images will be moved to the Trash.'],
    [false, 'This drive has no Trash: all images inside will be permanently removed.'],
  ])(
    'asks first, saying where the files go (Trash possible: %s); "Cancel" closes only the question',
    async (trash, detail) => {
      addFolder(fake, 'Box', ['KRT-00000001-front.jpg'], 5)
      env = await mountLayout(fake)
      fake.trashAvailable = trash
      await openForEdit('Box')
      await click(button('Delete Folder'))
      expect(text('confirm-dialog')[0]).toContain('Are you sure to delete this folder?')
      expect(text('confirm-dialog')[0]).toContain(detail)
      await click(button('Cancel'))
      expect(byTestId('confirm-dialog')).toHaveLength(0)
      expect(byTestId('folder-dialog')).toHaveLength(1)
      expect(fake.has(`${ROOT}/Box`)).toBe(true)
    },
  )

  it('deletes the folder the dialog was opened for, whatever name was typed, and leaves the selection', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'], 5)
    addFolder(fake, 'Other', ['KRT-00000002-front.jpg'], 10)
    env = await mountLayout(fake)
    await openForEdit('Other')
    await typeName('Box')
    await click(button('Delete Folder'))
    await click(button('Yes'))
    expect(fake.has(`${ROOT}/Other`)).toBe(false)
    expect(fake.pathsUnder(`${ROOT}/Box`)).toHaveLength(2)
    expect(text('folder-name')).toEqual(['Box'])
    expect(env.store.selectedFolderIdx).toBe(1)
    expect(byTestId('folder-dialog')).toHaveLength(0)
    expect(byTestId('confirm-dialog')).toHaveLength(0)
    expect(dialogState().folder).toMatchObject({ mode: 'create', name: '', oldName: '' })
  })

  it('moves the folder to the Trash in one call, and "Undo" brings it back with its cards', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'], 5)
    addFolder(fake, 'Other', ['KRT-00000002-front.jpg'], 10)
    env = await mountLayout(fake)
    await openForEdit('Box')
    await click(button('Delete Folder'))
    await click(button('Yes'))
    expect(fake.callsOf('fs.trash')).toEqual([{ paths: [`${ROOT}/Box`] }])
    expect(fake.callsOf('fs.removeFile')).toEqual([])
    expect(fake.has(`${ROOT}/Box`)).toBe(false)
    expect(text('folder-name')).toEqual(['Other'])
    expect(text('notice-text')).toEqual(['Folder “Box” moved to the Trash'])
    await click(byTestId('notice-action')[0])
    expect(fake.pathsUnder(`${ROOT}/Box`)).toHaveLength(2)
    expect(text('folder-name').sort()).toEqual(['Box', 'Other'])
  })

  it('keeps the folder listed and the dialog open when a file cannot be removed for good', async () => {
    addFolder(fake, 'Box', ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'], 5)
    env = await mountLayout(fake)
    fake.trashAvailable = false
    fake.failOn('fs.removeFile', 'Permission denied', (a) => String(a.path).endsWith('back.jpg'))
    await openForEdit('Box')
    await click(button('Delete Folder'))
    await click(button('Yes'))
    expect(fake.has(`${ROOT}/Box/KRT-00000001-back.jpg`)).toBe(true)
    expect(text('folder-name')).toEqual(['Box'])
    expect(dialogState().open).toBe(true)
  })
})
