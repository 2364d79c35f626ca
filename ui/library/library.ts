// The library on disk: the root "Kartello" in the documents folder, one directory per library folder, card
// files directly inside, and the scratch folder "tempscan". Every file access goes through the host.
import { host, type DirEntry, type FileMetadata } from '../host'
import { cardNumberOf, extensionOf, isCardFileName, pairSides } from './cardFiles'
import { useMainStore } from './store'
import { formatTime, sizeText, timeAgo } from './time'
import type { CardRecord, CardSideRecord } from './types'

export const LIBRARY_ROOT_NAME = 'Kartello'
export const SCRATCH_FOLDER = 'tempscan'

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
    return Promise.all(paths.map((path) => host().metadata.metadata(path).catch(() => null)))
  }
}

function listCards(kept: DirEntry[], metas: (FileMetadata | null)[], start: number): FolderListing {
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

/** What the listing of one folder needs: its own metadata, its card files and theirs. */
interface FolderRead {
  folder: FileMetadata | null
  kept: DirEntry[]
  files: (FileMetadata | null)[]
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

// Without the folder's own metadata, asking for it alone gives the host's reason.
async function infoOf(entry: DirEntry, read: FolderRead): Promise<FileInfo> {
  return read.folder ? fileInfoOf(read.folder) : getFileInfo(entry.path)
}

/** Adds one folder (a recursively listed directory entry) to the store and moves the card counter past it. */
export async function loadFolder(entry: DirEntry): Promise<void> {
  const kept = cardEntries(entry.children ?? [])
  const [folder, ...files] = await metadataOf([entry.path, ...kept.map((file) => file.path)])
  const read = { folder, kept, files }
  addListedFolder(entry, read, await infoOf(entry, read))
}

/** Runs `work` over the items with at most `limit` at a time; answers one promise per item, in item order. */
function limited<T, R>(items: T[], limit: number, work: (item: T) => Promise<R>): Promise<R>[] {
  let running = 0
  const waiting: (() => void)[] = []
  return items.map(async (item) => {
    if (running >= limit) await new Promise<void>((resolve) => waiting.push(resolve))
    running++
    try {
      return await work(item)
    } finally {
      running--
      waiting.shift()?.()
    }
  })
}

// How many folders are read at once while loading the library: the host answers on parallel workers.
const FOLDERS_READ_AT_ONCE = 32

interface RootFolder {
  entry: DirEntry
  meta: FileMetadata
}

interface RootListing {
  /** Everything directly in the root. */
  entries: DirEntry[]
  /** Its library folders: directories (not links to them), except the scratch folder. */
  folders: RootFolder[]
}

/**
 * Lists the root and tells its folders apart by their metadata. Each folder's own content is listed apart
 * (`readFolder`), so that many folders are read at once instead of the whole tree in one answer.
 */
async function listRoot(): Promise<RootListing> {
  const entries = await host().fs.readDir(await libraryPath())
  const metas = await metadataOf(entries.map((entry) => entry.path))
  const folders: RootFolder[] = []
  entries.forEach((entry, i) => {
    const meta = metas[i]
    if (!meta) console.error(`cannot read the metadata of ${entry.path}; it is left out of the library`)
    if (meta?.isDir && !meta.isSymlink && entry.name !== SCRATCH_FOLDER) folders.push({ entry, meta })
  })
  return { entries, folders }
}

/** A root folder's entries (recursively, as a directory entry carries them) with its card files' metadata. */
async function readFolder({ entry, meta }: RootFolder): Promise<{ entry: DirEntry; read: FolderRead }> {
  const children = await host().fs.readDir(entry.path, { recursive: true })
  const kept = cardEntries(children)
  return { entry: { ...entry, children }, read: { folder: meta, kept, files: await metadataOf(kept.map((file) => file.path)) } }
}

/** Rebuilds the store's folders from disk, newest first, one folder after another. */
export async function loadFolders(): Promise<void> {
  const store = useMainStore()
  store.folders = []
  const { folders } = await listRoot()
  // Folders are read ahead, several at a time, but added one after another in listing order, since each
  // one's numbers start from the counter left by the previous one.
  const reads = limited(folders, FOLDERS_READ_AT_ONCE, readFolder)
  reads.forEach((read) => read.catch(() => {}))
  for (const pending of reads) {
    const { entry, read } = await pending
    addListedFolder(entry, read, await infoOf(entry, read))
  }
  store.sortFolder()
  store.selectedFolderIdx = 0
}

/**
 * Re-reads one folder and reconciles the store with the root: a folder whose number of cards changed gets a
 * new record, a new folder is added, folders gone from disk are removed. Never re-sorts after reading.
 */
export async function refreshFolderFromDisk(name: string): Promise<void> {
  const store = useMainStore()
  store.sortFolder()
  const { entries, folders } = await listRoot()

  const reread = async () => {
    const found = folders.find((folder) => folder.entry.name === name)
    if (!found) return
    const { entry, read } = await readFolder(found)
    const info = await infoOf(entry, read)
    // The counter is not moved by a refresh.
    const listing = listCards(read.kept, read.files, store.fileIdx)
    const at = store.folders.findIndex((folder) => folder.name === name)
    if (at < 0) {
      store.addFolder(entry.name, info.timeAgo, info.modified, listing.cards)
    } else if (store.folders[at].cards.length !== listing.cards.length) {
      store.folders[at] = { name: entry.name, time: info.timeAgo, modified: info.modified, cards: listing.cards }
    }
  }

  const prune = () => {
    const names = new Set(entries.map((entry) => entry.name))
    store.folders = store.folders.filter((folder) => names.has(folder.name))
  }

  await Promise.all([reread(), Promise.resolve().then(prune)])
}

/** Creates the library root and the scratch folder, sets `scanLocation`, and empties the scratch folder. */
export async function initLibrary(): Promise<void> {
  const store = useMainStore()
  const root = await libraryPath()
  if (!(await host().fs.exists(root))) await host().fs.createDir(root, { recursive: true })
  if (store.scanLocation === '') store.scanLocation = root
  if (await host().fs.exists(await libraryPath(SCRATCH_FOLDER))) await clearFolder(SCRATCH_FOLDER)
  else await createFolder(SCRATCH_FOLDER)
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
