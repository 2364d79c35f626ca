// The updater's memory during a large download in the real application; see update_download.sh.
import {
  closeSync,
  createReadStream,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  realpathSync,
  rmSync,
  writeSync,
} from 'node:fs'
import { createServer } from 'node:http'
import { randomBytes } from 'node:crypto'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { appBinary, callHost, collectEvents, startApp, waitForEvents } from '../e2e/harness.js'
import { makeSignedPackage } from '../e2e/update_package.js'

const { values } = parseArgs({ options: { mb: { type: 'string', default: '300' } } })
const megabytes = Number(values.mb)

const work = mkdtempSync(join(tmpdir(), 'kartello-update-bench-'))
const { signature, publicKey } = makeSignedPackage(work)
const big = join(work, 'big.deb')
const fd = openSync(big, 'w')
for (let i = 0; i < megabytes; i++) writeSync(fd, randomBytes(1 << 20))
closeSync(fd)
const size = megabytes << 20

let port
const server = createServer((req, res) => {
  if (req.url.startsWith('/api/')) {
    res.writeHead(200, { 'content-type': 'application/json' })
    return res.end(
      JSON.stringify({
        version: '9.0.0',
        platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${port}/big.deb`, signature } },
      }),
    )
  }
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size })
  createReadStream(big).pipe(res)
})
await new Promise((r) => server.listen(0, '127.0.0.1', r))
port = server.address().port

const peakKb = (pid) => Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1])
const app = await startApp({
  env: { KARTELLO_UPDATE_URL: `http://127.0.0.1:${port}`, KARTELLO_UPDATE_PUBKEY: publicKey },
})
try {
  const binary = realpathSync(appBinary)
  const pid = readdirSync('/proc').find((p) => {
    try {
      return (
        /^\d+$/.test(p) &&
        realpathSync(`/proc/${p}/exe`) === binary &&
        readFileSync(`/proc/${p}/environ`, 'latin1').split('\0').includes(`HOME=${app.home}`)
      )
    } catch {
      return false
    }
  })
  await collectEvents(app)
  await callHost(app, 'updater.check')
  const before = peakKb(pid)
  const started = Date.now()
  await callHost(app, 'updater.install')
  const seen = await waitForEvents(
    app,
    (all) => all.some((e) => e.status === 'ERROR'),
    'the installation to end',
    600000,
  )
  const seconds = (Date.now() - started) / 1000
  const after = peakKb(pid)
  console.log(`package: ${megabytes} MiB; ended with: ${seen.filter((e) => e.status === 'ERROR').at(-1).error}`)
  console.log(
    `app peak resident size: ${(before / 1024).toFixed(0)} MiB before the download, ${(after / 1024).toFixed(0)} MiB after (+${((after - before) / 1024).toFixed(0)} MiB); ${seconds.toFixed(1)} s`,
  )
} finally {
  await app.stop()
  server.close()
  rmSync(work, { recursive: true, force: true })
}
