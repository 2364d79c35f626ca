// The on-page review opened in the real application on scanned sample pages; see page_editor.sh.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { repoRoot, startApp, waitFor } from '../e2e/harness.js'
import { fixtureBackendEnv } from '../e2e/scan_pages.js'

const { values } = parseArgs({ options: { runs: { type: 'string', default: '5' } } })
const runs = Number(values.runs)
const samples = join(repoRoot, '..', 'shared', 'samples')
const PAGES = [
  { id: 'page300', name: 'flatbed-dark-3cards-300dpi', cards: 3 },
  { id: 'page600', name: 'flatbed-dark-4cards-600dpi', cards: 4 },
]

const sane = mkdtempSync(join(tmpdir(), 'kartello-bench-sane-'))
const app = await startApp({ windowManager: true, env: fixtureBackendEnv(sane) })
try {
  writeFileSync(join(sane, 'dll.conf'), 'kartellofixture\n')
  writeFileSync(
    join(sane, 'kartellofixture.conf'),
    PAGES.flatMap((p) => [`[device ${p.id}]`, `model ${p.name}`, `page ${join(samples, p.name + '.jpg')}`, '']).join(
      '\n',
    ),
  )
  writeFileSync(
    join(app.config, 'vendaro.conf'),
    JSON.stringify({
      scanners: PAGES.map((p) => ({
        image: '',
        id: `kartellofixture:${p.id}`,
        name: p.name,
        mode: 'flatbed',
        status: 'Offline',
      })),
      settings: { addBlackBorder: false },
    }),
  )
  mkdirSync(join(app.documents, 'Kartello', 'Box'), { recursive: true })
  await app.browser.refresh()
  await (await app.browser.$('[data-testid="main-layout"][data-loaded="true"]')).waitForExist({ timeout: 20000 })
  const dialog = () => app.browser.$('[data-testid="scan-dialog"]')

  console.log('page                           run   first picture ms   outlines ms')
  for (const page of PAGES) {
    await (await app.browser.$('[data-testid="scan-images"]')).click()
    const menu = await app.browser.$('[data-testid="scanner-menu"]')
    await menu.waitForDisplayed({ timeout: 10000 })
    let entry = null
    await waitFor(async () => {
      for (const c of await menu.$$('[data-testid="scanner-entry"]'))
        if (String(await c.getProperty('textContent')).includes(page.name)) entry = c
      return entry !== null
    }, 10000)
    await entry.click()
    await (await dialog()).waitForDisplayed({ timeout: 10000 })
    await (await (await dialog()).$('button=Scan Images')).click()
    await waitFor(
      async () =>
        (await app.browser.execute(
          () =>
            [...document.querySelectorAll('[data-testid="thumb-front"] img')].filter(
              (i) => i.complete && i.naturalWidth,
            ).length,
        )) === page.cards,
      180000,
      'the cards',
    )
    for (let run = 1; run <= runs; run++) {
      // Timed in the window: from the click to the page picture painted, and to the outlines drawn.
      const [picture, outlines] = await app.browser.executeAsync((done) => {
        const start = performance.now()
        let picture = 0
        document.querySelector('[data-testid="edit-on-page"]').click()
        const poll = () => {
          const img = document.querySelector('[data-testid="page-picture"]')
          if (!picture && img && img.complete && img.naturalWidth > 0) picture = performance.now() - start
          if (picture && document.querySelector('[data-testid="page-outlines"] g[data-corners]')) {
            done([picture, performance.now() - start])
          } else requestAnimationFrame(poll)
        }
        requestAnimationFrame(poll)
      })
      console.log(
        `${page.name.padEnd(30)} ${String(run).padStart(3)} ${picture.toFixed(0).padStart(18)} ${outlines.toFixed(0).padStart(13)}`,
      )
      await (await (await app.browser.$('[data-testid="page-editor"]')).$('button=Cancel')).click()
      await (await app.browser.$('[data-testid="page-editor"]')).waitForExist({ reverse: true, timeout: 10000 })
    }
    await (await (await dialog()).$('button[aria-label="Close"]')).click()
    const question = await app.browser.$('[data-testid="discard-question"]')
    await question.waitForDisplayed({ timeout: 10000 })
    await (await question.$('button*=Discard')).click()
    await (await dialog()).waitForExist({ reverse: true, timeout: 10000 })
  }
} finally {
  await app.stop()
  rmSync(sane, { recursive: true, force: true })
}
