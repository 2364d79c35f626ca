import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createHostApi, setHost, type HostTransport, type LibrarySummary } from '../host'
import { FAKE_DOCUMENTS, useFakeHost, type FakeHost } from '../host/fake'
import {
  clearFolder,
  copyCardFile,
  discardPendingCommit,
  finishPendingCommit,
  createFolder,
  deleteCardFile,
  getFileInfo,
  getImageList,
  initLibrary,
  loadFolders,
  loadImage,
  readFolderCards,
  refreshFolderFromDisk,
  renameFolderOnDisk,
} from './library'
import { cardCountOf, useMainStore } from './store'
import { formatTime } from './time'
import type { CardRecord } from '../state/types'

const ROOT = `${FAKE_DOCUMENTS}/Kartello`
const NOW = new Date(2024, 5, 15, 12, 0, 0).getTime()
const DAY = 24 * 3600 * 1000

let fake: FakeHost

beforeEach(() => {
  setActivePinia(createPinia())
  fake = useFakeHost()
  fake.now = () => NOW
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  setHost(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

/** Makes a folder with the given files (each 2048 bytes) at a given age. */
function folder(name: string, files: string[], ageDays = 1) {
  fake.addDir(`${ROOT}/${name}`)
  for (const file of files) fake.addFile(`${ROOT}/${name}/${file}`, 'x', { modifiedAtMs: NOW - DAY, size: 2048 })
  fake.setMeta(`${ROOT}/${name}`, { modifiedAtMs: NOW - ageDays * DAY })
}

const shape = (cards: CardRecord[]) => cards.map((c) => [c.front?.name ?? '-', c.back?.name ?? '-'])

describe('listing one folder', () => {
  it('keeps card files only, pairs them, numbers past the highest and logs its two lines', async () => {
    folder('Box', ['KRT-00000007-back.jpg', 'notes.txt', 'IMG.jpeg', 'KRT-00000007-front.jpg', 'scan_1.jpg', 'IMG.JPG'])
    fake.addFile(`${ROOT}/Box/sub/KRT-00000050-front.jpg`)
    const entries = (await fake.api.fs.readDir(ROOT, { recursive: true }))[0].children!
    const batches = fake.callsOf('metadata.batch').length

    const listing = await getImageList(entries, 3)

    // In the listing's order, which is by name as the host lists.
    expect(shape(listing.cards)).toEqual([
      ['IMG.JPG', '-'],
      ['KRT-00000007-front.jpg', 'KRT-00000007-back.jpg'],
      ['scan_1.jpg', '-'],
    ])
    expect(listing.maxId).toBe(8)
    // One metadata request for the folder, no file content read.
    expect(fake.callsOf('metadata.batch').length - batches).toBe(1)
    expect(fake.callsOf('fs.readFileBase64')).toEqual([])
    expect(listing.cards[1].front).toEqual({
      name: 'KRT-00000007-front.jpg',
      path: `${ROOT}/Box/KRT-00000007-front.jpg`,
      image: 'asset://localhost/' + encodeURIComponent(`${ROOT}/Box/KRT-00000007-front.jpg`),
      modified: formatTime(NOW - DAY),
      size: '2.0',
      rotated: 0,
    })
    const lines = vi.mocked(console.log).mock.calls
    expect(lines[0]).toEqual(['called getImageList', 3, NOW, 7])
    expect(lines[1]).toEqual(['processed getImageList', 3, NOW])
  })

  it('keeps the start number when no file carries a higher one', async () => {
    folder('Box', ['KRT-00000000-front.jpg', 'KRT-00000002-front.jpg'])
    const entries = (await fake.api.fs.readDir(ROOT, { recursive: true }))[0].children!
    expect((await getImageList(entries, 5)).maxId).toBe(6)
  })

  it('drops a file whose metadata cannot be read, also when the batch request fails as a whole', async () => {
    folder('Box', ['a-front.jpg', 'b-front.jpg'])
    const entries = [
      ...(await fake.api.fs.readDir(`${ROOT}/Box`)),
      { name: 'gone-front.jpg', path: `${ROOT}/Box/gone-front.jpg` },
    ]
    expect(shape((await getImageList(entries, 1)).cards)).toEqual([
      ['a-front.jpg', '-'],
      ['b-front.jpg', '-'],
    ])
    fake.failOn('metadata.batch', 'batch unavailable')
    expect(shape((await getImageList(entries, 1)).cards)).toEqual([
      ['a-front.jpg', '-'],
      ['b-front.jpg', '-'],
    ])
  })
})

describe('loading the library', () => {
  it('folds the card counter over the folders in listing order and sorts them newest first', async () => {
    folder('A', ['KRT-00000010-front.jpg', 'KRT-00000010-back.jpg'], 3)
    folder('B', ['scan_1.jpg'], 1)
    folder('C', ['KRT-00000005-front.jpg'], 2)
    folder('tempscan', ['KRT-00000099-front.jpg'], 0)
    fake.addFile(`${ROOT}/KRT-00000077-front.jpg`)
    const store = useMainStore()
    store.selectedFolderIdx = 2

    await loadFolders()

    expect(store.fileIdx).toBe(13)
    expect(store.selectedFolderIdx).toBe(0)
    expect(store.folders.map((f) => [f.name, f.time, cardCountOf(f)])).toEqual([
      ['B', 'a day ago', 1],
      ['C', '2 days ago', 1],
      ['A', '3 days ago', 1],
    ])
    expect(store.folders[2].modified).toBe(formatTime(NOW - 3 * DAY))
  })

  it('a phone photo or an answer with a number longer than eight digits does not move the counter', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    folder('Photos', ['1704067200000_123456.jpg', 'KRT-00000004-front.jpg'])
    folder('Old', ['KRT-00000002-front.jpg'])
    await loadFolders()
    expect(useMainStore().fileIdx).toBe(5)

    // A listing (from a stale or doctored cache) that claims a number no card can have is not believed.
    setActivePinia(createPinia())
    const bent: HostTransport = {
      call: async (cmd, args) => {
        const answer = await fake.call(cmd, args)
        if (cmd !== 'fs.listLibrary') return answer
        const summary = answer as LibrarySummary
        return { ...summary, folders: summary.folders.map((f) => ({ ...f, highest: '99999999999999999999' })) }
      },
      listen: (listener) => fake.listen(listener),
    }
    setHost(createHostApi(bent))
    await loadFolders()
    expect(useMainStore().fileIdx).toBe(3)
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/no card number; ignored/))
  })

  it("lists the library in one call and reads a folder's files only when it is shown, once", async () => {
    for (const name of ['A', 'B', 'C']) folder(name, ['x-front.jpg', 'x-back.jpg', 'notes.txt'])
    fake.addFile(`${ROOT}/B/gone-front.jpg`, 'x', { modifiedAtMs: NOW - DAY, size: 2048 })
    fake.addFile(`${ROOT}/loose.jpg`)
    await loadFolders()
    const store = useMainStore()
    expect(fake.callsOf('fs.listLibrary')).toEqual([{ path: ROOT }])
    expect([
      ...fake.callsOf('metadata.batch'),
      ...fake.callsOf('metadata.metadata'),
      ...fake.callsOf('fs.readFileBase64'),
    ]).toEqual([])
    expect(store.folders.map((f) => [f.name, cardCountOf(f), f.cards.length])).toEqual([
      ['A', 1, 0],
      ['B', 2, 0],
      ['C', 1, 0],
    ])

    // A file removed since the listing is not there when B is read.
    await fake.api.fs.removeFile(`${ROOT}/B/gone-front.jpg`)
    const b = store.folders[1]
    await Promise.all([readFolderCards(b), readFolderCards(b), refreshFolderFromDisk('B')])
    await readFolderCards(b)
    expect(fake.callsOf('fs.listCardFiles')).toEqual([{ path: `${ROOT}/B` }])
    expect(shape(b.cards)).toEqual([['x-front.jpg', 'x-back.jpg']])
    expect(b.cards[0].front).toMatchObject({ modified: formatTime(NOW - DAY), size: '2.0', rotated: 0 })
    expect([cardCountOf(b), b.unreadCards]).toEqual([1, undefined])
    expect(store.fileIdx).toBe(4)
  })

  it('a library root that cannot be listed stops the loading with the host reason', async () => {
    folder('A', ['x-front.jpg'])
    fake.failOn('fs.listLibrary', 'permission denied')
    await expect(loadFolders()).rejects.toBe('permission denied')
  })

  it('an empty root leaves no folders and the counter at 1', async () => {
    fake.addDir(ROOT)
    const store = useMainStore()
    store.addFolder('stale', 't', 'm', [])
    await loadFolders()
    expect(store.folders).toEqual([])
    expect(store.fileIdx).toBe(1)
  })

  it('prepares the root and an empty scratch folder, keeping a set location', async () => {
    const store = useMainStore()
    await initLibrary()
    expect(fake.isDir(`${ROOT}/tempscan`)).toBe(true)
    expect(store.scanLocation).toBe(ROOT)

    fake.addFile(`${ROOT}/tempscan/scan_1.jpg`)
    fake.addFile(`${ROOT}/tempscan/front0.jpg`)
    store.scanLocation = '/elsewhere'
    await initLibrary()
    expect(fake.pathsUnder(`${ROOT}/tempscan`)).toEqual([])
    expect(store.scanLocation).toBe('/elsewhere')
  })

  it('a sub-folder in the scratch folder stops the clearing at that entry', async () => {
    fake.addFile(`${ROOT}/tempscan/a.jpg`)
    fake.addDir(`${ROOT}/tempscan/sub`)
    fake.addFile(`${ROOT}/tempscan/z.jpg`)
    await expect(initLibrary()).rejects.toMatch('Is a directory')
    expect(fake.pathsUnder(`${ROOT}/tempscan`)).toEqual([`${ROOT}/tempscan/sub`, `${ROOT}/tempscan/z.jpg`])
  })
})

describe('a commit cut short', () => {
  const SCRATCH = `${ROOT}/tempscan`
  function cutShort(pairs: { front?: string; back?: string; rotated?: number }[], folderName = 'Box') {
    fake.addFile(`${SCRATCH}/scan_1.jpg`, 'page')
    const side = (name: string | undefined, rotated = 0) =>
      name === undefined ? undefined : { name, path: `${SCRATCH}/${name}`, rotated }
    for (const pair of pairs)
      for (const name of [pair.front, pair.back]) if (name) fake.addFile(`${SCRATCH}/${name}`, name)
    const note = {
      folder: folderName,
      folderPath: `${ROOT}/${folderName}`,
      frontOnly: false,
      pairs: pairs.map((p) => ({ front: side(p.front, p.rotated), back: side(p.back) })),
    }
    fake.addFile(`${SCRATCH}/commit.json`, JSON.stringify(note))
  }

  it('is not emptied away at start: its cards are answered, and finishing commits them whole', async () => {
    folder('Box', ['KRT-00000004-front.jpg', 'KRT-00000004-back.jpg'])
    cutShort([{ front: 'front1.jpg', back: 'back1.jpg', rotated: 90 }, { front: 'front2.jpg' }])
    fake.onCommand('rotate_image', (a) => fake.addFile(String(a.path), `${fake.text(String(a.path))} turned`))
    const pending = await initLibrary()
    expect(pending?.pairs).toHaveLength(2)
    expect(fake.has(`${SCRATCH}/scan_1.jpg`)).toBe(true)
    await loadFolders()
    const outcome = await finishPendingCommit(pending!)
    expect(outcome).toEqual({ committed: 2, failure: null, remaining: [] })
    expect(fake.pathsUnder(`${ROOT}/Box`)).toEqual([
      `${ROOT}/Box/KRT-00000004-back.jpg`,
      `${ROOT}/Box/KRT-00000004-front.jpg`,
      `${ROOT}/Box/KRT-00000005-back.jpg`,
      `${ROOT}/Box/KRT-00000005-front.jpg`,
      `${ROOT}/Box/KRT-00000006-front.jpg`,
    ])
    expect(fake.text(`${ROOT}/Box/KRT-00000005-front.jpg`)).toBe('front1.jpg turned')
    expect(fake.has(`${SCRATCH}/commit.json`)).toBe(false)
    const store = useMainStore()
    expect(store.fileIdx).toBe(7)
    expect(store.folders.map((f) => [f.name, cardCountOf(f)])).toEqual([['Box', 3]])
    // Nothing left to offer: the next start empties the scratch folder as usual.
    expect(await initLibrary()).toBeNull()
    expect(fake.pathsUnder(SCRATCH)).toEqual([])
  })

  it('offers only scratch files still there; a note that cannot be read is left alone and the start goes on', async () => {
    cutShort([{ front: 'front1.jpg' }, { front: 'front2.jpg' }])
    const note = JSON.parse(fake.text(`${SCRATCH}/commit.json`)!)
    note.pairs.push({ front: { name: 'passwd', path: '/etc/passwd', rotated: 0 } })
    fake.addFile(`${SCRATCH}/commit.json`, JSON.stringify(note))
    await fake.api.fs.removeFile(`${SCRATCH}/front2.jpg`)
    expect((await initLibrary())?.pairs.map((p) => p.front?.name)).toEqual(['front1.jpg'])

    fake.addFile(`${SCRATCH}/commit.json`, '{"folder": "../..", "frontOnly": false, "pairs": []}')
    expect(await initLibrary()).toBeNull()
    expect(fake.pathsUnder(SCRATCH)).toEqual([])
  })

  it('a folder gone meanwhile is made again; discarding removes the note and the scratch files', async () => {
    cutShort([{ front: 'front1.jpg', back: 'back1.jpg' }], 'Gone')
    const pending = await initLibrary()
    await loadFolders()
    await finishPendingCommit(pending!)
    expect(fake.has(`${ROOT}/Gone/KRT-00000001-front.jpg`)).toBe(true)

    cutShort([{ front: 'front3.jpg' }])
    expect(await initLibrary()).not.toBeNull()
    await discardPendingCommit()
    expect(fake.pathsUnder(SCRATCH)).toEqual([])
  })
})

describe('refreshing one folder', () => {
  async function loaded() {
    folder('Box', ['KRT-00000001-front.jpg'], 1)
    folder('Gone', [], 2)
    await loadFolders()
    const store = useMainStore()
    await readFolderCards(store.folders[0])
    store.folders[0].cards[0].front!.rotated = 90
    return store
  }

  it('gives a folder not shown yet its cards when their number did not change, keeping its times', async () => {
    folder('Box', ['KRT-00000001-front.jpg'], 1)
    folder('Other', ['KRT-00000002-front.jpg', 'KRT-00000003-front.jpg'], 2)
    await loadFolders()
    const store = useMainStore()
    const other = store.folders[1]
    fake.setMeta(`${ROOT}/Other`, { modifiedAtMs: NOW })
    await refreshFolderFromDisk('Other')
    expect(store.folders[1]).toBe(other)
    expect([other.time, other.unreadCards, shape(other.cards)]).toEqual([
      '2 days ago',
      undefined,
      [
        ['KRT-00000002-front.jpg', '-'],
        ['KRT-00000003-front.jpg', '-'],
      ],
    ])
  })

  it('drops folders deleted outside and keeps a record whose number of cards did not change', async () => {
    const store = await loaded()
    await fake.api.fs.removeDir(`${ROOT}/Gone`)
    fake.addFile(`${ROOT}/Box/KRT-00000001-front.jpg`, 'new content')
    await refreshFolderFromDisk('Box')
    expect(store.folders.map((f) => f.name)).toEqual(['Box'])
    expect(store.folders[0].cards[0].front!.rotated).toBe(90)
  })

  it('replaces a record whose number of cards changed, in place, without moving the counter', async () => {
    const store = await loaded()
    const counter = store.fileIdx
    fake.addFile(`${ROOT}/Box/KRT-00000040-front.jpg`)
    store.folders.reverse()
    await refreshFolderFromDisk('Box')
    // Sorted before reading, never after.
    expect(store.folders.map((f) => [f.name, f.cards.length])).toEqual([
      ['Box', 2],
      ['Gone', 0],
    ])
    expect(store.folders[0].cards[0].front!.rotated).toBe(0)
    expect(store.fileIdx).toBe(counter)
  })

  it('adds a folder made outside the application, matching names exactly', async () => {
    const store = await loaded()
    folder('box', ['x.jpg'])
    await refreshFolderFromDisk('box')
    expect(store.folders.map((f) => f.name)).toEqual(['Box', 'Gone', 'box'])
  })
})

describe('folder and card file operations', () => {
  it('creates, renames and clears folders inside the root', async () => {
    await createFolder('New Scan')
    await createFolder('New Scan')
    fake.addFile(`${ROOT}/New Scan/a.jpg`)
    await renameFolderOnDisk('New Scan', 'Box 2')
    expect(fake.pathsUnder(ROOT)).toEqual([`${ROOT}/Box 2`, `${ROOT}/Box 2/a.jpg`])
    await clearFolder('Box 2')
    expect(fake.isDir(`${ROOT}/Box 2`)).toBe(true)
    await clearFolder('Box 2', true)
    expect(fake.has(`${ROOT}/Box 2`)).toBe(false)
  })

  it.each(['', '.', '..', 'a/b', '../Documents', 'a\\b'])(
    'refuses the folder name %j and touches nothing',
    async (name) => {
      fake.addFile(`${ROOT}/Box/KRT-00000001-front.jpg`)
      fake.addFile(`${FAKE_DOCUMENTS}/taxes.pdf`)
      const before = fake.pathsUnder(FAKE_DOCUMENTS)
      await expect(createFolder(name)).rejects.toThrow('invalid folder name')
      await expect(clearFolder(name, true)).rejects.toThrow('invalid folder name')
      await expect(renameFolderOnDisk('Box', name)).rejects.toThrow('invalid folder name')
      await expect(renameFolderOnDisk(name, 'Box 3')).rejects.toThrow('invalid folder name')
      expect(fake.pathsUnder(FAKE_DOCUMENTS)).toEqual(before)
    },
  )

  it('copies over an existing card file and deletes one, relative paths inside the documents folder', async () => {
    fake.addFile(`${ROOT}/tempscan/front0.jpg`, 'new')
    fake.addFile(`${ROOT}/Box/KRT-00000001-front.jpg`, 'old')
    await copyCardFile(`${ROOT}/tempscan/front0.jpg`, 'Kartello/Box/KRT-00000001-front.jpg')
    expect(fake.text(`${ROOT}/Box/KRT-00000001-front.jpg`)).toBe('new')
    await deleteCardFile(`${ROOT}/tempscan/front0.jpg`)
    expect(fake.has(`${ROOT}/tempscan/front0.jpg`)).toBe(false)
  })

  it('reads file information and loads images inline or as references; failures give the empty text', async () => {
    fake.addFile(`${ROOT}/tempscan/front0.jpg`, 'abc', { modifiedAtMs: NOW - 3 * DAY, size: 512 })
    fake.addFile(`${ROOT}/tempscan/p.PNG`, 'abc', { modifiedAtMs: NOW - 3 * DAY })
    expect(await getFileInfo(`${ROOT}/tempscan/front0.jpg`)).toEqual({
      timeAgo: '3 days ago',
      modified: formatTime(NOW - 3 * DAY),
      size: '0.5',
    })
    expect(await loadImage(`${ROOT}/tempscan/front0.jpg`)).toMatchObject({
      imgData: `data:image/jpeg;base64,${btoa('abc')}`,
      size: '0.5',
    })
    expect(await loadImage(`${ROOT}/tempscan/p.PNG`)).toMatchObject({ imgData: `data:image/png;base64,${btoa('abc')}` })
    const entry = { name: 'front0.jpg', path: `${ROOT}/tempscan/front0.jpg` }
    expect(await loadImage(entry, true)).toMatchObject({
      imgData: 'asset://localhost/' + encodeURIComponent(entry.path),
      entry,
    })
    expect(await loadImage(`${ROOT}/tempscan/none.jpg`)).toBe('')
    expect(await loadImage('/etc/passwd', true)).toBe('')
  })
})
