// Stand-in library operations over the host, until the real ones land.
import { host } from '../host'
import type { ScanServices } from './scanFlow'

async function runScan(id: string, dir: string): Promise<string[]> {
  const names: string[] = []
  const proc = await host().process.run('tools/scanline', ['--scan', dir + '/scan_{}.jpg', '--device', id], {
    stdout: (line) => {
      if (line.startsWith('Saving page as ')) names.push(line.slice(15).trim().slice(dir.length + 1))
    },
  })
  const end = await proc.exited
  if (end.code !== 0) throw 'scan failed'
  return names
}

export function testServices(): ScanServices {
  return {
    scanFlatbedPages: runScan,
    async scanDuplexPages(id, dir) {
      const pages = await runScan(id, dir)
      const out: [string, string][] = []
      for (let i = 0; i + 1 < pages.length; i += 2) out.push([pages[i], pages[i + 1]])
      return out
    },
    async loadImage(path) {
      try {
        const b = await host().fs.readFileBase64(path)
        const m = await host().metadata.metadata(path)
        return { imgData: 'data:image/jpeg;base64,' + b, modified: '', size: (m.size / 1024).toFixed(1) }
      } catch {
        return ''
      }
    },
    copyCardFile: (from, to) => host().fs.copyFile(from, to),
    async getFileInfo(path) {
      const m = await host().metadata.metadata(path)
      return { modified: new Date(m.modifiedAtMs).toISOString() }
    },
  }
}
