// The records of the card library and the scanner registry, shared by every screen.

/** One side of a card: a file in a library folder (or in the scratch folder during a scan). */
export interface CardSideRecord {
  name: string
  path: string
  /** What the views display: a display reference for files on disk, inline data for freshly cut cards. */
  image: string
  /** "YYYY-MM-DD HH:mm:ss" local time. */
  modified: string
  /** Kibibytes with one decimal, without the unit. */
  size: string
  /** Degrees clockwise (0, 90, 180, 270) the file on disk is turned relative to `image`. */
  rotated: number
}

/** A card: at least one of the two sides is present. */
export interface CardRecord {
  front?: CardSideRecord
  back?: CardSideRecord
}

export interface FolderRecord {
  name: string
  time: string
  modified: string
  cards: CardRecord[]
  /**
   * Set while the folder has not been shown since the library was listed: how many cards its file names make.
   * Its `cards` are then still empty; they are read (with every file's time and size) when it is first shown.
   */
  unreadCards?: number
}

export type ScannerMode = 'flatbed' | 'autofeed'

export interface ScannerRecord {
  image: string
  id: string
  name: string
  mode: ScannerMode | string
  status: 'Online' | 'Offline'
}

export interface AppSettings {
  addBlackBorder: boolean
}
