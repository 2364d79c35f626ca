// Rules of the folder list and the folder dialog that do not depend on the screen.
import { SCRATCH_FOLDER } from '../library/library'

/** The name proposed for a new folder: every folder of the library counts, whatever the search shows. */
export function proposedFolderName(folderCount: number): string {
  return `New Scan ${folderCount + 1}`
}

export type FolderNameProblem = 'empty' | 'not-one-component' | 'reserved' | 'listed'

/**
 * Why `name` cannot become a folder's name, or null when it can. A folder name is one path component inside the
 * library root, so that no folder operation reaches outside its own directory. `listed` holds the names of the
 * library's folders; `keep` is the name of the folder being renamed (it may keep its own name, or change case).
 */
export function folderNameProblem(name: string, listed: readonly string[], keep?: string): FolderNameProblem | null {
  if (name.trim() === '') return 'empty'
  if (/[/\\\0]/.test(name) || name === '.' || name === '..') return 'not-one-component'
  if (name === SCRATCH_FOLDER) return 'reserved'
  if (keep !== undefined && name === keep) return null
  // The store matches folder names ignoring case, so two names that differ only in case would be one folder to it.
  const lower = name.toLowerCase()
  if (listed.some((n) => n !== keep && n.toLowerCase() === lower)) return 'listed'
  return null
}

/** What the main area shows for a path: chosen by how the path starts. */
export type MainView = 'article' | 'changelog' | 'home'

export function viewForPath(path: string): MainView {
  if (path.startsWith('/help')) return 'article'
  if (path.startsWith('/changelog')) return 'changelog'
  return 'home'
}
