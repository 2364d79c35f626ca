// The library and scanner-tool operations the scan dialog works with.
import { host } from '../host'
import { copyCardFile, getFileInfo, loadImage } from '../library/library'
import type { ScanServices } from './scanFlow'
import { scanPages } from './scannerTools'

export function scanServices(): ScanServices {
  return {
    scanFlatbedPages: (deviceId, dir) => scanPages(deviceId, dir, false),
    scanDuplexPages: (deviceId, dir) => scanPages(deviceId, dir, true),
    loadImage: (path) => loadImage(path),
    copyCardFile,
    getFileInfo,
    exists: (path) => host().fs.exists(path),
  }
}
