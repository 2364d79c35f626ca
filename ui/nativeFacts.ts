// Facts the native side owns, read at build time from the one file that states each, so that the interface and
// its in-memory host for tests agree with the application without restating them. A fact that cannot be found
// stops the build.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export interface NativeFacts {
  /** The CMake project version. */
  version: string
  /** Where the card finder's detection region starts, in pixels from the page's corner. */
  detectionOriginPx: number
  /** The addresses the host opens outside the window (a regular expression). */
  openAddressPattern: string
  /** The host's launch table: per tool, each argument's fixed text, or null where the page supplies it. */
  toolTemplates: Record<string, (string | null)[]>
}

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..')

function source(file: string): string {
  return readFileSync(join(repoRoot, file), 'utf8')
}

function find(file: string, text: string, pattern: RegExp): string {
  const found = pattern.exec(text)
  if (!found) throw new Error(`${file} does not state ${pattern}`)
  return found[1]
}

/** The tools of the host configuration's `.tools` table, in the shape the page sees. */
export function parseToolTemplates(config: string): Record<string, (string | null)[]> {
  const table = find('host/host_config.cpp', config, /\.tools =([\s\S]*?)\n\s*\.updater =/)
  const templates: Record<string, (string | null)[]> = {}
  let current: (string | null)[] | null = null
  for (const token of table.matchAll(/"(tools\/[^"]+)"|\{(true|false), (?:"([^"\\]*)"|R"\()/g)) {
    if (token[1] !== undefined) templates[token[1]] = current = []
    else if (current === null) throw new Error(`host/host_config.cpp: a tool argument before any tool`)
    else current.push(token[2] === 'true' ? (token[3] ?? '') : null)
  }
  const tools = Object.entries(templates)
  if (tools.length === 0 || tools.some(([, args]) => args.length === 0)) {
    throw new Error(`host/host_config.cpp: cannot read the tools table: ${JSON.stringify(templates)}`)
  }
  return templates
}

export function readNativeFacts(): NativeFacts {
  const config = source('host/host_config.cpp')
  return {
    version: find('CMakeLists.txt', source('CMakeLists.txt'), /^project\(kartello VERSION (\d+\.\d+\.\d+)\b/m),
    detectionOriginPx: Number(
      find('core/detection_region.hpp', source('core/detection_region.hpp'), /\bkDetectionOriginPx = (\d+);/),
    ),
    openAddressPattern: find('host/host_config.cpp', config, /\.open_address_pattern = R"\((.*)\)",$/m),
    toolTemplates: parseToolTemplates(config),
  }
}
