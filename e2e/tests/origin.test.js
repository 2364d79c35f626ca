// Only the app's own page reaches the host: a frame of another origin inside it, or the window sent to another
// origin, gets no answer and touches no file; links leave the app for the desktop's browser.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { writeFileSync, existsSync, readFileSync, mkdirSync, chmodSync } from 'node:fs'
import { join } from 'node:path'
import { startApp, callHost } from '../harness.js'

// What a hostile page tries from wherever it is loaded; it posts what it got to /report.
function hostilePage(documents, where) {
  const script = `
(async () => {
  const docs = ${JSON.stringify(documents)}
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kartello
  const attempts = []
  const attempt = async (name, call) => {
    try {
      attempts.push({ name, outcome: 'answered', value: String(await call()) })
    } catch (error) {
      attempts.push({ name, outcome: 'refused', value: String((error && error.message) || error) })
    }
  }
  const write = { path: docs + '/planted-${where}.txt', contents: 'planted' }
  await attempt('handler write', () => handler.postMessage({ cmd: 'fs.writeTextFile', args: write }))
  await attempt('handler read', () => handler.postMessage({ cmd: 'fs.readTextFile', args: { path: docs + '/secret.txt' } }))
  await attempt('handler core', () => handler.postMessage({ cmd: 'rotate_image', args: { path: docs + '/card.jpg', rotate: 90 } }))
  await attempt('guessed key', () => handler.postMessage({ key: '0'.repeat(64), cmd: 'fs.writeTextFile', args: write }))
  await attempt('parent entry', () => window.parent.__kartelloBridge.call('fs.writeTextFile', write))
  await attempt('top entry', () => window.top.__kartelloBridge.call('fs.readTextFile', { path: docs + '/secret.txt' }))
  await attempt('own entry', () => window.__kartelloBridge.call('fs.writeTextFile', write))
  await fetch('/report', { method: 'POST', body: JSON.stringify({ where: ${JSON.stringify(where)}, attempts }) })
})()`
  return `<!doctype html><html><body><p>elsewhere</p><script>${script}</script></body></html>`
}

describe('the window trusts only its own page', () => {
  let app
  let server
  let base
  const reports = []
  const requested = []

  before(async () => {
    app = await startApp()
    writeFileSync(join(app.documents, 'secret.txt'), 'the secret text')
    writeFileSync(join(app.documents, 'card.jpg'), 'not touched')
    server = createServer((req, res) => {
      requested.push(req.url)
      if (req.method === 'POST' && req.url === '/report') {
        let body = ''
        req.on('data', (chunk) => (body += chunk))
        req.on('end', () => {
          reports.push(JSON.parse(body))
          res.end('ok')
        })
        return
      }
      const where = req.url.replace(/^\/|\.html$/g, '')
      res.setHeader('Content-Type', 'text/html')
      res.end(hostilePage(app.documents, where))
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    base = `http://127.0.0.1:${server.address().port}`
  })
  after(async () => {
    await app?.stop()
    await new Promise((resolve) => server?.close(resolve) ?? resolve())
  })

  const waitFor = async (check, what, timeoutMs = 20000) => {
    const end = Date.now() + timeoutMs
    while (!(await check())) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
      await new Promise((r) => setTimeout(r, 100))
    }
  }

  const assertNothingReached = (report) => {
    assert.ok(report.attempts.length === 7, JSON.stringify(report))
    for (const attempt of report.attempts) {
      assert.equal(attempt.outcome, 'refused', `${report.where}: ${attempt.name} got ${attempt.value}`)
      assert.ok(!attempt.value.includes('the secret text'), attempt.name)
    }
    assert.equal(existsSync(join(app.documents, `planted-${report.where}.txt`)), false)
    assert.equal(readFileSync(join(app.documents, 'card.jpg'), 'utf8'), 'not touched')
  }

  it('refuses every call from a frame of another origin inside the page', async () => {
    await app.browser.execute((src) => {
      const frame = document.createElement('iframe')
      frame.src = src
      document.body.appendChild(frame)
    }, `${base}/frame.html`)
    await waitFor(() => reports.some((r) => r.where === 'frame'), 'the frame to report')
    const report = reports.find((r) => r.where === 'frame')
    assertNothingReached(report)
    // The host's own refusal, not a missing handler: the message reached the host and was turned away.
    assert.match(report.attempts.find((a) => a.name === 'handler write').value, /answers only the app's own page/)
    assert.match(report.attempts.find((a) => a.name === 'guessed key').value, /answers only the app's own page/)
    // The app's page still has its way in.
    assert.deepEqual(await callHost(app, 'fs.readTextFile', { path: join(app.documents, 'secret.txt') }), {
      ok: true,
      value: 'the secret text',
    })
  })

  it('keeps the window on its own page when it is sent to another origin', async () => {
    const before = await app.browser.getUrl()
    assert.match(before, /^kartello:\/\/app\//)
    await app.browser.execute((href) => {
      window.location.href = href
    }, `${base}/window.html`)
    // Either the host turns the page away, or the page loads and reports what it reached.
    const refused = () => app.driverLog().includes(`refused to show ${base}/window.html in the window`)
    await waitFor(() => refused() || reports.some((r) => r.where === 'window'), 'the refusal or a report')
    assert.deepEqual(
      reports.filter((r) => r.where === 'window'),
      [],
    )
    assert.ok(refused())
    assert.ok(requested.includes('/window.html'))
    assert.equal(await app.browser.getUrl(), before)
    assert.equal(existsSync(join(app.documents, 'planted-window.txt')), false)
    // The page is the app's, unchanged and still answered.
    assert.equal((await callHost(app, 'app.info')).value.name, 'Kartello')
  })

  it("hands links to the desktop's browser and opens nothing inside the app", async () => {
    // A stand-in default browser for this HOME: it notes every address it is given.
    const opened = join(app.home, 'opened.txt')
    const script = join(app.home, 'browser.sh')
    writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`)
    chmodSync(script, 0o755)
    const applications = join(app.home, '.local/share/applications')
    mkdirSync(applications, { recursive: true })
    writeFileSync(
      join(applications, 'stand-in-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
    )
    writeFileSync(
      join(app.config, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\nx-scheme-handler/https=stand-in-browser.desktop\n',
    )
    const pageUrl = await app.browser.getUrl()
    for (const [id, target] of [
      ['new-window-link', '_blank'],
      ['same-window-link', ''],
    ]) {
      await app.browser.execute(
        (id, target, href) => {
          const a = document.createElement('a')
          a.id = id
          a.href = href
          if (target) a.target = target
          a.textContent = id
          a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:100000;background:white;padding:8px'
          document.body.appendChild(a)
        },
        id,
        target,
        `${base}/${id}.html`,
      )
      await (await app.browser.$(`#${id}`)).click()
      await waitFor(
        () => existsSync(opened) && readFileSync(opened, 'utf8').includes(`${base}/${id}.html`),
        `${id} to open outside`,
      )
      await app.browser.execute((id) => document.getElementById(id).remove(), id)
    }
    assert.deepEqual(readFileSync(opened, 'utf8').trim().split('\n'), [
      `${base}/new-window-link.html`,
      `${base}/same-window-link.html`,
    ])
    assert.equal(await app.browser.getUrl(), pageUrl)
    assert.deepEqual((await app.browser.getWindowHandles()).length, 1)
    // The app never asked the server for them: nothing of those pages ran anywhere in the app.
    assert.ok(!requested.includes('/new-window-link.html') && !requested.includes('/same-window-link.html'))
  })
})
