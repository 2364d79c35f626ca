// The host operations the scan dialog works with: the scanner tool, the card finder the user chose, the image
// edits and the library's file operations.
import { host } from '../host'
import { DEFAULT_FINDER, type Finder } from '../library/finderSetting'
import { getFileInfo, loadImage, writePendingCommit } from '../library/library'
import { scanPages, ScanToolError } from '../library/scannerTools'
import type { ScanServices } from './scanFlow'
import { feederSheets } from './scanRules'

/** The core command of each card finder; both take the same arguments and answer the same records. */
export const FINDER_COMMANDS = {
  standard: 'get_cards_2',
  precise: 'get_cards_precise',
} as const satisfies Record<Finder, string>

export function scanServices(settings: { finder?: Finder } = {}): ScanServices {
  return {
    scanFlatbedPages: (deviceId, dir) => scanPages(deviceId, dir, false),
    scanDuplexPages: async (deviceId, dir) => {
      try {
        return feederSheets(await scanPages(deviceId, dir, false))
      } catch (error) {
        // A jam: the whole sheets that went through before it. A front without its back is the sheet that jammed;
        // it is fed again, so it is not kept half.
        if (error instanceof ScanToolError) {
          const whole = feederSheets(error.pages as string[]).filter(([, back]) => back !== null)
          throw new ScanToolError(error.message, whole)
        }
        throw error
      }
    },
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
    openPages: (dir) => host().dialog.openPages(dir),
    commitCard: (folder, number, sides) => host().library.commitCard(folder, number, sides),
    writePendingCommit,
    getFileInfo,
  }
}
