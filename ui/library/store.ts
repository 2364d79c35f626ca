// MainStore: the interface's one picture of the card library, the registered scanners, the settings and the
// running card number.
import { defineStore } from 'pinia'
import type { AppSettings, CardRecord, FolderRecord, ScannerRecord } from '../state/types'
import { timeAgoOfText } from './time'

export interface MainState {
  folders: FolderRecord[]
  selectedFolderIdx: number
  searchFolders: string
  scanners: ScannerRecord[]
  settings: AppSettings
  lastUsedScannerIdx: number
  scanLocation: string
  fileIdx: number
  /** The card finder that cuts scanned pages: the standard one or the precise one (kept in kartello.conf). */
  finder: 'standard' | 'precise'
  /** The resolution chosen per registered scanner, by its id (kept in kartello.conf); none means 300 dpi. */
  resolutions: Record<string, number>
}

const squash = (text: string) => text.toLowerCase().replace(/\s+/g, '')

/** Replaces the folder component of a card file path (its parent), whatever separator the path uses. */
export function withFolderName(path: string, folder: string): string {
  const parts = path.split(/([\\/])/)
  // parts alternate component, separator, component, ...: the file is last, its folder two before.
  if (parts.length < 3) return path
  parts[parts.length - 3] = folder
  return parts.join('')
}

/** The number of cards a folder holds, also before its cards have been read. */
export function cardCountOf(folder: FolderRecord): number {
  return folder.unreadCards ?? folder.cards.length
}

export const useMainStore = defineStore('main', {
  state: (): MainState => ({
    folders: [],
    selectedFolderIdx: 0,
    searchFolders: '',
    scanners: [],
    settings: { addBlackBorder: true },
    finder: 'precise', // a fresh account's finder (DEFAULT_FINDER)
    resolutions: {},
    lastUsedScannerIdx: 0,
    scanLocation: '',
    fileIdx: 1,
  }),

  getters: {
    /** The folders whose names contain the search text, both compared lower-cased without white space. */
    filteredFolders(state): FolderRecord[] {
      if (state.searchFolders === '') return state.folders
      const search = squash(state.searchFolders)
      return state.folders.filter((folder) => squash(folder.name).includes(search))
    },
  },

  actions: {
    addFolder(name?: string, time?: string, modified?: string, cards?: CardRecord[]) {
      if (name == null || time == null || modified == null || cards == null) return
      this.folders.push({ name, time, modified, cards })
    },

    renameFolder(oldName: string, newName: string) {
      const old = oldName.toLowerCase()
      for (const folder of this.folders) {
        if (folder.name.toLowerCase() !== old) continue
        folder.name = newName
        for (const card of folder.cards) {
          for (const side of [card.front, card.back]) {
            if (side) side.path = withFolderName(side.path, newName)
          }
        }
      }
    },

    removeFolder(name: string) {
      if (!name) return
      const lower = name.toLowerCase()
      this.folders = this.folders.filter((folder) => folder.name.toLowerCase() !== lower)
    },

    /** Newest first by the "YYYY-MM-DD HH:mm:ss" text; the sort is stable. */
    sortFolder() {
      this.folders.sort((a, b) => (a.modified < b.modified ? 1 : a.modified > b.modified ? -1 : 0))
    },

    /** Sets the selected folder's time (selection counts in the filtered list), then renews every age text. */
    refreshFolder(modified: string) {
      const selected = this.filteredFolders[this.selectedFolderIdx]
      if (selected) selected.modified = modified
      const now = Date.now()
      for (const folder of this.folders) folder.time = timeAgoOfText(folder.modified, now)
    },
  },
})

export type MainStore = ReturnType<typeof useMainStore>
