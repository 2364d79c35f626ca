// The settings file "vendaro.conf" in the user's configuration folder: the registered scanners and the
// black-border preference, as one JSON object without white space.
import { errorText, host } from '../host'
import { listScanners } from '../scan/scannerTools'
import autofeedPicture from '../assets/scanners/autofeed.svg'
import flatbedPicture from '../assets/scanners/flatbed.svg'
import genericPicture from '../assets/scanners/scanner.svg'
import { useMainStore } from './store'
import type { AppSettings, ScannerRecord } from './types'

export const SETTINGS_FILE = 'vendaro.conf'
/** Where a settings file that cannot be read is kept, beside the original. */
export const BAD_SETTINGS_FILE = 'vendaro.conf.bad'

export { genericPicture }

/** A scanner as the listing tool reports it. */
export interface FoundScanner {
  id: string
  name: string
  mode: 'flatbed' | 'autofeed'
}

export interface LoadedSettings {
  scanners: ScannerRecord[]
  settings: AppSettings
}

/** The picture shown for a scanner of this mode; the generic one for an unknown mode. */
export function scannerPicture(mode: string): string {
  if (mode === 'autofeed') return autofeedPicture
  if (mode === 'flatbed') return flatbedPicture
  return genericPicture
}

async function settingsPath(name = SETTINGS_FILE): Promise<string> {
  return `${await host().path.configDir()}/${name}`
}

// Set while a bad settings file could not be copied aside: it is then not overwritten, so it is never lost.
let badFileNotKept = false

async function keepBadFile(): Promise<void> {
  try {
    await host().fs.copyFile(await settingsPath(), await settingsPath(BAD_SETTINGS_FILE))
    badFileNotKept = false
    console.error(`${SETTINGS_FILE} could not be read; it was kept as ${BAD_SETTINGS_FILE} and the defaults are used`)
  } catch (error) {
    badFileNotKept = true
    console.error(`${SETTINGS_FILE} could not be read nor kept aside (${errorText(error)}); the defaults are used and the file is left as it is`)
  }
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')

/** Reads the settings; a missing file gives the defaults, so does a bad one, which is kept aside first. */
export async function loadSettings(): Promise<LoadedSettings> {
  const result: LoadedSettings = { scanners: [], settings: { addBlackBorder: true } }
  badFileNotKept = false
  const path = await settingsPath()
  if (!(await host().fs.exists(path))) return result

  let parsed: unknown
  try {
    parsed = JSON.parse(await host().fs.readTextFile(path))
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('not a JSON object')
    if ('scanners' in parsed && !Array.isArray(parsed.scanners)) throw new Error('"scanners" is not a list')
  } catch (error) {
    console.error(`${SETTINGS_FILE}: ${errorText(error)}`)
    await keepBadFile()
    return result
  }

  const file = parsed as { scanners?: unknown[]; settings?: unknown }
  for (const element of file.scanners ?? []) {
    if (typeof element !== 'object' || element === null) continue
    const { id, name, mode } = element as Record<string, unknown>
    result.scanners.push({ image: scannerPicture(text(mode)), id: text(id), name: text(name), mode: text(mode), status: 'Offline' })
  }
  if ('settings' in file) {
    const settings = file.settings as Record<string, unknown> | null
    result.settings.addBlackBorder = Boolean(typeof settings === 'object' && settings !== null && settings.addBlackBorder)
  }
  return result
}

/** The exact file text of the store's scanners and settings. */
export function settingsText(scanners: ScannerRecord[], settings: AppSettings): string {
  return JSON.stringify({
    scanners: scanners.map(({ image, id, name, mode, status }) => ({ image, id, name, mode, status })),
    settings: { addBlackBorder: settings.addBlackBorder },
  })
}

/** Writes the store's scanners and settings over the file (the host replaces it in one step). */
export async function saveSettings(): Promise<void> {
  const store = useMainStore()
  if (badFileNotKept) {
    await keepBadFile()
    if (badFileNotKept) throw new Error(`${SETTINGS_FILE} is not saved: the unreadable file could not be kept aside`)
  }
  await host().fs.writeTextFile(await settingsPath(), settingsText(store.scanners, store.settings))
}

/** Marks the registered scanners that the listing tool finds "Online", the others "Offline". */
export async function getConnectedScanner(list: () => Promise<FoundScanner[]> = listScanners): Promise<void> {
  const store = useMainStore()
  for (const scanner of store.scanners) scanner.status = 'Offline'
  let found: FoundScanner[]
  try {
    found = await list()
  } catch (error) {
    console.log('getConnectedScanner error', error)
    return
  }
  for (const device of found) {
    const scanner = store.scanners.find((s) => s.name === device.name)
    if (scanner) scanner.status = 'Online'
  }
}
