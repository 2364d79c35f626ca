// Starts the real Kartello window under a virtual display and drives it through WebKitWebDriver.
// Every run gets its own display, its own HOME with XDG folders, and its own driver port; stop() undoes it all.
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync, readdirSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname, resolve } from 'node:path'
import { createServer } from 'node:net'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { remote } from 'webdriverio'

const here = dirname(fileURLToPath(import.meta.url))
export const repoRoot = resolve(here, '..')
export const appBinary = process.env.KARTELLO_BINARY ?? join(repoRoot, 'build/bin/kartello')
export const artifactsDir = join(here, 'artifacts')
// The application's version, as the facts both sides share state it.
export const projectVersion = JSON.parse(readFileSync(join(repoRoot, 'facts/facts.json'), 'utf8')).version.value
const run = promisify(execFile)

function withTimeout(promise, ms, what) {
  let timer
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ms} ms`)), ms)
    }),
  ]).finally(() => clearTimeout(timer))
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
  })
}

// Xvfb picks a free display itself and writes its number to the given descriptor.
function startXvfb() {
  return new Promise((resolveDisplay, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    })
    let text = ''
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 15000)
    xvfb.on('error', reject)
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk
      if (text.includes('\n')) {
        clearTimeout(timer)
        resolveDisplay({ process: xvfb, display: `:${text.trim()}` })
      }
    })
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended early (${code})`)))
  })
}

/** Ends a child this harness started, and waits until it is gone. */
async function stopChild(child, timeoutMs = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return
  const exited = new Promise((r) => child.once('exit', r))
  child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs)
  await exited
  clearTimeout(timer)
}

/** Processes still running with this run's private HOME (the app and its web processes), by id. */
function processesWithHome(home) {
  const found = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`))
        found.push(Number(entry))
    } catch {
      // gone already, or not ours to read
    }
  }
  return found
}

async function endStrays(home) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const pids = processesWithHome(home)
    if (pids.length === 0) return
    for (const pid of pids) {
      try {
        process.kill(pid, signal)
      } catch {
        // already ended
      }
    }
    await new Promise((r) => setTimeout(r, 1000))
  }
}

// On a busy machine a closing animation or a page's first paint can take many times its usual time (a dialog's
// 150 ms fade took 6 s at load 48). A wait for a condition exists only to catch one that never comes, so no wait,
// ours or WebdriverIO's, gives up sooner than this.
const LEAST_WAIT_MS = 60000

async function waitFor(check, timeoutMs, what, intervalMs = 100) {
  const end = Date.now() + Math.max(timeoutMs, LEAST_WAIT_MS)
  for (;;) {
    if (await check()) return
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, intervalMs))
  }
}

async function xdotool(env, ...args) {
  const { stdout } = await run('xdotool', args, { env })
  return stdout.trim()
}

/** A temporary HOME with the XDG folders the app uses. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'kartello-e2e-'))
  for (const dir of ['Documents', '.config', '.local/share', '.cache', 'tmp'])
    mkdirSync(join(home, dir), { recursive: true })
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  return {
    home,
    documents: join(home, 'Documents'),
    config: join(home, '.config'),
    temp: join(home, 'tmp'),
  }
}

/**
 * Starts everything and opens a session on the app.
 * options: { binary, windowManager, env }
 */
export async function startApp(options = {}) {
  const binary = options.binary ?? appBinary
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the application first`)
  const dirs = makeHome()
  // Undone in reverse order: whatever still runs with the private HOME ends before the HOME is removed.
  const cleanups = [
    () => rmSync(dirs.home, { recursive: true, force: true, maxRetries: 5 }),
    // A test may give the app a HOME of its own: strays are found by the HOME the app really had.
    async () => {
      await endStrays(dirs.home)
      if (app.env && app.env.HOME !== dirs.home) await endStrays(app.env.HOME)
    },
  ]
  const app = { ...dirs, binary, browser: null, env: null, stop: null }
  app.stop = async () => {
    if (app.browser) await withTimeout(app.browser.deleteSession(), 10000, 'closing the session').catch(() => {})
    app.browser = null
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup()
      } catch {
        // keep cleaning up the rest
      }
    }
    cleanups.length = 0
  }
  try {
    const xvfb = await startXvfb()
    cleanups.push(() => stopChild(xvfb.process))
    const env = {
      ...process.env,
      DISPLAY: xvfb.display,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: join(dirs.home, '.local/share'),
      XDG_CACHE_HOME: join(dirs.home, '.cache'),
      TMPDIR: dirs.temp,
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      ...options.env,
    }
    delete env.XDG_DOCUMENTS_DIR
    app.env = env
    if (options.windowManager) {
      const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' })
      cleanups.push(() => stopChild(wm))
      // Openbox also takes over windows mapped before it was ready, so there is nothing to wait for.
    }
    const port = await freePort()
    const driver = spawn('WebKitWebDriver', [`--host=127.0.0.1`, `--port=${port}`], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let driverLog = ''
    driver.stdout.on('data', (c) => (driverLog += c))
    driver.stderr.on('data', (c) => (driverLog += c))
    cleanups.push(() => stopChild(driver))
    app.driverLog = () => driverLog
    await waitFor(
      async () => {
        try {
          const res = await fetch(`http://127.0.0.1:${port}/status`)
          return res.ok
        } catch {
          return false
        }
      },
      15000,
      'WebKitWebDriver',
    )
    // Session creation hangs when the app does not take part in automation: bounded.
    app.browser = await withTimeout(
      remote({
        hostname: '127.0.0.1',
        port,
        logLevel: 'warn',
        connectionRetryCount: 0,
        connectionRetryTimeout: 60000,
        capabilities: {
          browserName: 'Kartello',
          'webkitgtk:browserOptions': { binary, args: ['--automation'] },
          'wdio:enforceWebDriverClassic': true,
        },
      }),
      60000,
      'opening a WebDriver session',
    )
    await app.browser.setTimeout({ script: 30000 })
    for (const name of ['waitForDisplayed', 'waitForExist', 'waitForClickable', 'waitForEnabled']) {
      app.browser.overwriteCommand(
        name,
        function (original, options = {}) {
          return original({ ...options, timeout: Math.max(options.timeout ?? 0, LEAST_WAIT_MS) })
        },
        true,
      )
    }
    return app
  } catch (error) {
    await app.stop()
    throw error
  }
}

/**
 * Calls the bridge from the page; answers { ok, value } or { ok: false, rejection }.
 * (Not `error`: WebDriver clients read a result with an `error` key as a failed command.)
 */
export async function callHost(app, cmd, args = {}) {
  return app.browser.executeAsync(
    (cmd, args, done) => {
      window.__kartelloBridge.call(cmd, args).then(
        (value) => done({ ok: true, value: value === undefined ? '(undefined)' : JSON.parse(value) }),
        (e) => done({ ok: false, rejection: e instanceof Error ? e.message : String(e) }),
      )
    },
    cmd,
    args,
  )
}

/** Collects host events in the page from now on (alongside the page's own listener). */
export async function collectEvents(app) {
  // The page installs its own listener with its first host call; wrapping before that would be replaced.
  await waitFor(
    async () => app.browser.execute(() => typeof window.__kartelloEmit === 'function'),
    30000,
    'the page to listen for host events',
  )
  await app.browser.execute(() => {
    if (window.__e2eEvents) return
    window.__e2eEvents = []
    const original = window.__kartelloEmit
    window.__kartelloEmit = (event) => {
      window.__e2eEvents.push(event)
      if (original) original(event)
    }
  })
}

export async function events(app) {
  return app.browser.execute(() => window.__e2eEvents ?? [])
}

/** Waits until `predicate(events)` holds; returns the events. */
export async function waitForEvents(app, predicate, what, timeoutMs = 20000) {
  let seen = []
  await waitFor(async () => predicate((seen = await events(app))), timeoutMs, what, 200).catch((error) => {
    throw new Error(`${error.message}; events so far: ${JSON.stringify(seen).slice(0, 2000)}`)
  })
  return seen
}

export async function screenshot(app, name) {
  mkdirSync(artifactsDir, { recursive: true })
  const file = join(artifactsDir, `${name}.png`)
  await app.browser.saveScreenshot(file)
  return file
}

/** The app's top-level window through the X server: { id, name, width, height }. */
export async function appWindow(app) {
  let id = ''
  await waitFor(
    async () => {
      try {
        id = (await xdotool(app.env, 'search', '--onlyvisible', '--name', '^Kartello$')).split('\n')[0]
        return id !== ''
      } catch {
        return false
      }
    },
    10000,
    'the Kartello window',
  )
  const name = await xdotool(app.env, 'getwindowname', id)
  const geometry = await xdotool(app.env, 'getwindowgeometry', '--shell', id)
  const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)[1])
  return { id, name, width: value('WIDTH'), height: value('HEIGHT') }
}

export { xdotool, waitFor, withTimeout }
