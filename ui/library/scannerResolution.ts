// The resolution each registered scanner scans at, kept in "kartello.conf" by the scanner's id:
// {"scanners":{"<id>":{"resolution":600}}}. The scanning tool reads it from there itself; a scanner without an
// entry scans at 300 dpi.
import { errorText } from '../host'
import { readOwnSettings, updateOwnSettings, type OwnSettings } from './ownSettings'

export const DEFAULT_RESOLUTION = 300
/** What the settings offer: 300 dpi as ever, and 600 dpi for cards worth a closer look. */
export const RESOLUTIONS = [300, 600] as const
// What the scanning tool takes from the file; anything else scans at 300 dpi.
const LOWEST = 75
const HIGHEST = 1200

function isResolution(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= LOWEST && value <= HIGHEST
}

function scannersOf(settings: OwnSettings): Record<string, unknown> {
  const scanners = settings.scanners
  return typeof scanners === 'object' && scanners !== null && !Array.isArray(scanners)
    ? (scanners as Record<string, unknown>)
    : {}
}

/** The chosen resolutions by scanner id; scanners without a valid choice are left out (they scan at 300 dpi). */
export async function loadResolutions(): Promise<Record<string, number>> {
  const chosen: Record<string, number> = {}
  try {
    for (const [id, entry] of Object.entries(scannersOf(await readOwnSettings()))) {
      const resolution = (entry as { resolution?: unknown } | null)?.resolution
      if (isResolution(resolution)) chosen[id] = resolution
    }
  } catch (error) {
    console.error(`kartello.conf could not be read (${errorText(error)}); every scanner scans at 300 dpi`)
  }
  return chosen
}

/** The resolution a scanner scans at. */
export function resolutionOf(chosen: Record<string, number>, id: string): number {
  return chosen[id] ?? DEFAULT_RESOLUTION
}

/** The choices to offer for a scanner: the usual ones and, when set by other means, its own. */
export function resolutionChoices(current: number): number[] {
  const choices: number[] = [...RESOLUTIONS]
  if (!choices.includes(current)) choices.push(current)
  return choices.sort((a, b) => a - b)
}

/** Keeps `resolution` for the scanner `id`; the other choices in the file stay as they are. */
export function saveResolution(id: string, resolution: number): Promise<void> {
  return updateOwnSettings((settings) => {
    const scanners = scannersOf(settings)
    const entry = scanners[id]
    const own = typeof entry === 'object' && entry !== null && !Array.isArray(entry) ? entry : {}
    scanners[id] = { ...own, resolution }
    settings.scanners = scanners
  })
}
