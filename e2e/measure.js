// Measures the real app: exec-to-first-paint time and the memory (PSS) of all its processes.
// Usage: node measure.js [runs]   (KARTELLO_BINARY picks another build)
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync, rmSync } from 'node:fs'
import { makeHome, appBinary } from './harness.js'

const runs = Number(process.argv[2] ?? 5)

function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    })
    xvfb.stdio[3].once('data', (d) => resolve({ xvfb, display: `:${String(d).trim()}` }))
    xvfb.on('error', reject)
  })
}

function descendants(root) {
  const children = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(Number(entry))
    } catch {
      // The process ended between the listing and the read: it has no children to count.
    }
  }
  const all = [root]
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []))
  return all
}

function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))
    return m ? Number(m[1]) : 0
  } catch {
    return 0
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const paints = []
const memory = []
for (let i = 0; i < runs; i++) {
  const { xvfb, display } = await startXvfb()
  const dirs = makeHome()
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    TMPDIR: dirs.temp,
    NO_AT_BRIDGE: '1',
    KARTELLO_REPORT_FIRST_PAINT: '1',
  }
  const app = spawn(appBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] })
  const paint = await new Promise((resolve, reject) => {
    let text = ''
    const timer = setTimeout(() => reject(new Error('no first paint within 60 s')), 60000)
    app.stderr.on('data', (d) => {
      text += d
      const m = /first paint (\d+) ms/.exec(text)
      if (m) {
        clearTimeout(timer)
        resolve(Number(m[1]))
      }
    })
  })
  await new Promise((r) => setTimeout(r, 3000)) // let the page settle before reading memory
  const pids = descendants(app.pid)
  const total = pids.reduce((sum, pid) => sum + pssKiB(pid), 0)
  paints.push(paint)
  memory.push(total)
  console.log(
    `run ${i + 1}: first paint ${paint} ms, PSS ${(total / 1024).toFixed(1)} MiB over ${pids.length} processes`,
  )
  app.kill('SIGTERM')
  await new Promise((r) => app.once('exit', r))
  xvfb.kill('SIGTERM')
  rmSync(dirs.home, { recursive: true, force: true })
}
console.log(`median of ${runs}: first paint ${median(paints)} ms, PSS ${(median(memory) / 1024).toFixed(1)} MiB`)
