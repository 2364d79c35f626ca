// Memory of the processes of one application run, found by the private HOME in their environment.
import { readdirSync, readFileSync } from 'node:fs'

/** Proportional set size (kB) of the web processes started for this HOME. */
export function webProcessPss(home) {
  return pssOf(home, 'WebKitWebProces')
}

/**
 * Proportional set size (kB) of the application process itself, which holds the window: where the page is
 * painted without compositing, the window's copy of the painted page is there.
 */
export function appProcessPss(home) {
  return pssOf(home, 'kartello')
}

/** Resident set size (kB) of the application process itself. */
export function appProcessRss(home) {
  return sumOf(home, 'kartello', (pid) =>
    Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]),
  )
}

function pssOf(home, name) {
  return sumOf(home, name, (pid) => {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1])
  })
}

function sumOf(home, name, measure) {
  let total = 0
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(name)) continue
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue
      total += measure(pid)
    } catch {
      // a process that ended meanwhile, or one of another user
    }
  }
  return total
}
