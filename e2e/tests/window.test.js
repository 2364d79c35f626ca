// The window opens on the embedded page, with its title and its minimum size.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startApp, appWindow, xdotool, waitFor, screenshot, callHost } from '../harness.js'

describe('the main window', () => {
  let app
  before(async () => {
    app = await startApp({ windowManager: true })
  })
  after(async () => {
    await app?.stop()
  })

  it('shows the embedded page under its own scheme', async () => {
    assert.match(await app.browser.getUrl(), /^kartello:\/\/app\//)
    await waitFor(async () => (await app.browser.execute(() => document.readyState)) === 'complete', 10000, 'the page')
    // The scripts ran, so they were served with a JavaScript content type.
    const mounted = await app.browser.execute(() => document.querySelector('#app')?.childElementCount ?? 0)
    assert.ok(mounted > 0, 'the interface mounted into #app')
    await screenshot(app, 'window')
  })

  it('serves the page for unknown in-window paths', async () => {
    const status = await app.browser.executeAsync((done) =>
      fetch('kartello://app/some/route/inside')
        .then((r) => r.text())
        .then(
          (t) => done(t.includes('id="app"')),
          () => done(false),
        ),
    )
    assert.equal(status, true)
  })

  it('has the title "Kartello" and starts at 980 by 620', async () => {
    const win = await appWindow(app)
    assert.equal(win.name, 'Kartello')
    const inner = await app.browser.execute(() => [window.innerWidth, window.innerHeight])
    assert.deepEqual(inner, [980, 620])
  })

  it('can be enlarged but not made smaller than 980 by 620', async () => {
    const win = await appWindow(app)
    const inner = () => app.browser.execute(() => [window.innerWidth, window.innerHeight])
    await xdotool(app.env, 'windowsize', win.id, '1200', '800')
    await waitFor(async () => (await inner())[0] === 1200, 10000, 'the window to grow')
    assert.deepEqual(await inner(), [1200, 800])
    // Shrinking from the larger size stops at the minimum instead of reaching 500 by 300.
    await xdotool(app.env, 'windowsize', win.id, '500', '300')
    await waitFor(async () => (await inner())[0] !== 1200, 10000, 'the window to shrink')
    assert.deepEqual(await inner(), [980, 620])
  })

  it('ends the app when the page closes the window', async () => {
    // The answer may not reach the page any more: the window is gone.
    await callHost(app, 'window.close').catch(() => {})
    await waitFor(
      async () => {
        try {
          await app.browser.execute(() => 1)
          return false
        } catch {
          return true
        }
      },
      20000,
      'the app to end',
    )
  })
})
