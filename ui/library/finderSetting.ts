// The card finder the scan dialog uses, kept in "kartello.conf" beside "vendaro.conf" (which keeps its own
// fixed content): compact JSON such as {"finder":"precise"}. A fresh account (no file) cuts with the precise
// finder; a file that exists keeps its choice, and one that names none keeps the standard finder it always meant.
import { errorText, host } from '../host'
import { updateOwnSettings } from './ownSettings'

export const FINDER_FILE = 'kartello.conf'

export type Finder = 'standard' | 'precise'

/** The finder of a fresh account. */
export const DEFAULT_FINDER: Finder = 'precise'

async function finderPath(): Promise<string> {
  return `${await host().path.configDir()}/${FINDER_FILE}`
}

/** The stored choice; "precise" when there is no file, "standard" when it is unreadable or names no known finder. */
export async function loadFinder(): Promise<Finder> {
  try {
    const path = await finderPath()
    if (!(await host().fs.exists(path))) return DEFAULT_FINDER
    // A byte order mark some editors add is not part of the JSON.
    const parsed: unknown = JSON.parse((await host().fs.readTextFile(path)).replace(/^\uFEFF/, ''))
    if (typeof parsed === 'object' && parsed !== null && (parsed as { finder?: unknown }).finder === 'precise') {
      return 'precise'
    }
  } catch (error) {
    console.error(`${FINDER_FILE} could not be read (${errorText(error)}); the standard finder is used`)
  }
  return 'standard'
}

/** Keeps the choice; the file's other choices (the scanners' resolutions) stay as they are. */
export async function saveFinder(finder: Finder): Promise<void> {
  await updateOwnSettings((settings) => {
    settings.finder = finder
  })
}
