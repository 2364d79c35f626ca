// Help, news, welcome and changelog screens in the real window: once against a local content service answering
// in its REST shape (the interface built with that service's address and loaded as the development page), and
// once with the application's own embedded interface and its built-in content.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import { promisify } from 'node:util'
import { repoRoot, screenshot, startApp, waitFor } from '../harness.js'
import { byTestId, menu, texts, waitForTexts } from '../page.js'

const run = promisify(execFile)
const TOKEN = '0123456789abcdef'.repeat(16)

const $ = byTestId

/** Pictures inside an element that the window has loaded (address and natural width). */
async function pictures(app, selector) {
  return app.browser.execute(
    (selector) =>
      [...document.querySelectorAll(`${selector} img`)].map((img) => ({ src: img.src, width: img.naturalWidth })),
    selector,
  )
}

/** Moves inside the window as a history step, as a link would. */
async function go(app, path) {
  await app.browser.execute((path) => {
    history.pushState(history.state, '', path)
    window.dispatchEvent(new PopStateEvent('popstate', { state: history.state }))
  }, path)
}

// Dialogs fade in over 300 ms: a picture is taken once they have, and once the window has painted since.
async function picture(app, name) {
  await new Promise((r) => setTimeout(r, 400))
  await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())))
  await screenshot(app, name)
}

async function escape(app) {
  await app.browser.keys('Escape')
}

const svg = (colour) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64"><rect width="64" height="64" rx="12" fill="${colour}"/></svg>`

// ---- a content service of our own ---------------------------------------------------------------------------

const media = (id, url) => ({ data: { id, attributes: { url, mime: 'image/svg+xml' } } })

const ANSWERS = {
  '/api/app-help-articles': {
    data: [
      {
        id: 11,
        attributes: {
          linkTitle: 'Scanning slabs',
          articleTitle: 'How to scan graded slabs',
          content: [
            {
              id: 1,
              __component: 'content-section.content-section',
              title: 'Lay them flat',
              text: 'Put **two slabs** side by side.\nKeep the lid open.',
            },
            { id: 2, __component: 'content.inline-image', image: media(5, '/uploads/slab.svg') },
          ],
        },
      },
      {
        id: 12,
        attributes: {
          linkTitle: 'Naming folders',
          articleTitle: 'Good folder names',
          content: [
            {
              id: 3,
              __component: 'content-section.content-section',
              title: 'Dates help',
              text: 'Name a folder after the show_and_date.',
            },
          ],
        },
      },
    ],
  },
  '/api/sidebar-ads': {
    data: [
      {
        id: 1,
        attributes: {
          description: 'Spring **sale** on Vendaro',
          link: '/changelog',
          icon: media(6, '/uploads/sale.svg'),
        },
      },
      { id: 2, attributes: { description: 'Read what is new', link: '/changelog', icon: { data: null } } },
    ],
  },
  '/api/mac-welcome-screen': {
    data: {
      id: 1,
      attributes: {
        title: 'Hello from the service',
        blurb: 'Start with a **new folder**.',
        titleIcon: media(7, '/uploads/hand.svg'),
        app_help_articles: {
          data: [
            { id: 11, attributes: { linkTitle: 'Scanning slabs' } },
            { id: 12, attributes: { linkTitle: 'Naming folders' } },
          ],
        },
      },
    },
  },
  '/api/changelog-desktop-apps': {
    data: [
      {
        id: 3,
        attributes: {
          date: '2024-11-27',
          title: 'Sharper crops',
          section: [
            {
              id: 1,
              title: 'Straighter cards',
              images: media(8, '/uploads/crop.svg'),
              description: 'Cards are cut **twice** as fast.',
            },
          ],
          improvement: [
            { id: 1, bullet: 'Backs pair with the _right_ fronts' },
            { id: 2, bullet: 'Smaller files' },
          ],
        },
      },
      { id: 2, attributes: { date: '2024-03-05', title: 'First release', section: [], improvement: [] } },
    ],
  },
}

const PICTURES = {
  '/uploads/slab.svg': '#0086FF',
  '/uploads/sale.svg': '#22C55E',
  '/uploads/hand.svg': '#FFC83D',
  '/uploads/crop.svg': '#E02424',
}

function contentService(requests) {
  return createServer((req, res) => {
    // The page's origin is another one: the service allows it, with the Authorization header.
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'Authorization' }
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end()
    const path = req.url.split('?')[0]
    if (ANSWERS[path]) {
      requests.push({ url: req.url, authorization: req.headers.authorization })
      res.writeHead(200, { ...cors, 'content-type': 'application/json' })
      return res.end(JSON.stringify(ANSWERS[path]))
    }
    if (PICTURES[path]) {
      res.writeHead(200, { ...cors, 'content-type': 'image/svg+xml' })
      return res.end(svg(PICTURES[path]))
    }
    res.writeHead(404, { ...cors, 'content-type': 'application/json' })
    res.end(JSON.stringify({ data: null, error: { status: 404, name: 'NotFoundError', message: 'Not Found' } }))
  })
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
}

/** Serves a built interface; unknown paths get the page, as the window's own scheme does. */
function pageServer(dir) {
  return createServer((req, res) => {
    const path = normalize(decodeURIComponent(req.url.split('?')[0])).replace(/^(\.\.[/\\])+/, '')
    let file = join(dir, path)
    if (!file.startsWith(dir) || !existsSync(file) || path === '/') file = join(dir, 'index.html')
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' })
    res.end(readFileSync(file))
  })
}

const listen = (server) => new Promise((r) => server.listen(0, '127.0.0.1', () => r(server.address().port)))
const close = (server) => new Promise((r) => (server ? server.close(r) : r()))

describe('help screens with the content service', () => {
  let app
  let work
  let content
  let page
  let base
  const requests = []

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'kartello-help-'))
    content = contentService(requests)
    base = `http://127.0.0.1:${await listen(content)}`
    // The interface as a release would be built for this service, loaded as the development page.
    await run(
      join(repoRoot, 'ui/node_modules/.bin/vite'),
      ['build', '--outDir', join(work, 'dist'), '--emptyOutDir', '--logLevel', 'warn'],
      {
        cwd: join(repoRoot, 'ui'),
        env: { ...process.env, VITE_CONTENT_URL: base, VITE_CONTENT_TOKEN: TOKEN },
      },
    )
    page = pageServer(join(work, 'dist'))
    const pagePort = await listen(page)
    app = await startApp({ env: { KARTELLO_DEV_URL: `http://127.0.0.1:${pagePort}/` } })
  })
  after(async () => {
    await app?.stop()
    await close(page)
    await close(content)
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('asks the service for the four records once, with the bearer token', async () => {
    await waitFor(() => requests.length >= 4, 15000, 'the four content requests')
    assert.deepEqual(requests.map((r) => r.url).sort(), [
      '/api/app-help-articles?populate%5B0%5D=content&populate%5B1%5D=content.image%2Ccontent.video%2Ccontent.poster',
      '/api/changelog-desktop-apps?sort=date%3ADESC&populate[0]=section,improvement&populate[1]=section.video,section.images&populate[2]=section.video.file,section.video.poster',
      '/api/mac-welcome-screen?populate=*',
      '/api/sidebar-ads?populate=*',
    ])
    assert.ok(requests.every((r) => r.authorization === `Bearer ${TOKEN}`))
  })

  it('shows the service welcome record on an empty library, and the news carousel', async () => {
    await waitForTexts(app, 'welcome-title', ['Hello from the service'], 'the welcome title')
    assert.deepEqual(await texts(app, 'welcome-link'), ['Scanning slabs', 'Naming folders'])
    const bold = await app.browser.execute(
      () => document.querySelector('[data-testid="welcome-screen"] p b')?.textContent,
    )
    assert.equal(bold, 'new folder')
    await waitForTexts(app, 'news-slide', ['Spring sale on Vendaro', 'Read what is new'], 'the news from the service')
    const newsBold = await app.browser.execute(
      () => document.querySelector('[data-testid="news-slide"] b')?.textContent,
    )
    assert.equal(newsBold, 'sale')
    await waitFor(
      async () => (await pictures(app, '[data-testid="welcome-screen"]'))[0]?.width > 0,
      10000,
      'the title icon',
    )
    assert.equal((await pictures(app, '[data-testid="welcome-screen"]'))[0].src, `${base}/uploads/hand.svg`)
    const icons = await pictures(app, '[data-testid="news-carousel"]')
    assert.deepEqual(
      icons.map((i) => i.src),
      [`${base}/uploads/sale.svg`],
    )
    await picture(app, 'help-welcome-service')
  })

  it('opens an article page from the welcome view, with its section and picture', async () => {
    await (await app.browser.$('//*[@data-testid="welcome-link" and normalize-space(.)="Scanning slabs"]')).click()
    await waitForTexts(app, 'article-title', ['How to scan graded slabs'], 'the article page')
    const section = await app.browser.execute(() => {
      const s = document.querySelector('[data-testid="article-section"]')
      return { bold: s.querySelector('b')?.textContent, lines: s.querySelectorAll('br').length }
    })
    assert.deepEqual(section, { bold: 'two slabs', lines: 1 })
    await waitFor(
      async () => (await pictures(app, '[data-testid="help-page"]'))[0]?.width > 0,
      10000,
      'the article picture',
    )
    assert.equal((await pictures(app, '[data-testid="help-page"]'))[0].src, `${base}/uploads/slab.svg`)
    await picture(app, 'help-article-service')
    await (await $(app, 'help-page-back')).click()
    await waitForTexts(app, 'welcome-title', ['Hello from the service'], 'the home view again')
  })

  it('lists the service articles in the Get Help dialog and shows one', async () => {
    await menu(app, 'Get Help')
    await waitForTexts(app, 'help-category', ['Scanning slabs', 'Naming folders'], 'the help categories')
    await (await app.browser.$('//*[@data-testid="help-category" and normalize-space(.)="Naming folders"]')).click()
    await waitForTexts(app, 'article-title', ['Good folder names'], 'the article in the dialog')
    // Two underscores make italics and vanish.
    const italic = await app.browser.execute(
      () => document.querySelector('[data-testid="get-help-dialog"] i')?.textContent,
    )
    assert.equal(italic, 'and')
    await picture(app, 'help-dialog-article')
    await escape(app)
    await waitFor(async () => (await texts(app, 'get-help-dialog')).length === 0, 5000, 'the dialog to close')
  })

  it('shows the changelog with its improvements list, without asking again', async () => {
    await menu(app, 'View Changelog')
    await waitForTexts(app, 'changelog-title', ['Sharper crops', 'First release'], 'the changelog rows')
    assert.deepEqual(await texts(app, 'changelog-date'), ['November 27, 2024', 'March 5, 2024'])
    assert.deepEqual(await texts(app, 'improvements-toggle'), ['Improvements & Fixes'])
    await (await $(app, 'improvements-toggle')).click()
    await waitForTexts(app, 'improvements-list', ['Backs pair with the right fronts Smaller files'], 'the open list')
    await waitFor(
      async () => (await pictures(app, '[data-testid="changelog-page"]'))[0]?.width > 0,
      10000,
      'the section picture',
    )
    await app.browser.execute(() =>
      document.querySelector('[data-testid="improvements-list"]').scrollIntoView({ block: 'end' }),
    )
    await picture(app, 'changelog-service')
    assert.equal(requests.filter((r) => r.url.startsWith('/api/changelog')).length, 1)
  })
})

describe('help screens with the built-in content', () => {
  let app

  before(async () => {
    app = await startApp()
  })
  after(async () => {
    await app?.stop()
  })

  const BUILT_IN_TITLES = [
    'Getting started',
    'Tips for flatbed scanners',
    'Tips for autofeed scanners',
    'Importing images into Vendaro',
  ]

  it('shows the built-in welcome record and the two news entries', async () => {
    await waitForTexts(app, 'welcome-title', ['Welcome to the Kartello'], 'the welcome title')
    assert.deepEqual(await texts(app, 'welcome-link'), BUILT_IN_TITLES)
    const slides = await texts(app, 'news-slide')
    assert.equal(slides.length, 2)
    assert.match(slides[0], /Vendaro for automatic card documenting and marketplace/)
    assert.match(slides[1], /Snap a photo and get the value in seconds!$/)
    await waitFor(
      async () => (await pictures(app, '[data-testid="news-carousel"]')).every((p) => p.width > 0),
      10000,
      'the news icons',
    )
    await picture(app, 'help-welcome-offline')
  })

  it('lists the four built-in articles in the Get Help dialog', async () => {
    await menu(app, 'Get Help')
    await waitForTexts(app, 'help-category', BUILT_IN_TITLES, 'the help categories')
    await picture(app, 'help-dialog-categories')
    await (
      await app.browser.$('//*[@data-testid="help-category" and normalize-space(.)="Tips for flatbed scanners"]')
    ).click()
    await waitForTexts(app, 'article-title', ['Tips for scanning with a flatbed scanner'], 'the article')
    await picture(app, 'help-dialog-offline-article')
    await escape(app)
    await waitFor(async () => (await texts(app, 'get-help-dialog')).length === 0, 5000, 'the dialog to close')
    // Reopened later, it starts at the categories.
    await new Promise((r) => setTimeout(r, 600))
    await menu(app, 'Get Help')
    await waitForTexts(app, 'help-category', BUILT_IN_TITLES, 'the categories again')
    await escape(app)
    await waitFor(async () => (await texts(app, 'get-help-dialog')).length === 0, 5000, 'the dialog to close')
  })

  it('shows the second article for /help/2 and only the back link for /help/9', async () => {
    await go(app, '/help/2')
    await waitForTexts(app, 'article-title', ['Tips for scanning with a flatbed scanner'], 'the second article')
    const sections = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="article-section"] h3')].map((h) => h.textContent),
    )
    assert.deepEqual(sections, [
      '1. Keep the lid open',
      '2. Scan multiple cards',
      '3. Scan front-and-back',
      '4. Processing Time',
      'Unplug, replug',
    ])
    await picture(app, 'help-article-offline')
    await go(app, '/help/9')
    await waitForTexts(app, 'help-page', ['Back to Home Page'], 'the page with its back link only')
  })

  it('shows the changelog introduction and no rows', async () => {
    await go(app, '/')
    await menu(app, 'View Changelog')
    await (await $(app, 'changelog-intro')).waitForDisplayed({ timeout: 5000 })
    assert.deepEqual(await texts(app, 'changelog-intro'), [
      'Changelog New updates and improvements to Kartello Join our Discord Follow us on X',
    ])
    assert.deepEqual(await texts(app, 'changelog-row'), [])
    await picture(app, 'changelog-offline')
  })
})
