// The library on disk: the root "Kartello" in the documents folder, one directory per library folder, card
// files directly inside, and the scratch folder "tempscan". Every file access goes through the host.
import { errorText, host, type DirEntry, type FileMetadata, type LibraryFolderSummary } from '../host'
import { commitPairs, type CommitOutcome, type CommitPair, type PendingCommit, type PendingSide } from './cardCommit'
import { cardNumberFromDigits, cardNumberOf, extensionOf, isCardFileName, pairSides } from './cardFiles'
import { cardCountOf, useMainStore } from './store'
import { formatTime, sizeText, timeAgo } from './time'
import type { CardRecord, CardSideRecord, FolderRecord } from '../state/types'

export const LIBRARY_ROOT_NAME = __FACTS__.libraryRootName
export const SCRATCH_FOLDER = __FACTS__.scratchFolderName

export interface FileInfo {
  timeAgo: string
  modified: string
  size: string
}

export interface LoadedImage {
  imgData: string
  modified: string
  size: string
  entry?: DirEntry
}

export interface FolderListing {
  cards: CardRecord[]
  maxId: number
}

/**
 * A folder name must be one path component, so that an operation on a folder never reaches its parent or a
 * sub-folder: no "/", "\", and not empty, "." or "..".
 */
export function checkFolderName(name: string): void {
  if (typeof name !== 'string' || name === '' || name === '.' || name === '..' || /[\\/]/.test(name)) {
    throw new Error(`invalid folder name: "${name}"`)
  }
}

function isAbsolute(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path)
}

/** A path as given when absolute; otherwise inside the documents folder. */
export async function resolvePath(path: string): Promise<string> {
  return isAbsolute(path) ? path : `${await host().path.documentDir()}/${path}`
}

/** The absolute path of the library root, or of a folder inside it. */
export async function libraryPath(folder?: string): Promise<string> {
  const root = await resolvePath(LIBRARY_ROOT_NAME)
  if (folder === undefined) return root
  checkFolderName(folder)
  return `${root}/${folder}`
}

/** A folder's age and time texts, as its file information gives them. */
function folderInfo(modifiedAtMs: number): Pick<FileInfo, 'timeAgo' | 'modified'> {
  return { timeAgo: timeAgo(modifiedAtMs), modified: formatTime(modifiedAtMs) }
}

function fileInfoOf(meta: FileMetadata): FileInfo {
  return { timeAgo: timeAgo(meta.modifiedAtMs), modified: formatTime(meta.modifiedAtMs), size: sizeText(meta.size) }
}

export async function getFileInfo(path: string): Promise<FileInfo> {
  return fileInfoOf(await host().metadata.metadata(await resolvePath(path)))
}

/**
 * A card image for the views: a display reference (`asReference`) or the whole file inline as a data address,
 * with its time and size; the empty text on any failure.
 */
export async function loadImage(source: string | DirEntry, asReference = false): Promise<LoadedImage | ''> {
  try {
    const entry = typeof source === 'string' ? undefined : source
    const path = await resolvePath(typeof source === 'string' ? source : source.path)
    let imgData: string
    if (asReference) {
      imgData = host().convertFileSrc(path)
    } else {
      const bytes = await host().fs.readFileBase64(path)
      const ext = extensionOf(path) === 'jpg' ? 'jpeg' : extensionOf(path)
      imgData = `data:image/${ext};base64,${bytes}`
    }
    const info = await getFileInfo(path)
    const loaded: LoadedImage = { imgData, modified: info.modified, size: info.size }
    if (entry) loaded.entry = entry
    return loaded
  } catch {
    return ''
  }
}

const cardEntries = (entries: DirEntry[]) => entries.filter((entry) => !entry.children && isCardFileName(entry.name))

/** Metadata of many paths in one request; when the request fails as a whole, path by path. Null for a failed path. */
async function metadataOf(paths: string[]): Promise<(FileMetadata | null)[]> {
  if (paths.length === 0) return []
  try {
    return await host().metadata.batch(paths)
  } catch {
    // One bad path must not hide the others.
    return Promise.all(
      paths.map((path) =>
        host()
          .metadata.metadata(path)
          .catch(() => null),
      ),
    )
  }
}

function listCards(
  kept: DirEntry[],
  metas: (Pick<FileMetadata, 'modifiedAtMs' | 'size'> | null)[],
  start: number,
): FolderListing {
  let highest = start
  const sides: CardSideRecord[] = []
  kept.forEach((entry, i) => {
    // A file without metadata is not shown.
    const meta = metas[i]
    if (!meta) return
    const number = cardNumberOf(entry.name)
    if (number !== null && number > highest) highest = number
    // A side shows its time and size, not its age.
    sides.push({
      name: entry.name,
      path: entry.path,
      image: host().convertFileSrc(entry.path),
      modified: formatTime(meta.modifiedAtMs),
      size: sizeText(meta.size),
      rotated: 0,
    })
  })
  return { cards: pairSides(sides), maxId: highest + 1 }
}

/**
 * Pairs one folder's card files into cards and finds the next free card number (at least `start`).
 * Reads no image content: one metadata request for all the files, and a display reference for each.
 */
export async function getImageList(entries: DirEntry[], start: number): Promise<FolderListing> {
  console.log('called getImageList', start, Date.now(), entries.length)
  const kept = cardEntries(entries)
  const listing = listCards(kept, await metadataOf(kept.map((entry) => entry.path)), start)
  console.log('processed getImageList', start, Date.now())
  return listing
}

/** What the listing of one folder needs: its card files and their metadata (null where it cannot be read). */
interface FolderRead {
  kept: DirEntry[]
  files: (Pick<FileMetadata, 'modifiedAtMs' | 'size'> | null)[]
}

/** Adds one folder to the store and moves the card counter past its numbers. */
function addListedFolder(entry: DirEntry, read: FolderRead, info: FileInfo): void {
  const store = useMainStore()
  console.log('called getImageList', store.fileIdx, Date.now(), entry.children?.length ?? 0)
  const listing = listCards(read.kept, read.files, store.fileIdx)
  console.log('processed getImageList', store.fileIdx, Date.now())
  store.fileIdx = listing.maxId
  store.addFolder(entry.name, info.timeAgo, info.modified, listing.cards)
}

/** Adds one folder (a recursively listed directory entry) to the store and moves the card counter past it. */
export async function loadFolder(entry: DirEntry): Promise<void> {
  const kept = cardEntries(entry.children ?? [])
  const [folder, ...files] = await metadataOf([entry.path, ...kept.map((file) => file.path)])
  // Without the folder's own metadata, asking for it alone gives the host's reason.
  addListedFolder(entry, { kept, files }, folder ? fileInfoOf(folder) : await getFileInfo(entry.path))
}

// Reads of folders under way, by path: a folder chosen and shown at once is read once.
const folderReads = new Map<string, Promise<FolderRead>>()

/** A folder's card files with their time and size, in one host call. */
function readFolder(path: string): Promise<FolderRead> {
  let read = folderReads.get(path)
  if (!read) {
    read = host()
      .fs.listCardFiles(path)
      .then((files) => ({ kept: files.map((file) => ({ name: file.name, path: `${path}/${file.name}` })), files }))
      .finally(() => folderReads.delete(path))
    folderReads.set(path, read)
  }
  return read
}

/** A folder's highest card number as the host sums it up; anything but a card number counts as none. */
function highestOf(folder: LibraryFolderSummary): number {
  if (folder.highest === null) return 0
  const number = cardNumberFromDigits(folder.highest)
  if (number === null) console.warn(`${folder.name}: the highest number ${folder.highest} is no card number; ignored`)
  return number ?? 0
}

/**
 * Rebuilds the store's folders from disk, newest first. One host call sums every folder up from its file
 * names; the cards of a folder, with each file's time and size, are read when it is first shown
 * (`readFolderCards`). The counter is the same fold over the folders in listing order as one reading every file.
 */
export async function loadFolders(): Promise<void> {
  const store = useMainStore()
  store.folders = []
  const summary = await host().fs.listLibrary(await libraryPath())
  const folders: FolderRecord[] = []
  let next = store.fileIdx
  for (const folder of summary.folders) {
    next = Math.max(next, highestOf(folder)) + 1
    const info = folderInfo(folder.modifiedAtMs)
    folders.push({
      name: folder.name,
      time: info.timeAgo,
      modified: info.modified,
      cards: [],
      unreadCards: folder.cards,
    })
  }
  console.log('listed the library', summary.folders.length, Date.now())
  store.fileIdx = next
  store.folders = folders
  store.sortFolder()
  store.selectedFolderIdx = 0
}

// Folders whose cards are being read, so that one shown twice meanwhile is read once.
const reading = new WeakMap<FolderRecord, Promise<void>>()

/**
 * Reads the cards of a folder that has not been shown since the library was listed, with every file's time
 * and size; a file whose metadata cannot be read then is not shown. The counter does not move.
 */
export function readFolderCards(folder: FolderRecord): Promise<void> {
  if (folder.unreadCards === undefined) return Promise.resolve()
  let pending = reading.get(folder)
  if (!pending) {
    pending = (async () => {
      const read = await readFolder(await libraryPath(folder.name))
      // A refresh may have read it meanwhile.
      if (folder.unreadCards === undefined) return
      folder.cards = listCards(read.kept, read.files, useMainStore().fileIdx).cards
      delete folder.unreadCards
    })().finally(() => reading.delete(folder))
    reading.set(folder, pending)
  }
  return pending
}

/**
 * Re-reads one folder and reconciles the store with the root: a folder whose number of cards changed gets a
 * new record, a new folder is added, folders gone from disk are removed. Never re-sorts after reading.
 */
export async function refreshFolderFromDisk(name: string): Promise<void> {
  const store = useMainStore()
  store.sortFolder()
  const root = await libraryPath()
  const summary = await host().fs.listLibrary(root)

  const reread = async () => {
    const found = summary.folders.find((folder) => folder.name === name)
    if (!found) return
    const read = await readFolder(`${root}/${found.name}`)
    const info = folderInfo(found.modifiedAtMs)
    // The counter is not moved by a refresh.
    const listing = listCards(read.kept, read.files, store.fileIdx)
    const at = store.folders.findIndex((folder) => folder.name === name)
    if (at < 0) {
      store.addFolder(found.name, info.timeAgo, info.modified, listing.cards)
      return
    }
    const record = store.folders[at]
    if (cardCountOf(record) !== listing.cards.length) {
      store.folders[at] = { name: found.name, time: info.timeAgo, modified: info.modified, cards: listing.cards }
    } else if (record.unreadCards !== undefined) {
      // Same number of cards: the record stays as it is, now with its cards.
      record.cards = listing.cards
      delete record.unreadCards
    }
  }

  const prune = () => {
    const names = new Set(summary.entries)
    store.folders = store.folders.filter((folder) => names.has(folder.name))
  }

  await Promise.all([reread(), Promise.resolve().then(prune)])
}

/** The note in the scratch folder of the cards a commit has still to put into their folder. */
export const PENDING_COMMIT_NOTE = 'commit.json'

async function pendingCommitPath(): Promise<string> {
  return `${await libraryPath(SCRATCH_FOLDER)}/${PENDING_COMMIT_NOTE}`
}

/** Writes the commit note whole (safe write), or removes it (null). */
export async function writePendingCommit(pending: PendingCommit | null): Promise<void> {
  const path = await pendingCommitPath()
  if (pending) await host().fs.writeTextFile(path, JSON.stringify(pending))
  else if (await host().fs.exists(path)) await host().fs.removeFile(path)
}

function isPendingSide(value: unknown): value is PendingSide {
  const side = value as PendingSide
  return (
    typeof side === 'object' &&
    side !== null &&
    typeof side.name === 'string' &&
    typeof side.path === 'string' &&
    [0, 90, 180, 270].includes(side.rotated)
  )
}

/**
 * The cards of a commit cut short (a crash, a kill, a full disk, a batch left in the dialog) whose files are still
 * in the scratch folder, or null when there are none. A note that cannot be read is logged and left alone.
 */
export async function readPendingCommit(): Promise<PendingCommit | null> {
  const path = await pendingCommitPath()
  if (!(await host().fs.exists(path))) return null
  let note: PendingCommit
  try {
    note = JSON.parse(await host().fs.readTextFile(path)) as PendingCommit
    if (typeof note.folder !== 'string' || typeof note.frontOnly !== 'boolean' || !Array.isArray(note.pairs))
      throw new Error('not a commit note')
    checkFolderName(note.folder)
  } catch (error) {
    console.error(`the commit note ${path} cannot be read: ${errorText(error)}`)
    return null
  }
  const scratch = await libraryPath(SCRATCH_FOLDER)
  const pairs: PendingCommit['pairs'] = []
  for (const pair of note.pairs) {
    const sides = (['front', 'back'] as const).filter((side) => pair?.[side] !== undefined)
    // Only the scratch folder's own files, and only those still there.
    const usable = sides.every((side) => {
      const card = pair[side]
      return isPendingSide(card) && card.path === `${scratch}/${card.name}` && !/[\\/]/.test(card.name)
    })
    if (sides.length === 0 || !usable) continue
    const present = await Promise.all(sides.map((side) => host().fs.exists(pair[side]!.path)))
    if (present.every(Boolean)) pairs.push(pair)
    else console.error('a card of the commit note is no longer in the scratch folder:', JSON.stringify(pair))
  }
  if (pairs.length === 0) return null
  return { folder: note.folder, folderPath: await libraryPath(note.folder), frontOnly: note.frontOnly, pairs }
}

/**
 * Creates the library root and the scratch folder (a link there is replaced by a real folder; what it led to
 * stays untouched) and sets `scanLocation`. The scratch folder is then emptied, unless a commit was cut short:
 * its cards are answered instead, and nothing is removed until the user has chosen what becomes of them.
 */
export async function initLibrary(): Promise<PendingCommit | null> {
  const store = useMainStore()
  const root = await libraryPath()
  if (!(await host().fs.exists(root))) await host().fs.createDir(root, { recursive: true })
  if (store.scanLocation === '') store.scanLocation = root
  await host().library.prepareScratch(root)
  const pending = await readPendingCommit()
  if (pending) return pending
  await host().library.clearScratch(root)
  return null
}

/**
 * Commits the cards of a commit cut short into their folder (made again if it is gone), then reads the library
 * anew. Answers how the commit went; the cards not committed stay noted for the next try.
 */
export async function finishPendingCommit(pending: PendingCommit): Promise<CommitOutcome> {
  const store = useMainStore()
  await createFolder(pending.folder)
  const folder: FolderRecord = store.folders.find((f) => f.name === pending.folder) ?? {
    name: pending.folder,
    time: '',
    modified: '',
    cards: [],
  }
  const pairs: CommitPair[] = pending.pairs.map((pair) => ({
    front: pair.front && { ...pair.front, image: '', size: '' },
    back: pair.back && { ...pair.back, image: '', size: '' },
  }))
  const outcome = await commitPairs(
    store,
    {
      commitCard: (target, number, sides) => host().library.commitCard(target, number, sides),
      rotateImage: async (path, degrees) => {
        await host().invoke('rotate_image', { path, rotate: degrees })
      },
      getFileInfo,
      writePendingCommit,
    },
    { folder, folderPath: pending.folderPath },
    pairs,
    pending.frontOnly,
    formatTime(Date.now()),
  )
  const next = store.fileIdx
  // The folders are read anew, and the counter folded over them again from the start.
  store.fileIdx = 1
  await loadFolders()
  store.fileIdx = Math.max(store.fileIdx, next)
  return outcome
}

/** Forgets a commit cut short: its note and every file in the scratch folder go. */
export async function discardPendingCommit(): Promise<void> {
  await writePendingCommit(null)
  await host().library.clearScratch(await libraryPath())
}

/** Creates a folder's directory (and missing parents); an existing one is fine. */
export async function createFolder(name: string): Promise<void> {
  await host().fs.createDir(await libraryPath(name), { recursive: true })
}

export async function renameFolderOnDisk(oldName: string, newName: string): Promise<void> {
  await host().fs.rename(await libraryPath(oldName), await libraryPath(newName))
}

/**
 * Removes every entry directly inside a folder as a file, stopping at the first that cannot be removed;
 * with `removeDirectory`, then the directory itself.
 */
export async function clearFolder(name: string, removeDirectory = false): Promise<void> {
  const dir = await libraryPath(name)
  for (const entry of await host().fs.readDir(dir)) await host().fs.removeFile(entry.path)
  if (removeDirectory) await host().fs.removeDir(dir)
}

/** Copies one card file, replacing the destination. */
export async function copyCardFile(from: string, to: string): Promise<void> {
  await host().fs.copyFile(await resolvePath(from), await resolvePath(to))
}

export async function deleteCardFile(path: string): Promise<void> {
  await host().fs.removeFile(await resolvePath(path))
}
