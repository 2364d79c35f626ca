// An in-memory host for unit tests: the same HostApi over a file tree in memory, with the host's scope
// refusals, scripted tools, scripted core commands and updater notices. Tests drive and inspect it directly.
import { createHostApi, setHost, type HostApi, type HostTransport } from './index'
import {
  ASSET_PREFIX,
  CORE_COMMANDS,
  type CoreAnswer,
  type CoreArgs,
  type CoreCommand,
  type DirEntry,
  type FileMetadata,
  type HostEvent,
  type LibrarySummary,
  type UpdaterNotice,
} from './protocol'
// The host sums folders up by the same name rules that the interface pairs cards with.
import { CARD_NUMBER_MAX, cardFileName, cardNumberOf, isCardFileName, pairSides } from '../library/cardFiles'

export const FAKE_DOCUMENTS = '/home/user/Documents'
export const FAKE_CONFIG = '/home/user/.config'
export const FAKE_TEMP = '/tmp'

interface Node {
  kind: 'file' | 'dir'
  data: Uint8Array
  modifiedAtMs: number
  createdAtMs: number
  accessedAtMs: number
  /** Overrides the data length in metadata (to fake large files cheaply). */
  size?: number
}

/** What a scripted tool prints and how it ends. `hold` keeps it running until the test ends it. */
export interface ScriptedRun {
  stdout?: string[]
  stderr?: string[]
  code?: number | null
  signal?: number | null
  hold?: boolean
}

export type ToolScript = ScriptedRun | ((args: string[]) => ScriptedRun)
/** A scripted core command: its answer (or nothing, which answers null), or its promise. */
export type CommandScript<C extends CoreCommand> = (
  args: CoreArgs<C>,
) => CoreAnswer<C> | void | Promise<CoreAnswer<C> | void>

export interface RecordedCall {
  cmd: string
  args: unknown
}

function isCoreCommand(cmd: string): cmd is CoreCommand {
  return Object.hasOwn(CORE_COMMANDS, cmd)
}

/** Four [x, y] pairs of finite numbers, as the dispatcher takes a card's box. */
function isCorners(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.length === 4 &&
    value.every((c) => Array.isArray(c) && c.length === 2 && c.every((v) => typeof v === 'number' && isFinite(v)))
  )
}

/**
 * As the dispatcher, refuses a call whose arguments miss a declared key or carry a value of another kind, naming
 * the first such argument in declaration order; extra keys are ignored.
 */
function checkCoreArgs(cmd: CoreCommand, args: Record<string, unknown>): void {
  for (const [key, type] of Object.entries(CORE_COMMANDS[cmd].args)) {
    const prefix = `invalid args \`${key}\` for command \`${cmd}\`: `
    if (!(key in args)) throw `${prefix}command ${cmd} missing required key ${key}`
    const value = args[key]
    const fits =
      type === 'text' || type === 'path'
        ? typeof value === 'string'
        : type === 'corners'
          ? isCorners(value)
          : Number.isInteger(value)
    if (!fits) throw `${prefix}invalid type: ${JSON.stringify(value) ?? String(value)}, expected ${type}`
  }
}

// The host's launch table: fixed entries must match, variable entries must be present; extras are dropped.
const TOOL_TEMPLATES = __TOOL_TEMPLATES__

const OPEN_ADDRESS = new RegExp(__OPEN_ADDRESS_PATTERN__)

const encoder = new TextEncoder()
// Like the host, a byte-order mark at the start of a file is part of its text.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true })

/** Resolves "." and ".." like the host does before checking a scope; null for a relative path. */
export function normalisePath(path: string): string | null {
  if (!path.startsWith('/')) return null
  const parts: string[] = []
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue
    if (part === '..') parts.pop()
    else parts.push(part)
  }
  return '/' + parts.join('/')
}

function parentOf(path: string): string {
  const cut = path.lastIndexOf('/')
  return cut <= 0 ? '/' : path.slice(0, cut)
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1)
}

function toBase64(bytes: Uint8Array): string {
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary)
}

export class FakeHost implements HostTransport {
  readonly api: HostApi
  private chosen: { name: string; contents: string }[] = []
  readonly documentDir: string
  readonly configDir: string
  readonly tempDir: string

  /** Every call that reached the host, in order (refused ones included). */
  readonly calls: RecordedCall[] = []
  /** Addresses opened with the default program. */
  readonly opened: string[] = []
  /** Processes started: id, program and the arguments after the template was applied. */
  readonly spawned: { id: number; program: string; args: string[] }[] = []
  /** Host operations other than files that ended or restarted the application. */
  readonly lifecycle: string[] = []
  /** Install requests received. */
  installs = 0

  /** The clock for files written by the interface; tests may replace it. */
  now: () => number = () => Date.now()
  /** How long the host takes to answer a call, in milliseconds (none by default); answers may then overtake each other. */
  delayOf: (cmd: string, args: Record<string, unknown>) => number = () => 0
  /** The next update check's notice. */
  updaterNotice: UpdaterNotice = { status: 'UPTODATE' }
  /** Events sent after an accepted install request. */
  installEvents: HostEvent[] = [
    { type: 'updater', status: 'PENDING' },
    { type: 'updater', status: 'DOWNLOADED' },
  ]

  /** Whether paths can go to a Trash (false: a file system without one). */
  trashAvailable = true
  /** Paths watched through 'library.watch'. */
  readonly watched: string[] = []

  private nodes = new Map<string, Node>()
  /** What each batch moved to the Trash: its original paths with their nodes (and those below). */
  private trashBatches = new Map<number, { path: string; nodes: [string, Node][] }[]>()
  private nextBatch = 1
  private listeners = new Set<(event: HostEvent) => void>()
  private commands = new Map<CoreCommand, (args: Record<string, unknown>) => unknown>()
  private tools = new Map<string, ToolScript>()
  private failures: { op: string; text: string; match?: (args: Record<string, unknown>) => boolean }[] = []
  private running = new Set<number>()
  private nextId = 1
  private offered = false

  constructor(options: { documentDir?: string; configDir?: string; tempDir?: string } = {}) {
    this.documentDir = options.documentDir ?? FAKE_DOCUMENTS
    this.configDir = options.configDir ?? FAKE_CONFIG
    this.tempDir = options.tempDir ?? FAKE_TEMP
    for (const dir of [this.documentDir, this.configDir, this.tempDir]) this.mkdirs(dir)
    this.api = createHostApi(this)
  }

  // ---- test controls ----

  /** Writes a file (and its missing parents) without scope checks. */
  addFile(path: string, contents: string | Uint8Array = '', meta: { modifiedAtMs?: number; size?: number } = {}): void {
    this.mkdirs(parentOf(path))
    const t = meta.modifiedAtMs ?? this.now()
    const data = typeof contents === 'string' ? encoder.encode(contents) : contents
    this.nodes.set(path, { kind: 'file', data, modifiedAtMs: t, createdAtMs: t, accessedAtMs: t, size: meta.size })
  }

  /** Makes a directory (and its missing parents) without scope checks. */
  addDir(path: string, meta: { modifiedAtMs?: number } = {}): void {
    this.mkdirs(path)
    if (meta.modifiedAtMs !== undefined) this.nodes.get(path)!.modifiedAtMs = meta.modifiedAtMs
  }

  /** Changes the times or size that metadata reports for an existing path. */
  setMeta(path: string, meta: { modifiedAtMs?: number; size?: number }): void {
    const node = this.nodes.get(path)
    if (!node) throw new Error(`no such path in the fake host: ${path}`)
    Object.assign(node, meta)
  }

  /** Removes a path and everything below it without scope checks (a folder the user never had, say). */
  remove(path: string): void {
    for (const p of [path, ...this.pathsUnder(path)]) this.nodes.delete(p)
  }

  has(path: string): boolean {
    return this.nodes.has(path)
  }

  isDir(path: string): boolean {
    return this.nodes.get(path)?.kind === 'dir'
  }

  /** The text of a file, or undefined when there is none. */
  text(path: string): string | undefined {
    const node = this.nodes.get(path)
    return node?.kind === 'file' ? decoder.decode(node.data) : undefined
  }

  /** Every path below a folder, sorted. */
  pathsUnder(dir: string): string[] {
    return [...this.nodes.keys()].filter((p) => p.startsWith(dir + '/')).sort()
  }

  /**
   * Scripts a core command: the function's answer (or its promise) is the reply; a thrown value is the rejection.
   * Calls whose arguments do not fit the command's declaration are refused before the script runs.
   */
  onCommand<C extends CoreCommand>(cmd: C, script: CommandScript<C>): void {
    this.commands.set(cmd, script as (args: Record<string, unknown>) => unknown)
  }

  /** What the file chooser answers next: the chosen files' names and contents; null or none is a cancel. */
  chooseFiles(files: { name: string; contents: string }[] | null): void {
    this.chosen = files ?? []
  }

  /** Scripts what a declared tool prints and how it ends. */
  onTool(program: 'tools/scanlist' | 'tools/scanline', script: ToolScript): void {
    this.tools.set(program, script)
  }

  /** Makes every later call of an operation (optionally only those whose args match) reject with the text. */
  failOn(op: string, text: string, match?: (args: Record<string, unknown>) => boolean): void {
    this.failures.push({ op, text, match })
  }

  clearFailures(): void {
    this.failures = []
  }

  /** Sends a host event to the page. */
  emit(event: HostEvent): void {
    for (const listener of [...this.listeners]) listener(event)
  }

  /** Prints a line from a running tool. */
  emitLine(id: number, line: string, stream: 'stdout' | 'stderr' = 'stdout'): void {
    this.emit({ type: stream === 'stdout' ? 'process.stdout' : 'process.stderr', id, line })
  }

  /** Ends a held tool. */
  endProcess(id: number, code: number | null = 0, signal: number | null = null): void {
    if (!this.running.delete(id)) return
    this.emit({ type: 'process.exit', id, code, signal })
  }

  isRunning(id: number): boolean {
    return this.running.has(id)
  }

  /** Calls of one command or operation, in order. */
  callsOf(cmd: string): unknown[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  }

  // ---- transport ----

  listen(listener: (event: HostEvent) => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  async call(cmd: string, rawArgs: unknown): Promise<unknown> {
    const args = (rawArgs ?? {}) as Record<string, unknown>
    this.calls.push({ cmd, args: rawArgs })
    // Answers arrive asynchronously, as from the real host.
    const delay = this.delayOf(cmd, args)
    if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay))
    else await Promise.resolve()
    const failure = this.failures.find((f) => f.op === cmd && (!f.match || f.match(args)))
    if (failure) throw failure.text
    if (isCoreCommand(cmd)) {
      checkCoreArgs(cmd, args)
      const script = this.commands.get(cmd)
      if (!script) throw `no answer scripted for ${cmd}`
      try {
        return (await script(args)) ?? null
      } catch (error) {
        throw typeof error === 'string' ? error : error instanceof Error ? error.message : String(error)
      }
    }
    return this.operate(cmd, args)
  }

  // ---- host services ----

  private operate(cmd: string, a: Record<string, unknown>): unknown {
    const str = (key: string) => {
      const v = a[key]
      if (typeof v !== 'string') throw `invalid args \`${key}\` for ${cmd}: expected a text`
      return v
    }
    switch (cmd) {
      case 'app.info':
        return {
          name: __FACTS__.productName,
          version: __KARTELLO_VERSION__,
          identifier: __FACTS__.identifier,
          description: 'Kartello',
        }
      case 'os.info':
        return { platform: 'linux', arch: 'x86_64', version: '12' }
      case 'path.documentDir':
        return this.documentDir
      case 'path.configDir':
        return this.configDir
      case 'path.tempDir':
        return this.tempDir
      case 'fs.readDir':
        return this.readDir(this.scoped(str('path')), a.recursive === true)
      case 'fs.readTextFile':
        return decoder.decode(this.file(this.scoped(str('path'))).data)
      case 'fs.readFileBase64':
        return toBase64(this.file(this.scoped(str('path'))).data)
      case 'fs.writeTextFile': {
        const path = this.scoped(str('path'))
        this.makeConfigDirFor(path)
        this.parentDir(path)
        if (this.nodes.get(path)?.kind === 'dir') throw `Is a directory: ${path}`
        const t = this.now()
        this.nodes.set(path, {
          kind: 'file',
          data: encoder.encode(str('contents')),
          modifiedAtMs: t,
          createdAtMs: t,
          accessedAtMs: t,
        })
        return null
      }
      case 'fs.createDir': {
        const path = this.scoped(str('path'))
        if (a.recursive === true) {
          if (this.nodes.get(path)?.kind === 'file') throw `File exists: ${path}`
          this.mkdirs(path)
        } else {
          if (this.nodes.has(path)) throw `File exists: ${path}`
          this.parentDir(path)
          this.mkdirs(path)
        }
        return null
      }
      case 'fs.removeFile': {
        const path = this.scoped(str('path'))
        this.file(path)
        this.nodes.delete(path)
        return null
      }
      case 'fs.removeDir': {
        const path = this.scoped(str('path'))
        this.dir(path)
        const below = this.pathsUnder(path)
        if (below.length > 0 && a.recursive !== true) throw `Directory not empty: ${path}`
        for (const p of below) this.nodes.delete(p)
        this.nodes.delete(path)
        return null
      }
      case 'fs.rename': {
        const from = this.scoped(str('from'))
        const to = this.scoped(str('to'))
        const node = this.nodes.get(from)
        if (!node) throw `No such file or directory: ${from}`
        this.parentDir(to)
        if (node.kind === 'dir' && (to === from || to.startsWith(from + '/'))) throw `Invalid argument: ${to}`
        const target = this.nodes.get(to)
        if (target?.kind === 'dir' && (node.kind === 'file' || this.pathsUnder(to).length > 0))
          throw `Directory not empty: ${to}`
        if (target?.kind === 'file' && node.kind === 'dir') throw `Not a directory: ${to}`
        const moved = [from, ...this.pathsUnder(from)]
        const entries = moved.map((p) => [p, this.nodes.get(p)!] as const)
        for (const [p] of entries) this.nodes.delete(p)
        for (const [p, n] of entries) this.nodes.set(to + p.slice(from.length), n)
        return null
      }
      case 'fs.copyFile': {
        const from = this.file(this.scoped(str('from')))
        const to = this.scoped(str('to'))
        this.makeConfigDirFor(to)
        this.parentDir(to)
        if (this.nodes.get(to)?.kind === 'dir') throw `Is a directory: ${to}`
        const t = this.now()
        this.nodes.set(to, {
          kind: 'file',
          data: from.data.slice(),
          modifiedAtMs: t,
          createdAtMs: t,
          accessedAtMs: t,
          size: from.size,
        })
        return null
      }
      case 'fs.listCardFiles':
        return this.readDir(this.scoped(str('path')), false)
          .filter((entry) => this.nodes.get(entry.path)!.kind === 'file' && isCardFileName(entry.name))
          .map((entry) => {
            const meta = this.meta(entry.path)
            return { name: entry.name, modifiedAtMs: meta.modifiedAtMs, size: meta.size }
          })
      case 'library.commitCard': {
        const folder = this.scoped(str('folder'))
        this.dir(folder)
        const sides = a.sides as { side: 'front' | 'back'; from: string }[]
        const sources = sides.map((side) => this.file(this.scoped(side.from)))
        for (let number = a.number as number; number <= CARD_NUMBER_MAX; number++) {
          const names = sides.map((side) => cardFileName(number, side.side))
          if (names.some((name) => this.nodes.has(`${folder}/${name}`))) continue
          const t = this.now()
          names.forEach((name, i) =>
            this.nodes.set(`${folder}/${name}`, {
              kind: 'file',
              data: sources[i].data.slice(),
              modifiedAtMs: t,
              createdAtMs: t,
              accessedAtMs: t,
              size: sources[i].size,
            }),
          )
          return { number, names }
        }
        throw `no card number is left in ${folder}`
      }
      case 'library.prepareScratch': {
        const scratch = this.scoped(`${str('root')}/tempscan`)
        if (this.nodes.get(scratch)?.kind === 'file') throw `Not a directory: ${scratch}`
        this.mkdirs(scratch)
        return { replacedLink: false }
      }
      case 'library.clearScratch': {
        const scratch = this.scoped(`${str('root')}/tempscan`)
        let removed = 0
        for (const entry of this.readDir(scratch, false).sort((a, b) => (a.name < b.name ? -1 : 1))) {
          if (this.nodes.get(entry.path)!.kind === 'dir') throw `cannot remove ${entry.path}: Is a directory`
          this.nodes.delete(entry.path)
          removed++
        }
        return removed
      }
      case 'fs.listLibrary':
        return this.listLibrary(this.scoped(str('path')))
      case 'fs.canTrash':
        this.pathList(a.paths, cmd).forEach((p) => this.scoped(p))
        return this.trashAvailable
      case 'fs.trash': {
        const paths = this.pathList(a.paths, cmd).map((p) => this.scoped(p))
        const batch: { path: string; nodes: [string, Node][] }[] = []
        const failed: { path: string; error: string }[] = []
        for (const path of paths) {
          if (!this.trashAvailable || !this.nodes.has(path)) {
            failed.push({ path, error: this.trashAvailable ? 'No such file or directory' : 'no Trash here' })
            continue
          }
          const nodes = [path, ...this.pathsUnder(path)].map((p) => [p, this.nodes.get(p)!] as [string, Node])
          for (const [p] of nodes) this.nodes.delete(p)
          batch.push({ path, nodes })
        }
        const id = batch.length > 0 ? this.nextBatch++ : null
        if (id !== null) this.trashBatches.set(id, batch)
        return { batch: id, trashed: batch.map((b) => b.path), failed }
      }
      case 'fs.untrash': {
        const batch = this.trashBatches.get(Number(a.batch))
        if (!batch) throw 'that delete can no longer be undone'
        this.trashBatches.delete(Number(a.batch))
        const restored: string[] = []
        const failed: { path: string; error: string }[] = []
        for (const item of batch) {
          if (this.nodes.has(item.path)) {
            failed.push({ path: item.path, error: 'the name is taken; the file stays in the Trash' })
            continue
          }
          this.mkdirs(parentOf(item.path))
          for (const [p, n] of item.nodes) this.nodes.set(p, n)
          restored.push(item.path)
        }
        return { restored, failed }
      }
      case 'fs.removeFiles': {
        const failed: { path: string; error: string }[] = []
        for (const path of this.pathList(a.paths, cmd).map((p) => this.scoped(p))) {
          const node = this.nodes.get(path)
          if (node?.kind !== 'file') failed.push({ path, error: node ? 'Is a directory' : 'No such file or directory' })
          else this.nodes.delete(path)
        }
        return { failed }
      }
      case 'fs.moveCards': {
        if (!Array.isArray(a.cards)) throw 'invalid args `cards` for fs.moveCards: expected a list'
        return (a.cards as { from: string; to: string }[][]).map((card) => {
          const sides = card.map((side) => ({ from: this.scoped(side.from), to: this.scoped(side.to) }))
          const missing = sides.find((side) => this.nodes.get(side.from)?.kind !== 'file')
          if (missing) return { status: 'failed', error: `No such file or directory: ${missing.from}` }
          if (sides.some((side) => this.nodes.has(side.to))) return { status: 'taken' }
          for (const side of sides) {
            this.parentDir(side.to)
            this.nodes.set(side.to, this.nodes.get(side.from)!)
            this.nodes.delete(side.from)
          }
          return { status: 'moved' }
        })
      }
      case 'library.watch':
        this.watched.push(this.scoped(str('path')))
        return null
      case 'fs.exists':
        return this.nodes.has(this.scoped(str('path')))
      case 'metadata.metadata':
        return this.meta(str('path'))
      case 'metadata.exists': {
        const path = normalisePath(str('path'))
        return path !== null && this.nodes.has(path)
      }
      case 'metadata.batch': {
        const paths = a.paths
        if (!Array.isArray(paths)) throw 'invalid args `paths` for metadata.batch: expected a list'
        return paths.map((p) => {
          try {
            return this.meta(String(p))
          } catch {
            return null
          }
        })
      }
      case 'dialog.openPages': {
        const dir = this.scoped(str('dir'))
        if (dir !== `${this.documentDir}/Kartello/tempscan`) throw `dialog.openPages: ${dir} is not the scratch folder`
        const chosen = this.chosen
        this.chosen = []
        const pages: { name: string; original: string }[] = []
        let n = 1
        const bad = chosen.find((file) => !/\.(jpe?g|png|tiff?)$/i.test(file.name))
        if (bad) throw `${bad.name} is not a JPEG, PNG or TIFF picture`
        for (const file of chosen) {
          const ext = /\.(jpe?g|png|tiff?)$/i.exec(file.name)![1].toLowerCase()
          const kind = ext.startsWith('jp') ? 'jpg' : ext.startsWith('tif') ? 'tif' : 'png'
          while (this.nodes.has(`${dir}/import_${n}.${kind}`)) n++
          this.addFile(`${dir}/import_${n}.${kind}`, file.contents)
          pages.push({ name: `import_${n}.${kind}`, original: file.name })
          n++
        }
        return pages
      }
      case 'shell.open': {
        const address = str('address')
        if (!OPEN_ADDRESS.test(address)) throw `address not allowed by the open scope: ${address}`
        this.opened.push(address)
        return null
      }
      case 'process.spawn':
        return this.spawn(str('program'), a.args)
      case 'process.kill': {
        const id = Number(a.id)
        if (!this.running.has(id)) throw `no such process: ${id}`
        queueMicrotask(() => this.endProcess(id, null, 9))
        return null
      }
      case 'process.exit':
        this.lifecycle.push(`exit ${Number(a.code)}`)
        return null
      case 'process.relaunch':
        this.lifecycle.push('relaunch')
        return null
      case 'window.close':
        this.lifecycle.push('close')
        return null
      case 'updater.check': {
        const notice = this.updaterNotice
        this.offered = notice.status === 'UPDATE_AVAILABLE'
        queueMicrotask(() => this.emit({ type: 'updater', ...notice }))
        return notice
      }
      case 'updater.install':
        if (this.offered) {
          this.installs += 1
          const events = [...this.installEvents]
          queueMicrotask(() => events.forEach((e) => this.emit(e)))
        }
        return null
      case 'http.fetch':
        throw `url not allowed on the configured scope: ${String(a.url)}`
      default:
        throw `unknown host operation: ${cmd}`
    }
  }

  private spawn(program: string, rawArgs: unknown): { id: number } {
    const template = TOOL_TEMPLATES[program]
    if (!template) throw `program not allowed on the configured shell scope: ${program}`
    const given = Array.isArray(rawArgs) ? rawArgs.map(String) : []
    const args = template.map((fixed, i) => {
      if (fixed !== null) return fixed
      if (given[i] === undefined) throw `missing argument ${i} for ${program}`
      return given[i]
    })
    const id = this.nextId++
    this.spawned.push({ id, program, args })
    this.running.add(id)
    const script = this.tools.get(program)
    const run: ScriptedRun = typeof script === 'function' ? script(args) : (script ?? { code: 0 })
    if (!run.hold) {
      // The output follows the spawn answer, line by line, then the end.
      setTimeout(() => {
        for (const line of run.stdout ?? []) this.emitLine(id, line)
        for (const line of run.stderr ?? []) this.emitLine(id, line, 'stderr')
        this.endProcess(id, run.code === undefined ? 0 : run.code, run.signal ?? null)
      }, 0)
    }
    return { id }
  }

  /**
   * What the window would get reading a display reference or a small-copy address ("?thumb=WxH") from the
   * memory disk: the file's bytes, or for a small copy the text "small copy WxH of <file text>" as a JPEG;
   * 403 outside the display scope (documents and below, the temp folder itself), 404 for a missing file.
   * Tests hand it to the window's fetch.
   */
  display(address: string): Response {
    const answer = (status: number, body: BlobPart, type = 'text/plain') =>
      new Response(new Blob([body]), { status, headers: { 'Content-Type': type } })
    if (!address.startsWith(ASSET_PREFIX)) return answer(404, `not a display reference: ${address}`)
    const [encoded, query = ''] = address.slice(ASSET_PREFIX.length).split('?')
    const path = normalisePath(decodeURIComponent(encoded))
    const inside =
      path !== null && (path === this.tempDir || path === this.documentDir || path.startsWith(this.documentDir + '/'))
    if (!inside) return answer(403, `display reference outside the display scope: ${address}`)
    const node = this.nodes.get(path)
    if (node?.kind !== 'file') return answer(404, `No such file: ${path}`)
    const box = /(?:^|&)thumb=(\d+x\d+)(?:&|$)/.exec(query)?.[1]
    if (box) return answer(200, `small copy ${box} of ${decoder.decode(node.data)}`, 'image/jpeg')
    return answer(200, node.data.slice(), 'image/jpeg')
  }

  // ---- the file tree ----

  /**
   * The host's file-access scope: documents and below, the temp folder itself, .DS_Store files, and in the
   * configuration folder the settings file and the copy kept of an unreadable one.
   */
  private scoped(raw: string): string {
    const path = normalisePath(raw)
    const inside = (root: string) => path !== null && (path === root || path.startsWith(root + '/'))
    const allowed =
      path !== null &&
      (inside(this.documentDir) ||
        path === this.tempDir ||
        baseName(path) === '.DS_Store' ||
        path === `${this.configDir}/vendaro.conf` ||
        path === `${this.configDir}/kartello.conf` ||
        (parentOf(path) === this.configDir && /^vendaro\.conf\.bad(\.\d{1,4})?$/.test(baseName(path))))
    if (!allowed) throw `forbidden path: ${raw}`
    return path
  }

  private pathList(value: unknown, cmd: string): string[] {
    if (!Array.isArray(value) || value.some((p) => typeof p !== 'string'))
      throw `invalid args \`paths\` for ${cmd}: expected a list of texts`
    return value as string[]
  }

  private mkdirs(path: string): void {
    const parts = path.split('/').filter(Boolean)
    let current = ''
    for (const part of parts) {
      current += '/' + part
      const node = this.nodes.get(current)
      if (node?.kind === 'file') throw `Not a directory: ${current}`
      if (!node) {
        const t = this.now()
        this.nodes.set(current, {
          kind: 'dir',
          data: new Uint8Array(),
          modifiedAtMs: t,
          createdAtMs: t,
          accessedAtMs: t,
        })
      }
    }
  }

  private file(path: string): Node {
    const node = this.nodes.get(path)
    if (!node) throw `No such file or directory: ${path}`
    if (node.kind !== 'file') throw `Is a directory: ${path}`
    return node
  }

  private dir(path: string): Node {
    const node = this.nodes.get(path)
    if (!node) throw `No such file or directory: ${path}`
    if (node.kind !== 'dir') throw `Not a directory: ${path}`
    return node
  }

  // As the host: a file written straight into the configuration folder makes that folder when it is missing.
  private makeConfigDirFor(path: string): void {
    if (parentOf(path) === this.configDir && !this.nodes.has(this.configDir)) this.mkdirs(this.configDir)
  }

  private parentDir(path: string): void {
    const parent = parentOf(path)
    if (parent !== '/') this.dir(parent)
  }

  private readDir(path: string, recursive: boolean): DirEntry[] {
    this.dir(path)
    const entries: DirEntry[] = []
    for (const [p, node] of this.nodes) {
      if (parentOf(p) !== path || p === path) continue
      const entry: DirEntry = { name: baseName(p), path: p }
      if (node.kind === 'dir' && recursive) entry.children = this.readDir(p, true)
      entries.push(entry)
    }
    // As the host: by name, so that listings do not depend on the order of creation.
    return entries.sort((x, y) => (x.name < y.name ? -1 : x.name > y.name ? 1 : 0))
  }

  private listLibrary(root: string): LibrarySummary {
    const entries = this.readDir(root, false)
    const folders = entries
      .filter((entry) => this.nodes.get(entry.path)!.kind === 'dir' && entry.name !== __FACTS__.scratchFolderName)
      .map((entry) => {
        const names = this.readDir(entry.path, false)
          .filter((file) => this.nodes.get(file.path)!.kind === 'file' && isCardFileName(file.name))
          .map((file) => file.name)
        const numbers = names.map(cardNumberOf).filter((n): n is number => n !== null)
        return {
          name: entry.name,
          modifiedAtMs: this.nodes.get(entry.path)!.modifiedAtMs,
          cards: pairSides(names.map((name) => ({ name, path: '', image: '', modified: '', size: '', rotated: 0 })))
            .length,
          highest: numbers.length > 0 ? String(numbers.reduce((a, b) => Math.max(a, b))) : null,
        }
      })
    return { entries: entries.map((entry) => entry.name), folders }
  }

  private meta(raw: string): FileMetadata {
    const path = normalisePath(raw)
    const node = path === null ? undefined : this.nodes.get(path)
    if (!node) throw `No such file or directory: ${raw}`
    return {
      accessedAtMs: node.accessedAtMs,
      createdAtMs: node.createdAtMs,
      modifiedAtMs: node.modifiedAtMs,
      isDir: node.kind === 'dir',
      isFile: node.kind === 'file',
      isSymlink: false,
      size: node.kind === 'dir' ? 4096 : (node.size ?? node.data.length),
      permissions: { readonly: false },
      fileAttributes: 0,
    }
  }
}

/** A fake host installed as the interface's host; returns it for the test to drive. */
export function useFakeHost(options?: ConstructorParameters<typeof FakeHost>[0]): FakeHost {
  const fake = new FakeHost(options)
  setHost(fake.api)
  return fake
}
