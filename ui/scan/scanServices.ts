// The host operations the scan dialog works with: the scanner tool, the card finder the user chose, the image
// edits and the library's file operations.
import { host } from '../host'
import { DEFAULT_FINDER, type Finder } from '../library/finderSetting'
import { copyCardFile, getFileInfo, loadImage } from '../library/library'
import { scanPages } from '../library/scannerTools'
import type { ScanServices } from './scanFlow'

/** The core command of each card finder; both take the same arguments and answer the same records. */
export const FINDER_COMMANDS = {
  standard: 'get_cards_2',
  precise: 'get_cards_precise',
} as const satisfies Record<Finder, string>

export function scanServices(settings: { finder?: Finder } = {}): ScanServices {
  return {
    scanFlatbedPages: (deviceId, dir) => scanPages(deviceId, dir, false),
    scanDuplexPages: (deviceId, dir) => scanPages(deviceId, dir, true),
    extractCards: async (request) => {
      const command = FINDER_COMMANDS[settings.finder ?? DEFAULT_FINDER] ?? FINDER_COMMANDS[DEFAULT_FINDER]
      // An answer of null (none) counts as no cards.
      return (await host().invoke(command, { ...request })) ?? []
    },
    cropImage: async (request) => {
      await host().invoke('crop_image', { ...request })
    },
    rotateImage: async (path, degrees) => {
      await host().invoke('rotate_image', { path, rotate: degrees })
    },
    loadImage: (path) => loadImage(path),
    copyCardFile,
    getFileInfo,
    exists: (path) => host().fs.exists(path),
  }
}
