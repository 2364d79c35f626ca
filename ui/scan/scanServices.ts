// The library and scanner-tool operations the scan dialog works with.
import { host } from '../host'
import { copyCardFile, getFileInfo, loadImage } from '../library/library'
import type { ScanServices } from './scanFlow'

const SAVING = 'Saving page as '

// Interim: runs `tools/scanline` directly until the scanner tool operations provide scanPages.
async function scanPageNames(deviceId: string, dir: string): Promise<string[]> {
  const names: string[] = []
  const run = await host().process.run('tools/scanline', ['--scan', `${dir}/scan_{}.jpg`, '--device', deviceId], {
    stdout: (line) => {
      if (!line.startsWith(SAVING)) return
      const path = line.slice(SAVING.length).replace(/\r?\n$/, '').replace(/\r$/, '')
      names.push(path.startsWith(dir + '/') ? path.slice(dir.length + 1) : path.slice(path.lastIndexOf('/') + 1))
    },
  })
  await run.exited
  return names
}

export function scanServices(): ScanServices {
  return {
    scanFlatbedPages: scanPageNames,
    async scanDuplexPages(deviceId, dir) {
      const pages = await scanPageNames(deviceId, dir)
      const pairs: [string, string][] = []
      for (let i = 0; i + 1 < pages.length; i += 2) pairs.push([pages[i], pages[i + 1]])
      return pairs
    },
    loadImage: (path) => loadImage(path),
    copyCardFile,
    getFileInfo,
    exists: (path) => host().fs.exists(path),
  }
}
