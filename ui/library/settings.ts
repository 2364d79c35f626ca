// The settings file "vendaro.conf" in the user's configuration folder: the registered scanners and the
// black-border preference, as one JSON object without white space.
import autofeedPicture from '../assets/scanners/autofeed.svg'
import flatbedPicture from '../assets/scanners/flatbed.svg'
import genericPicture from '../assets/scanners/scanner.svg'
import { ConfigFile } from './configFile'
import { listScanners, type FoundScanner } from './scannerTools'
import { useMainStore } from './store'
import type { AppSettings, ScannerRecord } from '../state/types'

export const SETTINGS_FILE = 'vendaro.conf'
const file = new ConfigFile(SETTINGS_FILE)

export { genericPicture }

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

const text = (value: unknown) => (typeof value === 'string' ? value : '')

function checkShape(parsed: unknown): void {
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('not a JSON object')
  if ('scanners' in parsed && !Array.isArray(parsed.scanners)) throw new Error('"scanners" is not a list')
}

/** Reads the settings; a missing file gives the defaults, so does a damaged one, which is kept aside first. */
export async function loadSettings(): Promise<LoadedSettings> {
  const result: LoadedSettings = { scanners: [], settings: { addBlackBorder: true } }
  const parsed = (await file.read(checkShape)) as { scanners?: unknown[]; settings?: unknown } | undefined
  if (parsed === undefined) return result

  for (const element of parsed.scanners ?? []) {
    if (typeof element !== 'object' || element === null) continue
    const { id, name, mode } = element as Record<string, unknown>
    result.scanners.push({
      image: scannerPicture(text(mode)),
      id: text(id),
      name: text(name),
      mode: text(mode),
      status: 'Offline',
    })
  }
  if ('settings' in parsed) {
    const settings = parsed.settings as Record<string, unknown> | null
    result.settings.addBlackBorder = Boolean(
      typeof settings === 'object' && settings !== null && settings.addBlackBorder,
    )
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

/**
 * Writes the store's scanners and settings over the file (the host replaces it in one step). Saves follow one
 * another, each writing the store as it is when its turn comes; a failure is shown in the window and rejects.
 */
export function saveSettings(): Promise<void> {
  const store = useMainStore()
  return file.write(() => settingsText(store.scanners, store.settings))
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
