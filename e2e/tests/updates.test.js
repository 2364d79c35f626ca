// The updater, the update pop-up and the update dialog in the real window, against a local update service: an
// install request before any offer is ignored, the check at start offers a newer version, a tampered package is
// refused (with its notices, and an installation that can be tried again), checks answer UPTODATE for no content and
// for the running version, a failed manual check opens nothing, and a signed installation: exactly the verified
// package goes to the package installer (through a stand-in privilege helper), the application ends with exit code 0
// and is started again.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import {
  chmodSync,
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  appBinary,
  callHost,
  collectEvents,
  events,
  projectVersion,
  screenshot,
  startApp,
  waitFor,
  waitForEvents,
} from '../harness.js'
import { makeSignedPackage, standInPkexec } from '../update_package.js'
import { byTestId, menu, texts, waitForTexts } from '../page.js'

const $ = byTestId

// Dialogs fade in over 300 ms: a picture is taken once they have, and once the window has painted since.
async function picture(app, name) {
  await new Promise((r) => setTimeout(r, 400))
  await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())))
  await screenshot(app, name)
}

/** A promise with its resolver, for answers the service holds back until a test lets them go. */
function gate() {
  let open
  const promise = new Promise((r) => (open = r))
  return { promise, open }
}

describe('the updater, its pop-up and its dialog', () => {
  let app
  let work
  let server
  let port
  let mode = 'tampered'
  // While set, package downloads wait for it: the installation is seen under way.
  let held = null
  // The page's own check at start waits for this: an install request can come before any offer.
  const startCheck = gate()
  const requests = []
  let good
  let tampered
  let signature
  const pkexecLog = () => join(work, 'pkexec.log')
  const aptLog = () => join(work, 'apt.log')
  const installed = () => join(work, 'installed.deb')
  const exitCode = () => join(work, 'exit-code')
  const checks = () => requests.filter((r) => r.url.startsWith('/api/v2/desktop-releases/')).length
  const updaterEvents = async () => (await events(app)).filter((e) => e.type.startsWith('updater'))

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'kartello-updates-'))
    ;({ good, tampered, signature } = makeSignedPackage(work))
    standInPkexec(join(work, 'bin'), pkexecLog(), installed(), aptLog())
    // The app is started through a wrapper that keeps its exit code: the driver started it, so nothing else can see it.
    const wrapper = join(work, 'kartello')
    writeFileSync(wrapper, `#!/bin/sh\n'${realpathSync(appBinary)}' "$@"\necho $? > '${exitCode()}'\n`)
    chmodSync(wrapper, 0o755)

    server = createServer((req, res) => {
      const first = requests.length === 0
      requests.push({ url: req.url, accept: req.headers.accept })
      if (req.url.startsWith('/api/v2/desktop-releases/')) {
        return void Promise.resolve(first ? startCheck.promise : null).then(() => {
          if (mode === '204') return res.writeHead(204).end()
          if (mode === 'broken') return res.writeHead(503).end('down for maintenance')
          const pkg = mode === 'tampered' ? 'tampered.deb' : 'good.deb'
          res.writeHead(200, { 'content-type': 'application/json' })
          res.end(
            JSON.stringify({
              version: mode === 'same' ? projectVersion : '1.1.0',
              notes: 'Sharper crops',
              pub_date: '2026-12-01T10:00:00Z',
              platforms: {
                'windows-x86_64': { url: `http://127.0.0.1:${port}/windows.zip`, signature: 'unused' },
                'linux-x86_64': { url: `http://127.0.0.1:${port}/${pkg}`, signature },
              },
            }),
          )
        })
      }
      if (req.url === '/good.deb' || req.url === '/tampered.deb') {
        const body = req.url === '/good.deb' ? good : tampered
        return void Promise.resolve(held?.promise).then(() => {
          res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length })
          res.end(body)
        })
      }
      res.writeHead(404).end()
    })
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    port = server.address().port

    app = await startApp({
      binary: wrapper,
      env: {
        KARTELLO_UPDATE_URL: `http://127.0.0.1:${port}`,
        KARTELLO_UPDATE_PUBKEY: readFileSync(join(work, 'key.pub')).toString('base64'),
        KARTELLO_TEST_PKEXEC: join(work, 'bin/pkexec'),
      },
    })
  })
  after(async () => {
    startCheck.open()
    await app?.stop()
    await new Promise((r) => server?.close(r))
    rmSync(work, { recursive: true, force: true })
  })

  it('ignores an install request before any offer, then shows the pop-up once the check at start finds a newer version', async () => {
    await waitFor(() => checks() === 1, 20000, "the page's own check at start")
    await collectEvents(app)
    assert.deepEqual(await callHost(app, 'updater.install'), { ok: true, value: null })
    startCheck.open()
    await (await $(app, 'update-popup')).waitForDisplayed({ timeout: 20000 })
    await waitForEvents(
      app,
      (all) => all.some((e) => e.status === 'UPDATE_AVAILABLE'),
      'the notice of the check at start',
    )
    assert.deepEqual(
      (await updaterEvents()).map((e) => e.status),
      ['UPDATE_AVAILABLE'],
    )
    assert.ok(!requests.some((r) => r.url.endsWith('.deb')), 'nothing may be downloaded before an offer')
    assert.equal(checks(), 1)
    const [text] = await texts(app, 'update-popup')
    assert.match(
      text,
      /^New version available An improved version of the Kartello is available\. Please click the button below to update your app\. Update App View Changelog$/,
    )
    await picture(app, 'update-popup')
  })

  it('opens the dialog from "Update App" with the offered version', async () => {
    await (await $(app, 'update-app')).click()
    await waitForTexts(app, 'updates-title', ['New Version Available'], 'the update dialog')
    assert.deepEqual(await texts(app, 'updates-line'), ['Kartello (1.1.0)'])
    assert.deepEqual(await texts(app, 'updates-cancel'), ['Cancel'])
    await picture(app, 'update-dialog')
  })

  it('refuses a tampered package: the indicator stops, the notices say why, nothing is kept or installed, and the user may try again', async () => {
    const before = (await updaterEvents()).length
    let release
    held = { promise: new Promise((r) => (release = r)) }
    await (await $(app, 'install-updates')).click()
    await waitFor(() => requests.some((r) => r.url === '/tampered.deb'), 20000, 'the package download')
    await (await $(app, 'install-busy')).waitForDisplayed({ timeout: 5000 })
    assert.equal(await (await $(app, 'install-updates')).isEnabled(), false)
    await picture(app, 'update-installing')
    held = null
    release()
    await waitForTexts(app, 'install-updates', ['Install Updates'], 'the indicator to stop')
    assert.equal(await (await $(app, 'install-updates')).isEnabled(), true)
    assert.deepEqual(await texts(app, 'install-busy'), [])
    assert.ok(!existsSync(pkexecLog()), 'nothing may reach the package installer')
    await picture(app, 'update-install-failed')
    const seen = await waitForEvents(app, (all) => all.some((e) => e.status === 'ERROR'), 'the notice of the failure')
    const install = seen.filter((e) => e.type.startsWith('updater')).slice(before)
    assert.deepEqual(
      install.filter((e) => e.type === 'updater').map((e) => e.status),
      ['PENDING', 'DOWNLOADED', 'ERROR'],
    )
    const progress = install.filter((e) => e.type === 'updater.progress')
    assert.equal(
      progress.reduce((sum, e) => sum + e.chunkLength, 0),
      tampered.length,
    )
    assert.ok(progress.every((e) => e.contentLength === tampered.length))
    assert.match(install.at(-1).error, /signature does not match/)
    assert.equal(requests.at(-1).accept, 'application/octet-stream')
    // The refused download is not left behind.
    assert.deepEqual(
      readdirSync(app.temp).filter((name) => name.startsWith('kartello-update-')),
      [],
    )
    // Pressed again, the installation is asked for (and fails) again.
    await (await $(app, 'install-updates')).click()
    await waitFor(() => requests.filter((r) => r.url === '/tampered.deb').length === 2, 20000, 'a second download')
    await waitForTexts(app, 'install-updates', ['Install Updates'], 'the indicator to stop again')
    await (await $(app, 'updates-cancel')).click()
    await waitFor(async () => (await texts(app, 'updates-dialog')).length === 0, 5000, 'the dialog to close')
  })

  it('answers UPTODATE for no content and for the running version, and the manual check says there is no update', async () => {
    const before = (await updaterEvents()).length
    mode = '204'
    assert.deepEqual(await callHost(app, 'updater.check'), { ok: true, value: { status: 'UPTODATE' } })
    assert.deepEqual(requests.at(-1), {
      url: `/api/v2/desktop-releases/linux/x86_64/${projectVersion}`,
      accept: 'application/json',
    })
    mode = 'same'
    assert.deepEqual(await callHost(app, 'updater.check'), { ok: true, value: { status: 'UPTODATE' } })
    // Each answer is also a notice.
    const seen = await waitForEvents(
      app,
      (all) => all.filter((e) => e.type.startsWith('updater')).length >= before + 2,
      'two notices',
    )
    assert.deepEqual(
      seen
        .filter((e) => e.type.startsWith('updater'))
        .slice(before)
        .map((e) => e.status),
      ['UPTODATE', 'UPTODATE'],
    )
    mode = '204'
    await menu(app, 'Check for Updates...')
    await waitForTexts(app, 'updates-title', ['No Update Available'], 'the no-update dialog')
    assert.deepEqual(await texts(app, 'updates-line'), ['You’re on the latest version of Kartello.'])
    assert.deepEqual(await texts(app, 'install-updates'), [])
    await picture(app, 'update-none')
    await (await $(app, 'updates-ok')).click()
    await waitFor(async () => (await texts(app, 'updates-dialog')).length === 0, 5000, 'the dialog to close')
  })

  it('opens nothing when the manual check fails', async () => {
    mode = 'broken'
    const before = checks()
    await menu(app, 'Check for Updates...')
    await waitFor(() => checks() === before + 1, 10000, 'the check')
    // The answer travels back through the host; give it the time a dialog would need to appear.
    await new Promise((r) => setTimeout(r, 1000))
    assert.deepEqual(await texts(app, 'updates-dialog'), [])
  })

  // The app ends as soon as the installer step has started, so the page's own call gets no answer: the test judges
  // by what is seen from outside, and holds the package back until its last call to the window has returned.
  it('installs a signed package from the manual check: the package installer gets exactly it, the app ends with 0 and starts again', async () => {
    mode = 'good'
    const binary = realpathSync(appBinary)
    const running = () => processesOf(binary, app.home)
    const [first] = running()
    await menu(app, 'Check for Updates...')
    await waitForTexts(app, 'updates-title', ['New Version Available'], 'the update dialog')
    let release
    held = { promise: new Promise((r) => (release = r)) }
    await (await $(app, 'install-updates')).click()
    await waitFor(() => requests.some((r) => r.url === '/good.deb'), 20000, 'the package download')
    release()
    await waitFor(() => existsSync(exitCode()), 30000, 'the app to end')
    assert.equal(readFileSync(exitCode(), 'utf8').trim(), '0')
    await waitFor(() => existsSync(installed()), 30000, 'the package installer')
    // The prompt ran the privileged install program on the package's absolute path, after the end of options;
    // the package installer got the copy that program checked in its own folder, and exactly the signed bytes.
    const prompted = readFileSync(pkexecLog(), 'utf8').split('\n')
    assert.match(prompted[0], /^\/.*\/kartello-update-install$/)
    assert.equal(prompted[1], '--')
    assert.match(prompted[2], new RegExp(`^${app.temp}/kartello-update-[^/]+/kartello-update\\.deb$`))
    assert.equal(prompted[3], signature)
    const apt = readFileSync(aptLog(), 'utf8').split('\n')
    assert.deepEqual(apt.slice(0, 4), ['install', '-y', '--no-remove', '--'])
    assert.ok(apt[4].startsWith(join(work, 'bin/root-only/')), apt[4])
    assert.ok(readFileSync(installed()).equals(good), 'the installer got exactly the signed package')
    // Started again, without automation, and the download folder removed.
    await waitFor(() => running().some((pid) => pid !== first), 30000, 'the app to start again')
    assert.deepEqual(
      readdirSync(app.temp).filter((name) => name.startsWith('kartello-update-')),
      [],
    )
  })
})

/** Ids of the running processes of `binary` with the given HOME. */
function processesOf(binary, home) {
  const found = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (realpathSync(`/proc/${entry}/exe`) !== binary) continue
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`))
        found.push(Number(entry))
    } catch {
      // gone already, or not ours to read
    }
  }
  return found
}
