// The interface's one way to the host: the core commands, the host services, host events and display
// references. Nothing else in the interface knows how messages travel; tests inject an in-memory host instead.
import {
  ASSET_PREFIX,
  THUMBNAIL_MAX_SIDE,
  type CoreAnswer,
  type CoreArgs,
  type CoreCommand,
  type HostEvent,
  type HostOpName,
  type HostOps,
} from './protocol'

export * from './protocol'

/** How messages reach the host: one call channel answered by promises, one event stream. */
export interface HostTransport {
  /** Resolves with the answer, rejects with the host's plain rejection text. */
  call(cmd: string, args: unknown): Promise<unknown>
  /** Adds an event listener; returns its removal. */
  listen(listener: (event: HostEvent) => void): () => void
}

export interface ProcessHandlers {
  stdout?: (line: string) => void
  stderr?: (line: string) => void
}

export interface ProcessEnd {
  code: number | null
  signal: number | null
}

export interface RunningProcess {
  id: number
  /** Resolves once the process has ended. */
  exited: Promise<ProcessEnd>
}

type NoArgs = Record<string, never>

/** The interface's view of the host, as createHostApi builds it over a transport. */
export type HostApi = ReturnType<typeof createHostApi>

/** The text of a rejection or an error, as the user or the log should see it. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  try {
    return JSON.stringify(error) ?? String(error)
  } catch {
    return String(error)
  }
}

// The one place that maps the host's operations to the interface's calls: every argument and answer type comes
// from the protocol's declarations (HostOps, CORE_COMMANDS), and HostApi is what this returns.
export function createHostApi(transport: HostTransport) {
  /** Any host operation by name, typed by the protocol. */
  const op = <K extends HostOpName>(name: K, args: HostOps[K][0]) =>
    transport.call(name, args) as Promise<HostOps[K][1]>
  const none = {} as NoArgs
  const done = async (p: Promise<unknown>): Promise<void> => {
    await p
  }

  const run = async (program: string, args: string[], handlers: ProcessHandlers = {}): Promise<RunningProcess> => {
    let id: number | null = null
    const early: HostEvent[] = []
    let finish!: (end: ProcessEnd) => void
    const exited = new Promise<ProcessEnd>((resolve) => (finish = resolve))
    let unlisten = () => {}

    const deliver = (event: HostEvent) => {
      if (!('id' in event) || event.id !== id) return
      if (event.type === 'process.stdout') handlers.stdout?.(event.line)
      else if (event.type === 'process.stderr') handlers.stderr?.(event.line)
      else if (event.type === 'process.exit') {
        unlisten()
        finish({ code: event.code, signal: event.signal })
      }
    }
    unlisten = transport.listen((event) => {
      if (id === null) {
        if (event.type.startsWith('process.')) early.push(event)
      } else {
        deliver(event)
      }
    })
    try {
      ;({ id } = await op('process.spawn', { program, args }))
    } catch (error) {
      unlisten()
      throw error
    }
    for (const event of early.splice(0)) deliver(event)
    return { id, exited }
  }

  return {
    /** Runs one core command with its declared arguments; rejects with its rejection text. */
    invoke: <C extends CoreCommand>(cmd: C, args: CoreArgs<C>) => transport.call(cmd, args) as Promise<CoreAnswer<C>>,
    op,
    /** Subscribes to every host event; returns the unsubscription. */
    onEvent: (listener: (event: HostEvent) => void) => transport.listen(listener),
    /** The address from which the window loads a file by itself. */
    convertFileSrc: (path: string) => ASSET_PREFIX + encodeURIComponent(path),
    /**
     * The address of a small JPEG copy of the picture at `path`, fitted into `width` x `height` pixels (never
     * enlarged): the host decodes and scales it off the window's threads. Same scope as convertFileSrc.
     */
    thumbnailSrc: (path: string, width: number, height: number) => {
      const side = (n: number) => Math.min(THUMBNAIL_MAX_SIDE, Math.max(1, Math.round(n)))
      return `${ASSET_PREFIX}${encodeURIComponent(path)}?thumb=${side(width)}x${side(height)}`
    },

    app: { info: () => op('app.info', none) },
    os: { info: () => op('os.info', none) },
    path: {
      documentDir: () => op('path.documentDir', none),
      configDir: () => op('path.configDir', none),
      tempDir: () => op('path.tempDir', none),
    },
    fs: {
      readDir: (path: string, options: { recursive?: boolean } = {}) =>
        op('fs.readDir', { path, recursive: options.recursive ?? false }),
      readTextFile: (path: string) => op('fs.readTextFile', { path }),
      readFileBase64: (path: string) => op('fs.readFileBase64', { path }),
      writeTextFile: (path: string, contents: string) => done(op('fs.writeTextFile', { path, contents })),
      createDir: (path: string, options: { recursive?: boolean } = {}) =>
        done(op('fs.createDir', { path, recursive: options.recursive ?? false })),
      removeFile: (path: string) => done(op('fs.removeFile', { path })),
      removeDir: (path: string, options: { recursive?: boolean } = {}) =>
        done(op('fs.removeDir', { path, recursive: options.recursive ?? false })),
      rename: (from: string, to: string) => done(op('fs.rename', { from, to })),
      copyFile: (from: string, to: string) => done(op('fs.copyFile', { from, to })),
      exists: (path: string) => op('fs.exists', { path }),
      listLibrary: (path: string) => op('fs.listLibrary', { path }),
      listCardFiles: (path: string) => op('fs.listCardFiles', { path }),
    },
    library: {
      commitCard: (folder: string, number: number, sides: { side: 'front' | 'back'; from: string }[]) =>
        op('library.commitCard', { folder, number, sides }),
      prepareScratch: (root: string) => op('library.prepareScratch', { root }),
      clearScratch: (root: string) => op('library.clearScratch', { root }),
    },
    metadata: {
      metadata: (path: string) => op('metadata.metadata', { path }),
      exists: (path: string) => op('metadata.exists', { path }),
      batch: (paths: string[]) => op('metadata.batch', { paths }),
    },
    shell: { open: (address: string) => done(op('shell.open', { address })) },
    process: {
      spawn: (program: string, args: string[]) => op('process.spawn', { program, args }),
      /**
       * Starts a declared tool and follows it: output lines go to the handlers in order, `exited` resolves at its
       * end. Events that arrive before the spawn answer are kept for it, so no line is lost.
       */
      run,
      kill: (id: number) => done(op('process.kill', { id })),
      exit: (code: number) => done(op('process.exit', { code })),
      relaunch: () => done(op('process.relaunch', none)),
    },
    window: { close: () => done(op('window.close', none)) },
    dialog: { openPages: (dir: string) => op('dialog.openPages', { dir }) },
    updater: {
      check: () => op('updater.check', none),
      install: () => done(op('updater.install', none)),
    },
    /** The host's HTTP client; its scope is empty, so it always refuses (remote content is fetched by the page). */
    http: { fetch: (url: string) => op('http.fetch', { url }) },
  }
}

/** The page's entry to the host, placed by the host into the app's own top-level page only. */
export interface KartelloBridge {
  call(cmd: string, args: unknown): Promise<unknown>
}

export interface HostWindow {
  __kartelloBridge?: KartelloBridge
  __kartelloEmit?: (event: HostEvent) => void
}

/** The window's own transport: the host's bridge entry answers by promises, events come through window.__kartelloEmit. */
export function webkitTransport(win: HostWindow = window as unknown as HostWindow): HostTransport | null {
  const bridge = win.__kartelloBridge
  if (!bridge) return null
  const listeners = new Set<(event: HostEvent) => void>()
  win.__kartelloEmit = (event: HostEvent) => {
    for (const listener of [...listeners]) {
      try {
        listener(event)
      } catch (error) {
        console.error('host event listener failed', error)
      }
    }
  }
  return {
    async call(cmd, args) {
      try {
        // The host answers JSON text (it keeps the order of keys); WebKit resolves with undefined when the host
        // answers nothing, which the protocol calls null.
        const answer = await bridge.call(cmd, args ?? {})
        return answer === undefined || answer === null ? null : JSON.parse(answer as string)
      } catch (error) {
        // WebKit wraps the host's rejection text in an Error; callers get the plain text back.
        throw errorText(error)
      }
    },
    listen(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

/** Used outside the window (a plain browser): every call is refused with a clear text. */
function absentTransport(): HostTransport {
  return {
    call: (cmd) => Promise.reject(`the host is not available (${cmd})`),
    listen: () => () => {},
  }
}

let current: HostApi | null = null

/** The host the interface talks to: the injected one, else the window's own. */
export function host(): HostApi {
  current ??= createHostApi(webkitTransport() ?? absentTransport())
  return current
}

/** Injects a host (tests, or a different transport); null goes back to the window's own at next use. */
export function setHost(api: HostApi | null): void {
  current = api
}
