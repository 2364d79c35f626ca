// The updater against a local update service: checks, an install request before any offer, a tampered package
// refused. The signed installation through the update dialog is in updates.test.js.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startApp, callHost, collectEvents, events, waitForEvents, waitFor } from '../harness.js'
import { makeSignedPackage, standInPkexec } from '../update_package.js'

describe('the updater', () => {
  let app
  let work
  let server
  let port
  let mode = '204'
  const requests = []
  let good
  let tampered
  let signature
  // Nothing may reach the package installer in these tests: a stand-in records any attempt.
  const pkexecLog = () => join(work, 'pkexec.log')

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'kartello-update-'))
    ;({ good, tampered, signature } = makeSignedPackage(work))
    standInPkexec(join(work, 'bin'), pkexecLog(), join(work, 'installed.deb'))

    server = createServer((req, res) => {
      requests.push({ url: req.url, accept: req.headers.accept })
      if (req.url.startsWith('/api/v2/desktop-releases/')) {
        if (mode === '204') return res.writeHead(204).end()
        const version = mode === 'same' ? '1.0.10' : '1.1.0'
        const pkg = mode === 'tampered' ? 'tampered.deb' : 'good.deb'
        res.writeHead(200, { 'content-type': 'application/json' })
        return res.end(JSON.stringify({
          version,
          notes: 'Sharper crops',
          pub_date: '2026-12-01T10:00:00Z',
          platforms: {
            'windows-x86_64': { url: `http://127.0.0.1:${port}/windows.zip`, signature: 'unused' },
            'linux-x86_64': { url: `http://127.0.0.1:${port}/${pkg}`, signature },
          },
        }))
      }
      if (req.url === '/good.deb' || req.url === '/tampered.deb') {
        const body = req.url === '/good.deb' ? good : tampered
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length })
        return res.end(body)
      }
      res.writeHead(404).end()
    })
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    port = server.address().port

    app = await startApp({
      env: {
        KARTELLO_UPDATE_URL: `http://127.0.0.1:${port}`,
        KARTELLO_UPDATE_PUBKEY: readFileSync(join(work, 'key.pub')).toString('base64'),
        PATH: `${join(work, 'bin')}:${process.env.PATH}`,
      },
    })
    // The page checks by itself once at start: let that check finish before the tests count notices.
    await waitFor(() => requests.length >= 1, 20000, "the page's own check at start")
    await new Promise((r) => setTimeout(r, 1000))
    await collectEvents(app)
  })
  after(async () => {
    await app?.stop()
    await new Promise((r) => server?.close(r))
    rmSync(work, { recursive: true, force: true })
  })

  const updaterEvents = async () => (await events(app)).filter((e) => e.type.startsWith('updater'))

  it('answers UPTODATE for 204 and for the running version', async () => {
    mode = '204'
    assert.deepEqual(await callHost(app, 'updater.check'), { ok: true, value: { status: 'UPTODATE' } })
    assert.deepEqual(requests.at(-1), { url: '/api/v2/desktop-releases/linux/x86_64/1.0.10', accept: 'application/json' })
    mode = 'same'
    assert.deepEqual(await callHost(app, 'updater.check'), { ok: true, value: { status: 'UPTODATE' } })
    // Each answer is also an event.
    assert.deepEqual((await updaterEvents()).map((e) => e.status), ['UPTODATE', 'UPTODATE'])
  })

  it('ignores an install request before any update was offered', async () => {
    assert.deepEqual(await callHost(app, 'updater.install'), { ok: true, value: null })
    mode = '204'
    await callHost(app, 'updater.check')
    assert.deepEqual((await updaterEvents()).map((e) => e.status), ['UPTODATE', 'UPTODATE', 'UPTODATE'])
    assert.ok(!requests.some((r) => r.url.endsWith('.deb')))
  })

  it('offers a higher version and refuses a package whose signature does not match', async () => {
    mode = 'tampered'
    assert.deepEqual(await callHost(app, 'updater.check'), {
      ok: true,
      value: { status: 'UPDATE_AVAILABLE', version: '1.1.0', date: '2026-12-01T10:00:00Z', body: 'Sharper crops' },
    })
    const before = (await updaterEvents()).length
    assert.deepEqual(await callHost(app, 'updater.install'), { ok: true, value: null })
    const seen = await waitForEvents(app, (all) => all.some((e) => e.status === 'ERROR'), 'the installation to fail')
    const install = seen.filter((e) => e.type.startsWith('updater')).slice(before)
    assert.deepEqual(install.filter((e) => e.type === 'updater').map((e) => e.status), ['PENDING', 'DOWNLOADED', 'ERROR'])
    const progress = install.filter((e) => e.type === 'updater.progress')
    assert.equal(progress.reduce((sum, e) => sum + e.chunkLength, 0), tampered.length)
    assert.ok(progress.every((e) => e.contentLength === tampered.length))
    assert.match(install.at(-1).error, /signature does not match/)
    assert.equal(requests.at(-1).accept, 'application/octet-stream')
    assert.throws(() => readFileSync(pkexecLog()), { code: 'ENOENT' }, 'nothing may reach the package installer')
    // The refused download is not left behind.
    assert.deepEqual(readdirSync(app.temp).filter((name) => name.startsWith('kartello-update-')), [])
    assert.deepEqual(await callHost(app, 'app.info').then((a) => a.ok), true)
  })
})
