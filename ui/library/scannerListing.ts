// The scanner listing that the registry uses: runs `tools/scanlist --list` and reads one device per line.
// (Interim: the scanner tool operations take this over.)
import { host } from '../host'
import type { FoundScanner } from './settings'

export type { FoundScanner }

/** Parses one line "id=ID,name=NAME,isfeeder=FEEDER,isduplex=DUPLEX"; null when a marker lacks or id/name is empty. */
export function parseScannerLine(line: string): FoundScanner | null {
  const idAt = line.indexOf('id=')
  const nameAt = line.lastIndexOf(',name=')
  const feederAt = line.lastIndexOf(',isfeeder')
  const duplexAt = line.lastIndexOf(',isduplex')
  if (idAt < 0 || nameAt < 0 || feederAt < 0 || duplexAt < 0 || line.indexOf('name=') < 0 || line.indexOf('isfeeder=') < 0) return null
  const id = line.slice(idAt + 3, nameAt)
  const name = line.slice(line.indexOf('name=', nameAt) + 5, feederAt)
  const feeder = line.slice(line.indexOf('isfeeder=', feederAt) + 9, duplexAt)
  if (id === '' || name === '') return null
  return { id, name, mode: feeder === 'True' ? 'autofeed' : 'flatbed' }
}

export async function listScanners(): Promise<FoundScanner[]> {
  const found: FoundScanner[] = []
  const run = await host().process.run('tools/scanlist', ['--list'], {
    stdout: (line) => {
      const device = parseScannerLine(line.replace(/\r?\n$/, ''))
      if (device) found.push(device)
    },
  })
  await run.exited
  return found
}
