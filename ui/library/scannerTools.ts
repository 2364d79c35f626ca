// The scanner tools as the interface sees them: `tools/scanlist` lists the attached scanners and
// `tools/scanline` scans pages into a folder. Both run through the host's process service; their output is
// read line by line as it arrives and the end of the process is the end of the answer.
import { errorText, host } from '../host'

/** A scanner as the listing tool reports it. */
export interface FoundScanner {
  id: string
  name: string
  mode: 'flatbed' | 'autofeed'
}

const SAVING = 'Saving page as '

/**
 * A tool that could not run or ended in failure (a jam, an unreachable scanner). `pages` holds what the tool
 * reported before it failed, in the shape the call would have answered, so nothing already scanned is lost.
 */
export class ScanToolError<T = unknown> extends Error {
  constructor(
    message: string,
    readonly pages: T[] = [],
  ) {
    super(message)
    this.name = 'ScanToolError'
  }
}

/** The line without its line end (CR LF or LF, or a CR left over by a host that cut the LF). */
function withoutLineEnd(line: string): string {
  return line.replace(/\r?\n$/, '').replace(/\r$/, '')
}

/**
 * One device line "id=ID,name=NAME,isfeeder=FEEDER,isduplex=DUPLEX": the id lies between "id=" and the last
 * ",name=", the name between that "name=" and the last ",isfeeder", the feeder value between that
 * "isfeeder=" and the last ",isduplex". Null for a line lacking a marker or with an empty id or name.
 */
export function parseScannerLine(raw: string): FoundScanner | null {
  const line = withoutLineEnd(raw)
  const idAt = line.indexOf('id=')
  const nameAt = line.lastIndexOf(',name=')
  const feederAt = line.lastIndexOf(',isfeeder=')
  const duplexAt = line.lastIndexOf(',isduplex')
  if (idAt < 0 || nameAt < 0 || feederAt < 0 || duplexAt < 0) return null
  if (!(idAt + 3 <= nameAt && nameAt < feederAt && feederAt < duplexAt)) return null
  const id = line.slice(idAt + 3, nameAt)
  const name = line.slice(nameAt + ',name='.length, feederAt)
  const feeder = line.slice(feederAt + ',isfeeder='.length, duplexAt)
  if (id === '' || name === '') return null
  return { id, name, mode: feeder === 'True' ? 'autofeed' : 'flatbed' }
}

/** The page name of a "Saving page as PATH" line: PATH without `dir` and its "/"; null for any other line. */
export function pageNameOf(raw: string, dir: string): string | null {
  const line = withoutLineEnd(raw)
  if (!line.startsWith(SAVING)) return null
  const path = line.slice(SAVING.length)
  const name = path.startsWith(dir + '/') ? path.slice(dir.length + 1) : path.slice(path.lastIndexOf('/') + 1)
  return name === '' ? null : name
}

/** Fronts and backs in output order: first, third, fifth page ... each with the page after it; a last page alone is dropped. */
export function pairPages(pages: string[]): [string, string][] {
  const pairs: [string, string][] = []
  for (let i = 0; i + 1 < pages.length; i += 2) pairs.push([pages[i], pages[i + 1]])
  return pairs
}

interface ToolResult {
  failure: string | null
}

// Runs a tool to its end. A tool that cannot start rejects; one that ends with a failure code or a signal
// answers the reason, taken from its last error line.
async function runTool(program: string, args: string[], onLine: (line: string) => void): Promise<ToolResult> {
  const errors: string[] = []
  let running
  try {
    running = await host().process.run(program, args, {
      stdout: onLine,
      stderr: (line) => errors.push(withoutLineEnd(line)),
    })
  } catch (error) {
    throw new ScanToolError(`${program} could not be started: ${errorText(error)}`)
  }
  const end = await running.exited
  if (end.code === 0) return { failure: null }
  const said = errors.filter((l) => l.trim() !== '').pop()
  const how = end.code === null ? `was stopped (signal ${end.signal ?? '?'})` : `failed (exit code ${end.code})`
  return { failure: said ?? `${program} ${how}` }
}

/** The attached scanners, in the order the listing tool prints them. */
export async function listScanners(): Promise<FoundScanner[]> {
  const found: FoundScanner[] = []
  const { failure } = await runTool('tools/scanlist', ['--list'], (line) => {
    const device = parseScannerLine(line)
    if (device) found.push(device)
  })
  if (failure) throw new ScanToolError(failure, found)
  return found
}

/**
 * Scans what the device offers into `dir` as "scan_{}.jpg" pages. Without `duplex` the answer is the page
 * names in the order scanned; with it, the (front, back) pairs.
 */
export function scanPages(deviceId: string, dir: string, duplex: false): Promise<string[]>
export function scanPages(deviceId: string, dir: string, duplex: true): Promise<[string, string][]>
export function scanPages(deviceId: string, dir: string, duplex: boolean): Promise<string[] | [string, string][]>
export async function scanPages(
  deviceId: string,
  dir: string,
  duplex: boolean,
): Promise<string[] | [string, string][]> {
  const pages: string[] = []
  const { failure } = await runTool(
    'tools/scanline',
    ['--scan', `${dir}/scan_{}.jpg`, '--device', deviceId],
    (line) => {
      const name = pageNameOf(line, dir)
      if (name !== null) pages.push(name)
    },
  )
  const result = duplex ? pairPages(pages) : pages
  if (failure) throw new ScanToolError<string | [string, string]>(failure, result)
  return result
}
