// The facts the native programs and the interface share, read at build time from facts/facts.json, the one file
// that states them (the native build turns it into a header), so that the interface and its in-memory host for
// tests agree with the application without restating them. A fact missing or of the wrong kind stops the build.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export interface NativeFacts {
  /** The application's version. */
  version: string
  /** The application's name, as the host's identity states it. */
  productName: string
  /** The application id. */
  identifier: string
  /** The library's folder in the documents folder. */
  libraryRootName: string
  /** The library's scratch folder. */
  scratchFolderName: string
  /** Where the card finder's detection region starts, in pixels from the page's corner. */
  detectionOriginPx: number
  /** The largest side, in pixels, of the box a small copy of a picture may be asked for. */
  thumbnailMaxSide: number
  /** The addresses the host opens outside the window (a regular expression). */
  openAddressPattern: string
  /** The host's launch table: per tool, each argument's fixed text, or null where the page supplies it. */
  toolTemplates: Record<string, (string | null)[]>
}

export const FACTS_FILE = join(dirname(fileURLToPath(import.meta.url)), '..', 'facts', 'facts.json')

type Kind = 'text' | 'whole number' | 'tool table'

const KINDS: Record<keyof NativeFacts, Kind> = {
  version: 'text',
  productName: 'text',
  identifier: 'text',
  libraryRootName: 'text',
  scratchFolderName: 'text',
  detectionOriginPx: 'whole number',
  thumbnailMaxSide: 'whole number',
  openAddressPattern: 'text',
  toolTemplates: 'tool table',
}

function fits(kind: Kind, value: unknown): boolean {
  switch (kind) {
    case 'text':
      return typeof value === 'string' && value !== ''
    case 'whole number':
      return Number.isInteger(value)
    case 'tool table':
      return (
        typeof value === 'object' &&
        value !== null &&
        !Array.isArray(value) &&
        Object.keys(value).length > 0 &&
        Object.values(value).every(
          (args) =>
            Array.isArray(args) && args.length > 0 && args.every((arg) => arg === null || typeof arg === 'string'),
        )
      )
  }
}

/** The facts of a facts file's text ({"name": {"value": ..., "about": ...}, ...}). */
export function parseNativeFacts(text: string, file = FACTS_FILE): NativeFacts {
  const stated = JSON.parse(text) as Record<string, { value?: unknown } | undefined>
  const facts: Record<string, unknown> = {}
  for (const [name, kind] of Object.entries(KINDS)) {
    const value = stated[name]?.value
    if (!fits(kind, value)) throw new Error(`${file}: "${name}" is not stated as a ${kind}: ${JSON.stringify(value)}`)
    facts[name] = value
  }
  return facts as unknown as NativeFacts
}

export function readNativeFacts(): NativeFacts {
  return parseNativeFacts(readFileSync(FACTS_FILE, 'utf8'))
}
