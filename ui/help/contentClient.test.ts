import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import {
  articleIdOf,
  blockKind,
  contentAddress,
  endpoints,
  formEncode,
  mediaUrl,
  requestContent,
  toChangeLog,
  toHelpArticles,
  toMacWelcomeScreen,
  toSidebarAds,
  type ContentSource,
} from './contentClient'
import { useStrapiHome } from './strapiHome'

const BASE = 'https://content.example'
const TOKEN = 'a'.repeat(64) + 'b'.repeat(64) + 'c'.repeat(64) + 'd'.repeat(64)

interface Seen {
  url: string
  headers: Record<string, string>
}

/** A content service in memory: answers by path, records what was asked. */
function service(
  answers: Record<string, { status?: number; body: unknown } | Error>,
): ContentSource & { seen: Seen[] } {
  const seen: Seen[] = []
  const fetchFn = (async (url: string, init: RequestInit) => {
    seen.push({ url, headers: init.headers as Record<string, string> })
    const path = new URL(url).pathname.replace(/^\/api/, '')
    const answer = answers[path]
    if (answer === undefined || answer instanceof Error) throw answer ?? new TypeError('Load failed')
    return new Response(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body), {
      status: answer.status ?? 200,
    })
  }) as unknown as typeof fetch
  return { base: BASE, token: TOKEN, fetch: fetchFn, seen }
}

let errors: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  setActivePinia(createPinia())
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

function logged(): string {
  return errors.mock.calls.map((c: unknown[]) => c.map(String).join(' ')).join('\n')
}

describe('request form', () => {
  it.each([
    ['abcXYZ019', 'abcXYZ019'],
    ['*-._', '*-._'],
    ['a b', 'a+b'],
    ['populate[0]', 'populate%5B0%5D'],
    ['content.image,content.video', 'content.image%2Ccontent.video'],
    ['date:DESC', 'date%3ADESC'],
    ['~!/?&=+', '%7E%21%2F%3F%26%3D%2B'],
    ['é€', '%C3%A9%E2%82%AC'],
  ])('form-encodes %j', (text, encoded) => {
    expect(formEncode(text)).toBe(encoded)
  })

  it.each([
    [
      endpoints.appHelpArticles,
      '/api/app-help-articles?populate%5B0%5D=content&populate%5B1%5D=content.image%2Ccontent.video%2Ccontent.poster',
    ],
    [
      endpoints.changeLog,
      '/api/changelog-desktop-apps?sort=date%3ADESC&populate[0]=section,improvement&populate[1]=section.video,section.images&populate[2]=section.video.file,section.video.poster',
    ],
    [endpoints.sidebarAds, '/api/sidebar-ads?populate=*'],
    [endpoints.macWelcomeScreen, '/api/mac-welcome-screen?populate=*'],
  ])('addresses %j', (endpoint, expected) => {
    const extra = 'extra' in endpoint ? endpoint.extra : undefined
    expect(contentAddress(BASE, endpoint.path, endpoint.query, extra)).toBe(BASE + expected)
  })

  it('sends the bearer token and parses the body whatever the status', async () => {
    const source = service({
      '/sidebar-ads': { status: 403, body: { data: null, error: { status: 403, message: 'Forbidden' } } },
    })
    const answer = await requestContent('/sidebar-ads', [['populate', '*']], undefined, source)
    expect(answer).toEqual({ data: null, error: { status: 403, message: 'Forbidden' } })
    expect(source.seen).toEqual([
      { url: `${BASE}/api/sidebar-ads?populate=*`, headers: { Authorization: `Bearer ${TOKEN}` } },
    ])
  })

  it.each([
    ['an unreachable service', new TypeError('Load failed')],
    ['a body that is not JSON', { status: 502, body: '<html>Bad gateway</html>' }],
  ])('logs "Error StrapiApi" and answers nothing for %s, never the token', async (_name, answer) => {
    const source = service({ '/x': answer })
    expect(await requestContent('/x', [], undefined, source)).toBeUndefined()
    expect(errors.mock.calls[0][0]).toBe('Error StrapiApi')
    expect(logged()).not.toContain(TOKEN.slice(0, 16))
  })

  it('asks nothing when no service is configured', async () => {
    const source = service({})
    expect(await requestContent('/x', [], undefined, { ...source, base: '' })).toBeUndefined()
    expect(source.seen).toEqual([])
    expect(logged()).toContain('Error StrapiApi')
  })
})

describe('mappings', () => {
  const media = (url: string) => ({ data: { id: 7, attributes: { url } } })

  it('turns article records into articles, in the service order', () => {
    const content = [{ id: 1, __component: 'content-section.content-section', title: 'T', text: 'x' }]
    expect(
      toHelpArticles({
        data: [
          { id: 4, attributes: { articleTitle: 'Four', linkTitle: 'L4', content, createdAt: 'x' } },
          { id: 2, attributes: { articleTitle: 'Two', linkTitle: 'L2', content: [] } },
        ],
      }),
    ).toEqual([
      { id: 4, articleTitle: 'Four', linkTitle: 'L4', content },
      { id: 2, articleTitle: 'Two', linkTitle: 'L2', content: [] },
    ])
    expect(toHelpArticles({ data: [] })).toEqual([])
    expect(() =>
      toHelpArticles({ data: null, error: { status: 500, name: 'InternalServerError', message: 'boom' } }),
    ).toThrow('boom')
  })

  it('prefixes news icons with the base address, and gives an empty icon without one', () => {
    const answer = {
      data: [
        { id: 1, attributes: { description: 'd1', link: 'https://x.example', icon: media('/uploads/a.png') } },
        { id: 2, attributes: { description: 'd2', link: '/changelog', icon: { data: null } } },
      ],
    }
    expect(toSidebarAds(answer, BASE)).toEqual([
      { id: 1, description: 'd1', link: 'https://x.example', icon: `${BASE}/uploads/a.png` },
      { id: 2, description: 'd2', link: '/changelog', icon: '' },
    ])
    expect(toSidebarAds(answer, '')[0].icon).toBe('/uploads/a.png')
  })

  it('reads the welcome record, and leaves it alone when there is none', () => {
    const refs = [{ id: 1, attributes: { linkTitle: 'Getting started' } }]
    const answer = {
      data: {
        id: 1,
        attributes: {
          title: 'Hi',
          blurb: 'b',
          titleIcon: media('/uploads/hand.png'),
          app_help_articles: { data: refs },
        },
      },
    }
    expect(toMacWelcomeScreen(answer, BASE)).toEqual({
      title: 'Hi',
      blurb: 'b',
      titleIcon: `${BASE}/uploads/hand.png`,
      app_help_articles: refs,
    })
    expect(toMacWelcomeScreen({ data: null }, BASE)).toBeUndefined()
  })

  it('keeps the changelog list as it is, and an answer without a list empties it', () => {
    const records = [{ id: 2, attributes: { date: '2024-11-27', title: 'New', section: [], improvement: [] } }]
    expect(toChangeLog({ data: records })).toBe(records)
    expect(toChangeLog({ data: null, error: {} })).toEqual([])
    expect(() => toChangeLog(undefined)).toThrow()
  })

  // Answers that parse as JSON but lack the fields the screens read: each is a failure with a text that says where.
  const ok = { id: 1, attributes: { articleTitle: 'A', linkTitle: 'L', description: 'd', link: '/x' } }
  it.each([
    [
      'articles: a record that is not an object',
      () => toHelpArticles({ data: [ok, null] }),
      'record 2 is not an object',
    ],
    ['articles: no attributes', () => toHelpArticles({ data: [{ id: 1 }] }), 'article 1 has no attributes'],
    [
      'articles: an id that is not an integer',
      () => toHelpArticles({ data: [{ ...ok, id: '1' }] }),
      'article 1 has no integer id',
    ],
    [
      'articles: a missing title',
      () => toHelpArticles({ data: [{ id: 1, attributes: { linkTitle: 'L' } }] }),
      "article 1's articleTitle is not a text",
    ],
    [
      'articles: content that is not a list',
      () => toHelpArticles({ data: [{ id: 1, attributes: { ...ok.attributes, content: 'x' } }] }),
      "article 1's content is not a list",
    ],
    [
      'articles: an answer that is not an object',
      () => toHelpArticles('<html>'),
      'the answer holds no list of records',
    ],
    [
      'news: a link that is not a text',
      () => toSidebarAds({ data: [{ id: 1, attributes: { link: 7 } }] }, BASE),
      "news entry 1's link is not a text",
    ],
    [
      'news: an icon without an address',
      () => toSidebarAds({ data: [{ id: 1, attributes: { icon: { data: {} } } }] }, BASE),
      "news entry 1's icon has no address",
    ],
    [
      'welcome: a record that is a list',
      () => toMacWelcomeScreen({ data: [ok] }, BASE),
      'the welcome record is not an object',
    ],
    [
      'welcome: an article without a link title',
      () =>
        toMacWelcomeScreen(
          { data: { attributes: { app_help_articles: { data: [{ id: 1, attributes: {} }] } } } },
          BASE,
        ),
      "welcome article 1's linkTitle is not a text",
    ],
    [
      'changelog: a record that is not an object',
      () => toChangeLog({ data: [{ id: 1, attributes: {} }, 'x'] }),
      'changelog record 2 is not an object',
    ],
  ])('rejects %s', (_name, decode, problem) => {
    expect(decode).toThrow(problem)
  })

  it('keeps optional fields optional: missing texts, content, icons and relations decode', () => {
    expect(
      toHelpArticles({ data: [{ id: 3, attributes: { articleTitle: 'A', linkTitle: 'L', content: null } }] }),
    ).toEqual([{ id: 3, articleTitle: 'A', linkTitle: 'L', content: [] }])
    expect(toSidebarAds({ data: [{ id: 2, attributes: { description: null } }] }, BASE)).toEqual([
      { id: 2, description: '', link: '', icon: '' },
    ])
    expect(toMacWelcomeScreen({ data: { id: 1, attributes: {} } }, BASE)).toEqual({
      title: undefined,
      blurb: undefined,
      app_help_articles: [],
      titleIcon: '',
    })
  })

  it.each([
    ['content-section.content-section', 'section'],
    ['content.inline-image', 'image'],
    ['content.video', 'video'],
    // "-video" is not ".video": a YouTube block passes only the fourth test.
    ['content.youtube-video', 'youtube'],
    ['content.quote', null],
    [undefined, null],
  ])('block type of %s is %s', (name, kind) => {
    expect(blockKind(name)).toBe(kind)
  })

  it('forms media addresses from the base address', () => {
    expect(mediaUrl(media('/uploads/v.mp4'), BASE)).toBe(`${BASE}/uploads/v.mp4`)
    expect(mediaUrl(media('https://cdn.example/v.mp4'), BASE)).toBe('https://cdn.example/v.mp4')
    expect(mediaUrl({ data: null }, BASE)).toBe('')
    expect(mediaUrl(undefined, BASE)).toBe('')
  })

  it.each([
    ['2', 2],
    ['12abc', 12],
    ['getting-started', null],
    ['', null],
    [['3'], 3],
  ])('article id of %j is %j', (param, id) => {
    expect(articleIdOf(param)).toBe(id)
  })
})

describe('content store', () => {
  const article = { id: 9, attributes: { articleTitle: 'A', linkTitle: 'L', content: [] } }
  const allGood = {
    '/app-help-articles': { body: { data: [article] } },
    '/sidebar-ads': {
      body: { data: [{ id: 1, attributes: { description: 'n', link: '/changelog', icon: { data: null } } }] },
    },
    '/mac-welcome-screen': {
      body: {
        data: {
          id: 1,
          attributes: { title: 'W', blurb: 'b', titleIcon: { data: null }, app_help_articles: { data: [] } },
        },
      },
    },
    '/changelog-desktop-apps': { body: { data: [{ id: 5, attributes: { date: '2024-11-27', title: 'C' } }] } },
  }

  it('fills every field from the service when online', async () => {
    const store = useStrapiHome()
    const source = service(allGood)
    await store.loadAtStart(true, source)
    expect(store.appHelpArticles.map((a) => a.id)).toEqual([9])
    expect(store.sidebarAds).toEqual([{ id: 1, description: 'n', link: '/changelog', icon: '' }])
    expect(store.macWelcomeScreen.title).toBe('W')
    expect(store.changeLog.map((r) => r.id)).toEqual([5])
    expect(source.seen.map((s) => new URL(s.url).pathname)).toEqual([
      '/api/app-help-articles',
      '/api/sidebar-ads',
      '/api/mac-welcome-screen',
      '/api/changelog-desktop-apps',
    ])
    expect(errors).not.toHaveBeenCalled()
  })

  it.each([
    ['offline', false, BASE],
    ['without a configured service', true, ''],
  ])('uses the built-in content %s and asks nothing', async (_name, online, base) => {
    const store = useStrapiHome()
    const source = service(allGood)
    await store.loadAtStart(online, { ...source, base })
    expect(source.seen).toEqual([])
    expect(store.appHelpArticles.map((a) => [a.id, a.linkTitle, a.articleTitle])).toEqual([
      [1, 'Getting started', 'Getting started with Kartello'],
      [2, 'Tips for flatbed scanners', 'Tips for scanning with a flatbed scanner'],
      [3, 'Tips for autofeed scanners', 'Tips for scanning with an autofeed scanner'],
      [4, 'Importing images into Vendaro', 'How to import images from Kartello to Vendaro'],
    ])
    expect(store.appHelpArticles.map((a) => a.content.map((b) => b.id))).toEqual([
      [1, 2, 3, 4, 5],
      [6, 7, 8, 9, 10],
      [11, 12, 13, 15],
      [16, 17, 18],
    ])
    expect(store.appHelpArticles[1].content.map((b) => b.title)).toEqual([
      '1. Keep the lid open',
      '2. Scan multiple cards',
      '3. Scan front-and-back',
      '4. Processing Time',
      'Unplug, replug',
    ])
    expect(store.sidebarAds).toHaveLength(2)
    expect(store.sidebarAds[0].description).toContain('for automatic card documenting and marketplace')
    expect(store.sidebarAds[1].description).toMatch(/\nSnap a photo and get the value in seconds!$/)
    expect(store.sidebarAds.every((ad) => ad.icon !== '' && !ad.icon.startsWith(BASE))).toBe(true)
    expect(store.macWelcomeScreen.title).toBe('Welcome to the Kartello')
    expect(store.macWelcomeScreen.app_help_articles?.map((a) => a.attributes.linkTitle)).toEqual(
      store.appHelpArticles.map((a) => a.linkTitle),
    )
    expect(store.changeLog).toEqual([])
  })

  it('empties the help articles on an empty list', async () => {
    const store = useStrapiHome()
    store.readDataFromJSON()
    await store.fetchAppHelpArticles(service({ '/app-help-articles': { body: { data: [] } } }))
    expect(store.appHelpArticles).toEqual([])
  })

  it('keeps each field and logs when the service answers with an error body; the changelog empties', async () => {
    const store = useStrapiHome()
    store.readDataFromJSON()
    store.changeLog = [{ id: 1, attributes: { date: '2024-01-01', title: 'old' } }]
    const before = JSON.parse(
      JSON.stringify({ a: store.appHelpArticles, s: store.sidebarAds, w: store.macWelcomeScreen }),
    )
    const failing = {
      status: 401,
      body: {
        data: null,
        error: { status: 401, name: 'UnauthorizedError', message: 'Missing or invalid credentials' },
      },
    }
    await store.fetchAllStrapiHomeData(
      service({
        '/app-help-articles': failing,
        '/sidebar-ads': failing,
        '/mac-welcome-screen': failing,
        '/changelog-desktop-apps': failing,
      }),
    )
    expect({ a: store.appHelpArticles, s: store.sidebarAds, w: store.macWelcomeScreen }).toEqual(before)
    expect(store.changeLog).toEqual([])
    const firstArgs = errors.mock.calls.map((c: unknown[]) => c[0])
    for (const text of [
      'Error fetching data from the AppHelpArticles API:',
      'Error fetching data from the Sidebar API:',
      'Error fetching data from the MacWelcomeScreen API:',
      'Error fetching data from the ChangeLog API:',
    ])
      expect(firstArgs).toContain(text)
    expect(logged()).toContain('Missing or invalid credentials')
  })

  it('keeps a field and logs the problem when an answer lacks the expected fields', async () => {
    const store = useStrapiHome()
    store.readDataFromJSON()
    const before = JSON.parse(JSON.stringify(store.appHelpArticles))
    await store.fetchAppHelpArticles(
      service({ '/app-help-articles': { body: { data: [{ id: 9, attributes: { linkTitle: 'L' } }] } } }),
    )
    expect(store.appHelpArticles).toEqual(before)
    expect(errors.mock.calls[0][0]).toBe('Error fetching data from the AppHelpArticles API:')
    expect(logged()).toContain("article 1's articleTitle is not a text")
  })

  it('stays empty, without the built-in content, when online but the service cannot be reached', async () => {
    const store = useStrapiHome()
    await store.loadAtStart(true, service({}))
    expect(store.appHelpArticles).toEqual([])
    expect(store.sidebarAds).toEqual([])
    expect(store.macWelcomeScreen).toEqual({})
    expect(store.changeLog).toEqual([])
    expect(errors.mock.calls.filter((c: unknown[]) => c[0] === 'Error StrapiApi')).toHaveLength(4)
  })
})
