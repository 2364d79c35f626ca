// The scanner listing in the real application: the real `scanlist` beside the executable, run through the
// host's process service, finds SANE's test backend devices (private SANE configuration passed in the
// environment), and the folder view's scanner menu marks registered scanners "Online" or "Offline" from it.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { callHost, collectEvents, screenshot, startApp, waitFor, waitForEvents } from '../harness.js'

const TEST_LINES = [
  'id=test:0,name=Noname frontend-tester,isfeeder=True,isduplex=False',
  'id=test:1,name=Noname frontend-tester,isfeeder=True,isduplex=False',
]

const STALE_SAVES = ['vendaro.conf.Q7x2Lm', '.kartello-tmp-Ab12Cd']
const NOT_OURS = ['vendaro.conf.bad', '.other.conf.123-4.tmp', 'app.conf.Q7x2Lm']

/** A HOME of our own with a registered pair of scanners, one of them attached, and SANE's test backend only. */
function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'kartello-scanners-'))
  for (const dir of ['Documents/Kartello/Box', '.config', '.local/share', '.cache', 'tmp', 'sane']) {
    mkdirSync(join(home, dir), { recursive: true })
  }
  writeFileSync(join(home, '.config/user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
  writeFileSync(join(home, 'sane/dll.conf'), 'test\n')
  writeFileSync(join(home, 'sane/test.conf'), 'number_of_devices 2\n')
  const scanner = (id, name, mode) => ({ image: '', id, name, mode, status: 'Offline' })
  writeFileSync(
    join(home, '.config/vendaro.conf'),
    JSON.stringify({
      scanners: [
        scanner('test:0', 'Noname frontend-tester', 'autofeed'),
        scanner('epson2:net:10.0.0.9', 'Epson DS-570W', 'autofeed'),
      ],
      settings: { addBlackBorder: false },
    }),
  )
  // Left by settings saves that were killed an hour ago, beside files that are not ours to remove.
  const hourAgo = new Date(Date.now() - 3600 * 1000)
  for (const name of STALE_SAVES.concat(NOT_OURS)) {
    writeFileSync(join(home, '.config', name), '{"scanners":[')
    utimesSync(join(home, '.config', name), hourAgo, hourAgo)
  }
  return {
    home,
    env: {
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      TMPDIR: join(home, 'tmp'),
      // Without a trailing ':' the system's SANE configuration stays out of it.
      SANE_CONFIG_DIR: join(home, 'sane'),
    },
  }
}

describe('scanner listing', () => {
  let home
  let app
  before(async () => {
    home = makeHome()
    app = await startApp({ windowManager: true, env: home.env })
    await waitFor(
      async () =>
        app.browser.execute(
          () => document.querySelector('[data-testid="main-layout"]')?.getAttribute('data-loaded') === 'true',
        ),
      30000,
      'the library to load',
    )
  })
  after(async () => {
    await app?.stop()
    rmSync(home.home, { recursive: true, force: true, maxRetries: 5 })
  })

  it('removes at start the temporaries of settings saves that were cut off, and nothing else', () => {
    for (const name of STALE_SAVES) assert.equal(existsSync(join(home.home, '.config', name)), false, name)
    for (const name of NOT_OURS) assert.equal(existsSync(join(home.home, '.config', name)), true, name)
  })

  it('runs the real scanlist, which prints one line per SANE device and nothing else', async () => {
    await collectEvents(app)
    const started = await callHost(app, 'process.spawn', { program: 'tools/scanlist', args: ['--list'] })
    assert.ok(started.ok, JSON.stringify(started))
    const { id } = started.value
    const seen = await waitForEvents(
      app,
      (list) => list.some((e) => e.type === 'process.exit' && e.id === id),
      'scanlist to end',
      60000,
    )
    const mine = seen.filter((e) => e.id === id)
    assert.deepEqual(
      mine.filter((e) => e.type === 'process.stdout').map((e) => e.line.replace(/\r?\n$/, '')),
      TEST_LINES,
    )
    assert.deepEqual(
      mine.find((e) => e.type === 'process.exit'),
      { type: 'process.exit', id, code: 0, signal: null },
    )
  })

  it('marks the attached scanner "Online" and the absent one "Offline" in the scanner menu', async () => {
    const button = await app.browser.$('[data-testid="scan-images"]')
    await button.waitForClickable({ timeout: 30000 })
    await button.click()
    const menu = await app.browser.$('[data-testid="scanner-menu"]')
    await menu.waitForDisplayed({ timeout: 10000 })
    const statuses = async () =>
      app.browser.execute(() =>
        [...document.querySelectorAll('[data-testid="scanner-entry"]')].map((e) => [
          e.querySelector('.font-bold')?.textContent?.trim(),
          e.querySelector('[data-testid="scanner-status"]')?.textContent?.trim(),
        ]),
      )
    await waitFor(
      async () => (await statuses()).some(([, status]) => status?.startsWith('Online')),
      60000,
      'the listing',
    ).catch(async (error) => {
      await screenshot(app, 'scanner-menu')
      throw new Error(`${error.message}: ${JSON.stringify(await statuses())}`)
    })
    const shown = await statuses()
    assert.equal(shown.length, 2)
    assert.deepEqual(shown[0][0], 'Noname frontend-tester')
    assert.match(shown[0][1], /^Online/)
    assert.deepEqual(shown[1], ['Epson DS-570W', 'Offline'])
  })
})
