// The wire protocol between the page and the host. This file is the contract: the C++ host implements exactly these
// operations (host/bridge.cpp receives every call; the core commands go to the core's dispatcher, the others to the
// host services registered in host/host_services.cpp), and ui/host/ is the only module that speaks them.
//
// Transport: window.__kartelloBridge.call(cmd, args), which the host places into its own top-level page only,
// returns a Promise that resolves with the JSON answer as text (parsed by ui/host/, so object keys keep their order) or rejects with an Error whose message is the rejection text.
// Host-to-page events: the host calls window.__kartelloEmit(event) with one HostEvent object.

/** The wire types of core command arguments: a path is a text that names a file. */
export interface CoreArgTypes {
  text: string
  path: string
  i32: number
  u32: number
  u64: number
  /** A card's turned box: four [x, y] page pixels, clockwise from the card's top-left corner. */
  corners: CardCorners
}

/** Four [x, y] corners in page pixels (continuous: the first pixel's centre is at 0.5), clockwise from the card's top-left. */
export type CardCorners = [number, number][]

/** A card's box with the size ([width, height]) of the upright page it lies on. */
export interface CardOutline {
  corners: CardCorners
  page: [number, number]
}

/** What core commands answer: nothing, the cards cut from a page, or a card's box. */
export interface CoreAnswerTypes {
  null: null
  cards: CropData[]
  /** The turned box a card file was cut from, while the file is the one cut; null when unknown. */
  outline: CardOutline | null
}

/**
 * The commands of the native core, as the dispatcher declares them: each command's argument keys with their wire
 * types (in the order the dispatcher checks them; the first bad one names the rejection), and what it answers.
 * The arguments go to the dispatcher unchanged. A native test compares this table with `kartello-cli commands`.
 */
export const CORE_COMMANDS = {
  get_cards_2: {
    args: { path: 'path', border: 'i32', margin: 'i32', filePrefix: 'text', outPath: 'path' },
    answer: 'cards',
  },
  get_cards_precise: {
    args: { path: 'path', border: 'i32', margin: 'i32', filePrefix: 'text', outPath: 'path' },
    answer: 'cards',
  },
  cut_card: {
    args: { path: 'path', corners: 'corners', border: 'i32', margin: 'i32', outPath: 'path' },
    answer: 'null',
  },
  card_outline: { args: { path: 'path' }, answer: 'outline' },
  crop_image: {
    args: {
      inputPath: 'path',
      outputPath: 'path',
      x: 'u32',
      y: 'u32',
      width: 'u32',
      height: 'u32',
      borderSize: 'u64',
    },
    answer: 'null',
  },
  rotate_image: { args: { path: 'path', rotate: 'u64' }, answer: 'null' },
  add_border_image: { args: { path: 'path', borderSize: 'u64' }, answer: 'null' },
  show_in_folder: { args: { path: 'path' }, answer: 'null' },
  print_value: { args: { printLabel: 'text', printVal: 'u32' }, answer: 'null' },
} as const satisfies Record<string, { args: Record<string, keyof CoreArgTypes>; answer: keyof CoreAnswerTypes }>

export type CoreCommand = keyof typeof CORE_COMMANDS

type CoreDeclaration<C extends CoreCommand> = (typeof CORE_COMMANDS)[C]

/** The arguments object of a core command, e.g. CoreArgs<'rotate_image'> is { path: string; rotate: number }. */
export type CoreArgs<C extends CoreCommand> = {
  -readonly [K in keyof CoreDeclaration<C>['args']]: CoreArgTypes[CoreDeclaration<C>['args'][K] & keyof CoreArgTypes]
}

/** What a core command answers. */
export type CoreAnswer<C extends CoreCommand> = CoreAnswerTypes[CoreDeclaration<C>['answer']]

export interface CropData {
  name: string
  left: number
  top: number
  width: number
  height: number
}

/** A directory entry as fs.readDir lists it: `children` only for directories (when listed recursively). */
export interface DirEntry {
  name: string
  path: string
  children?: DirEntry[]
}

/** One library folder as the host's library listing sums it up from its file names. */
export interface LibraryFolderSummary {
  name: string
  /** The directory's modification time. */
  modifiedAtMs: number
  /** How many cards the folder's card files make. */
  cards: number
  /** The highest card number among its file names, as decimal text; null when none carries a number. */
  highest: string | null
}

/** A card file of one folder with its time and size, as the host's folder listing gives it. */
export interface CardFileInfo {
  name: string
  modifiedAtMs: number
  size: number
}

/** The library root at a glance: every entry's name, and its library folders (both in listing order). */
export interface LibrarySummary {
  entries: string[]
  folders: LibraryFolderSummary[]
}

/** A page the user chose in the file chooser, as copied into the scratch folder. */
export interface ImportedPage {
  /** The copy's name in the scratch folder ("import_3.jpg"). */
  name: string
  /** The chosen file's own name. */
  original: string
}

/** A path an operation on many paths could not handle, and why. */
export interface FileFailure {
  path: string
  error: string
}

export type CardMoveResult = { status: 'moved' } | { status: 'taken' } | { status: 'failed'; error: string }
export interface FileMetadata {
  accessedAtMs: number
  createdAtMs: number
  modifiedAtMs: number
  isDir: boolean
  isFile: boolean
  isSymlink: boolean
  size: number
  permissions: { readonly: boolean }
  fileAttributes: number
}

export type UpdaterNotice =
  | { status: 'UPDATE_AVAILABLE'; version: string; date?: string; body?: string }
  | { status: 'UPTODATE' }
  | { status: 'PENDING' }
  | { status: 'DOWNLOADED' }
  | { status: 'DONE' }
  | { status: 'ERROR'; error: string }

/**
 * Host operations: name -> [args, answer].
 * Every path-taking operation is checked against its scope by the host after normalising the path;
 * a refused call rejects with a text saying why and touches nothing.
 */
export interface HostOps {
  'app.info': [Record<string, never>, { name: string; version: string; identifier: string; description: string }]
  'os.info': [Record<string, never>, { platform: string; arch: string; version: string }]

  // Absolute paths without a trailing separator.
  'path.documentDir': [Record<string, never>, string]
  'path.configDir': [Record<string, never>, string]
  'path.tempDir': [Record<string, never>, string]

  'fs.readDir': [{ path: string; recursive?: boolean }, DirEntry[]]
  'fs.readTextFile': [{ path: string }, string]
  /** The file's bytes in standard Base64. */
  'fs.readFileBase64': [{ path: string }, string]
  /** Written to a temporary file beside the target and renamed over it. */
  'fs.writeTextFile': [{ path: string; contents: string }, null]
  'fs.createDir': [{ path: string; recursive?: boolean }, null]
  'fs.removeFile': [{ path: string }, null]
  'fs.removeDir': [{ path: string; recursive?: boolean }, null]
  'fs.rename': [{ from: string; to: string }, null]
  'fs.copyFile': [{ from: string; to: string }, null]
  'fs.exists': [{ path: string }, boolean]
  /**
   * The library root's entries and, for each directory in it (not links, not the scratch folder "tempscan"),
   * its time and what its card file names alone give: the number of cards and the highest card number.
   * Reads no card file's metadata; unchanged folders are answered from the host's cache.
   */
  'fs.listLibrary': [{ path: string }, LibrarySummary]
  /**
   * One folder's card files (extension png, jpg or tiff, sub-folders left out) with their time and size, in name
   * order; a file whose metadata cannot be read is left out.
   */
  'fs.listCardFiles': [{ path: string }, CardFileInfo[]]
  /** Whether every path can go to a Trash; false: a delete there would be for good. */
  'fs.canTrash': [{ paths: string[] }, boolean]
  /**
   * Moves files or folders to the desktop's Trash in one call. A path that cannot go there stays and is listed
   * under `failed` (never deleted instead). `batch` undoes the move through 'fs.untrash'; null when nothing moved.
   */
  'fs.trash': [{ paths: string[] }, { batch: number | null; trashed: string[]; failed: FileFailure[] }]
  /** Puts a batch back under its names; a name taken meanwhile is never replaced (that file stays in the Trash). */
  'fs.untrash': [{ batch: number }, { restored: string[]; failed: FileFailure[] }]
  /** Removes files for good (only where no Trash is possible); folders are refused. */
  'fs.removeFiles': [{ paths: string[] }, { failed: FileFailure[] }]
  /**
   * Moves cards (each the moves of its sides) without replacing any file: a card whose new name is taken stays
   * whole where it was ("taken"); one that could not move at all is "failed" with the reason.
   */
  'fs.moveCards': [{ cards: { from: string; to: string }[][] }, CardMoveResult[]]
  /** Watches the library root and its folders; changes by any program come as 'library.changed' events. */
  'library.watch': [{ path: string }, null]

  /**
   * Commits one card into a library folder, all or nothing: each side's file is written whole beside its name,
   * then named "KRT-<8 digits>-front.jpg" / "-back.jpg" under the first number from `number` on whose names are
   * all free (nothing is ever replaced). Rejects, with nothing of the card left in the folder, when a side cannot
   * be written (a full disk, say) or no card number is left.
   */
  'library.commitCard': [
    { folder: string; number: number; sides: { side: 'front' | 'back'; from: string }[] },
    { number: number; names: string[] },
  ]
  /**
   * Makes the library root's scratch folder "tempscan" a real folder: a link there is removed (what it leads to
   * stays untouched) and a folder made in its place. Answers whether a link was replaced.
   */
  'library.prepareScratch': [{ root: string }, { replacedLink: boolean }]
  /** Removes the files directly in the scratch folder, never following a link; answers how many went. */
  'library.clearScratch': [{ root: string }, number]

  // The file-metadata service.
  'metadata.metadata': [{ path: string }, FileMetadata]
  'metadata.exists': [{ path: string }, boolean]
  /** Metadata of many paths in one call (null for a path that failed), for listing large folders. */
  'metadata.batch': [{ paths: string[] }, (FileMetadata | null)[]]

  /** Opens an address with the default program; only mailto:, tel:, http(s): addresses pass. */
  'shell.open': [{ address: string }, null]

  /**
   * Starts a declared tool ('tools/scanlist' or 'tools/scanline') with arguments checked against its
   * template. Answers an id; its output arrives as 'process.stdout' / 'process.stderr' events and its end
   * as one 'process.exit' event.
   */
  'process.spawn': [{ program: string; args: string[] }, { id: number }]
  'process.kill': [{ id: number }, null]
  'process.exit': [{ code: number }, null]
  'process.relaunch': [Record<string, never>, null]

  'window.close': [Record<string, never>, null]

  /**
   * The system's file chooser for scanned pages (JPEG, PNG, TIFF; several at once). The chosen files are copied
   * into `dir`, which must be the library's scratch folder, each under a free name "import_N.ext", in the order
   * chosen; the answer lists the copies. Cancelled: an empty list. A file that cannot be imported fails the whole
   * call and leaves no copy.
   */
  'dialog.openPages': [{ dir: string }, ImportedPage[]]

  /** Answers the check's notice (UPDATE_AVAILABLE, UPTODATE or ERROR); it is also emitted as an 'updater' event. */
  'updater.check': [Record<string, never>, UpdaterNotice]
  /** Starts the installation of the last offered update; progress comes as events. Ignored with none offered. */
  'updater.install': [Record<string, never>, null]

  /** The host's HTTP client: its scope is empty, so every call is refused. */
  'http.fetch': [{ url: string }, never]
}

export type HostOpName = keyof HostOps

export type HostEvent =
  | { type: 'process.stdout'; id: number; line: string }
  | { type: 'process.stderr'; id: number; line: string }
  | { type: 'process.exit'; id: number; code: number | null; signal: number | null }
  | ({ type: 'updater' } & UpdaterNotice)
  | { type: 'updater.progress'; chunkLength: number; contentLength?: number }
  /** The library changed on disk: folders came or went (`root`), or files of the named folders changed. */
  | { type: 'library.changed'; root: boolean; folders: string[] }

/** Display reference of a file: the window loads it itself through the host's asset scheme. */
export const ASSET_PREFIX = 'asset://localhost/'
/** The largest side, in pixels, of the box a small copy of a picture may be asked for ("?thumb=WxH"). */
export const THUMBNAIL_MAX_SIDE = __FACTS__.thumbnailMaxSide
