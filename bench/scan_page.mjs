// A flatbed page scanned and cut in the real application; see scan_page.sh.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { startApp, waitFor } from '../e2e/harness.js'
import { drawPage, fixtureBackendEnv, flatbedPage } from '../e2e/scan_pages.js'

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    dpi: { type: 'string', default: '300,600' },
  },
})
const runs = Number(values.runs)
const resolutions = values.dpi.split(',').map(Number)
const CARDS = 4

const sane = mkdtempSync(join(tmpdir(), 'kartello-bench-sane-'))
const app = await startApp({ windowManager: true, env: fixtureBackendEnv(sane) })
try {
  await waitFor(async () => (await app.browser.execute(() => document.readyState)) === 'complete', 20000, 'the page')
  const pages = join(sane, 'pages')
  mkdirSync(pages)
  const devices = []
  for (const dpi of resolutions) {
    const page = join(pages, `front-${dpi}.jpg`)
    writeFileSync(page, await drawPage(app, flatbedPage(dpi, 'front')))
    devices.push(`[device page${dpi}]`, `model Bench ${dpi} dpi`, `page ${page}`)
  }
  writeFileSync(join(sane, 'dll.conf'), 'kartellofixture\n')
  writeFileSync(join(sane, 'kartellofixture.conf'), [...devices, ''].join('\n'))
  writeFileSync(
    join(app.config, 'vendaro.conf'),
    JSON.stringify({
      scanners: resolutions.map((dpi) => ({
        image: '',
        id: `kartellofixture:page${dpi}`,
        name: `Bench ${dpi} dpi`,
        mode: 'flatbed',
        status: 'Offline',
      })),
      settings: { addBlackBorder: true },
    }),
  )
  mkdirSync(join(app.documents, 'Kartello', 'Box'), { recursive: true })
  await app.browser.refresh()
  await (await app.browser.$('[data-testid="main-layout"][data-loaded="true"]')).waitForExist({ timeout: 20000 })

  const dialog = () => app.browser.$('[data-testid="scan-dialog"]')
  const shownCards = () =>
    app.browser.execute(
      () =>
        [...document.querySelectorAll('[data-testid="thumb-front"] img')].filter(
          (img) => img.complete && img.naturalWidth > 0,
        ).length,
    )

  /** The first of `elements` whose text contains `text`. */
  async function withText(elements, text) {
    for (const element of elements) if (String(await element.getProperty('textContent')).includes(text)) return element
    throw new Error(`nothing shows "${text}"`)
  }

  async function scanOnce(dpi) {
    await (await app.browser.$('[data-testid="scan-images"]')).click()
    const menu = await app.browser.$('[data-testid="scanner-menu"]')
    await menu.waitForDisplayed({ timeout: 10000 })
    await (await withText(await menu.$$('[data-testid="scanner-entry"]'), `Bench ${dpi} dpi`)).click()
    await (await dialog()).waitForDisplayed({ timeout: 10000 })
    const scan = await withText(await (await dialog()).$$('[data-testid="scan-footer"] button'), 'Scan Images')
    const start = performance.now()
    await scan.click()
    await waitFor(async () => (await shownCards()) >= CARDS, 300000, `${CARDS} cards of the ${dpi} dpi page`, 20)
    const ms = performance.now() - start
    if ((await shownCards()) !== CARDS) throw new Error(`the ${dpi} dpi page gave ${await shownCards()} cards`)
    // Closed without keeping the cards, so that every run starts alike.
    await (await (await dialog()).$('button[aria-label="Close"]')).click()
    const question = await app.browser.$('[data-testid="discard-question"]')
    await question.waitForDisplayed({ timeout: 10000 })
    await (await question.$('[data-testid="discard-batch"]')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
    return ms
  }

  for (const dpi of resolutions) {
    const times = []
    for (let run = 0; run < runs; run++) times.push(await scanOnce(dpi))
    times.sort((a, b) => a - b)
    const median = times[Math.floor(times.length / 2)]
    console.log(
      `flatbed ${dpi} dpi page, Scan Images to ${CARDS} cards shown: median ${median.toFixed(0)} ms, ` +
        `min ${times[0].toFixed(0)} ms, max ${times.at(-1).toFixed(0)} ms (${runs} runs)`,
    )
  }
} finally {
  await app.stop()
  rmSync(sane, { recursive: true, force: true })
}
