// The help, welcome and changelog screens over the content store, with the in-memory host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { ref, type Component } from 'vue'
import { setHost } from '../host'
import { useFakeHost, type FakeHost } from '../host/fake'
import { routes } from '../router'
import { helpDialogKey } from '../state/sharedState'
import type { ChangelogRecord, HelpArticle } from './contentClient'
import { useStrapiHome } from './strapiHome'
import ArticleView from './ArticleView.vue'
import Changelog from './Changelog.vue'
import DetailsPage from './DetailsPage.vue'
import GetHelpDialog from './GetHelpDialog.vue'
import WelcomeScreen from './WelcomeScreen.vue'

let pinia: Pinia
let fake: FakeHost
let wrapper: VueWrapper | undefined

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  fake = useFakeHost()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  setHost(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function show(component: Component, path = '/', provide: Record<symbol, unknown> = {}, props = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push(path)
  await router.isReady()
  wrapper = mount(component, { props, global: { plugins: [pinia, router], provide }, attachTo: document.body })
  await flushPromises()
  return router
}

const all = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)]
const texts = (id: string) => all(id).map((el) => el.textContent?.trim())

const media = (url: string) => ({ data: { id: 1, attributes: { url } } })

describe('Get Help dialog', () => {
  it('lists the categories, shows a chosen article with its links split out, and goes back', async () => {
    const store = useStrapiHome()
    store.readDataFromJSON()
    await show(GetHelpDialog, '/', { [helpDialogKey]: ref(true) })
    expect(all('help-categories')[0].querySelector('h2')?.textContent).toBe('Help Categories')
    expect(texts('help-category')).toEqual([
      'Getting started',
      'Tips for flatbed scanners',
      'Tips for autofeed scanners',
      'Importing images into Vendaro',
    ])
    all('help-category')[2].click()
    await flushPromises()
    expect(texts('article-title')).toEqual(['Tips for scanning with an autofeed scanner'])
    expect(all('article-section').map((s) => s.querySelector('h3')?.textContent)).toEqual([
      '1. Turn off multifeed detection',
      '2. Be sure to insert your cards the right direction',
      '3. Reduce the scanner speed for penny sleeves and top loaders',
      'Unplug, replug',
    ])
    all('help-back')[0].click()
    await flushPromises()
    expect(all('help-categories')).toHaveLength(1)
  })

  it('starts at the categories when reopened after closing on an article, once 500 ms have passed', async () => {
    vi.useFakeTimers()
    useStrapiHome().readDataFromJSON()
    const open = ref(true)
    await show(GetHelpDialog, '/', { [helpDialogKey]: open })
    all('help-category')[0].click()
    await flushPromises()
    ;(document.querySelector('[aria-label="Close"]') as HTMLElement).click()
    await flushPromises()
    expect(open.value).toBe(false)
    open.value = true
    await flushPromises()
    // Still fading out: the article stays.
    expect(texts('article-title')).toEqual(['Getting started with Kartello'])
    vi.advanceTimersByTime(500)
    await flushPromises()
    expect(all('article-title')).toHaveLength(0)
    expect(all('help-categories')).toHaveLength(1)
  })

  it('shows every video with controls after one is clicked, and opens section links in the browser', async () => {
    const article: HelpArticle = {
      id: 1,
      articleTitle: 'Media',
      linkTitle: 'Media',
      content: [
        { id: 1, __component: 'content.video', video: media('/uploads/a.mp4'), poster: media('/uploads/a.jpg') },
        { id: 2, __component: 'content.video', video: media('/uploads/b.mp4') },
        { id: 3, __component: 'content.youtube-video', youtubeLink: 'https://www.youtube.com/watch?v=abc' },
        {
          id: 4,
          __component: 'content.youtube-video',
          youtubeLink: 'javascript:x//https://www.youtube.com/watch?v=abc',
        },
        { id: 7, __component: 'content.youtube-video', youtubeLink: '../../../x' },
        {
          id: 5,
          __component: 'content-section.content-section',
          title: 'Links',
          text: 'Go [here](https://h.example) or [there](javascript:void0) now',
        },
        { id: 6, __component: 'content.unknown', title: 'hidden' },
      ],
    }
    await show(ArticleView, '/', {}, { article })
    const videos = all('article-video') as HTMLVideoElement[]
    expect(videos.map((v) => v.controls)).toEqual([false, false])
    expect(all('play-mark')).toHaveLength(2)
    expect(videos[0].getAttribute('poster')).toBe('/uploads/a.jpg')
    videos[1].dispatchEvent(new MouseEvent('click'))
    await flushPromises()
    expect((all('article-video') as HTMLVideoElement[]).map((v) => v.controls)).toEqual([true, true])
    expect(all('play-mark')).toHaveLength(0)
    expect(all('article-youtube').map((f) => f.getAttribute('src'))).toEqual(['https://www.youtube.com/embed/abc'])
    expect(all('article-youtube')[0].getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-presentation')
    const section = all('article-section')[0]
    expect(section.textContent).toBe('LinksGo here or there now')
    expect(texts('section-link')).toEqual(['here'])
    all('section-link')[0].click()
    await flushPromises()
    expect(fake.opened).toEqual(['https://h.example'])
    expect(document.body.textContent).not.toContain('hidden')
  })
})

describe('help article page', () => {
  it.each([
    ['/help/2', 'Tips for scanning with a flatbed scanner'],
    ['/help/2-flatbed', 'Tips for scanning with a flatbed scanner'],
    ['/help/9', null],
    ['/help/getting-started', null],
  ])('offline, %s shows %j under its back link', async (path, title) => {
    useStrapiHome().readDataFromJSON()
    await show(DetailsPage, path)
    expect(texts('help-page-back')).toEqual(['Back to Home Page'])
    expect(texts('article-title')).toEqual(title ? [title] : [])
  })

  it('shows only the back link while the list is empty', async () => {
    await show(DetailsPage, '/help/1')
    expect(all('article-view')).toHaveLength(0)
  })

  it('shows section text by the rich-text rules and videos with controls from the start', async () => {
    const store = useStrapiHome()
    store.appHelpArticles = [
      {
        id: 3,
        articleTitle: 'Page',
        linkTitle: 'Page',
        content: [
          { id: 1, __component: 'a.content-section', title: 'S', text: '**Bold** and [link](https://l.example)' },
          { id: 2, __component: 'a.video', video: media('/v.mp4') },
        ],
      },
    ]
    await show(DetailsPage, '/help/3')
    expect(all('article-section')[0].querySelector('b')?.textContent).toBe('Bold')
    expect(all('article-section')[0].querySelector('a')?.getAttribute('href')).toBe('https://l.example')
    expect((all('article-video')[0] as HTMLVideoElement).controls).toBe(true)
    expect(all('play-mark')).toHaveLength(0)
  })
})

describe('welcome view', () => {
  it('shows the built-in welcome record with links to the articles', async () => {
    useStrapiHome().readDataFromJSON()
    const router = await show(WelcomeScreen)
    expect(texts('welcome-title')).toEqual(['Welcome to the Kartello'])
    expect(document.body.textContent).toContain('To begin, create a new folder to import images into.')
    expect(all('welcome-link').map((a) => [a.textContent?.trim(), a.getAttribute('href')])).toEqual([
      ['Getting started', '/help/1'],
      ['Tips for flatbed scanners', '/help/2'],
      ['Tips for autofeed scanners', '/help/3'],
      ['Importing images into Vendaro', '/help/4'],
    ])
    all('welcome-link')[1].click()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/help/2')
  })

  it('shows no title, text or links while the record is empty', async () => {
    await show(WelcomeScreen)
    expect(all('welcome-screen')[0].textContent?.trim()).toBe('')
  })
})

describe('changelog page', () => {
  const records = (): ChangelogRecord[] => [
    {
      id: 2,
      attributes: {
        date: '2024-11-27',
        title: 'Sharper crops',
        section: [
          { id: 1, title: 'Faster', description: 'Cards are cut **twice** as fast', images: media('/uploads/s.png') },
          {
            id: 2,
            video: { id: 3, file: media('/uploads/v.mp4'), poster: media('/uploads/p.jpg') },
            youtubeLink: 'xyz',
          },
          { id: 3, description: 'No media here', images: { data: null } },
        ],
        improvement: [
          { id: 1, bullet: 'Fixed the _pairing_ of backs' },
          { id: 2, bullet: 'Smaller files' },
        ],
      },
    },
    { id: 1, attributes: { date: '2024-03-05', title: 'First', section: [], improvement: [] } },
  ]

  it('shows the introduction and no rows offline, after one failed attempt to fetch', async () => {
    await show(Changelog, '/changelog')
    expect(all('changelog-intro')[0].textContent).toContain('New updates and improvements to Kartello')
    expect(all('changelog-row')).toHaveLength(0)
    expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toContain(
      'Error fetching data from the ChangeLog API:',
    )
  })

  it('fetches when opened with an empty list, and not when it has entries', async () => {
    const store = useStrapiHome()
    const fetchSpy = vi.spyOn(store, 'fetchChangeLogData').mockResolvedValue()
    await show(Changelog, '/changelog')
    expect(fetchSpy).toHaveBeenCalledTimes(1)
    wrapper!.unmount()
    store.changeLog = records()
    await show(Changelog, '/changelog')
    expect(fetchSpy).toHaveBeenCalledTimes(1)
  })

  it('shows dates, titles, media blocks and the improvements list', async () => {
    vi.useFakeTimers()
    const store = useStrapiHome()
    store.changeLog = records()
    await show(Changelog, '/changelog')
    expect(texts('changelog-date')).toEqual(['November 27, 2024', 'March 5, 2024'])
    expect(texts('changelog-title')).toEqual(['Sharper crops', 'First'])
    expect(all('changelog-media')).toHaveLength(2)
    expect(all('changelog-image').map((i) => i.getAttribute('src'))).toEqual(['/uploads/s.png'])
    expect(all('changelog-youtube').map((i) => i.getAttribute('src'))).toEqual(['https://www.youtube.com/embed/xyz'])
    expect(all('changelog-youtube')[0].getAttribute('sandbox')).toBe(
      'allow-scripts allow-same-origin allow-presentation',
    )
    expect(all('changelog-section')[0].querySelector('b')?.textContent).toBe('twice')

    // Only the record with improvements has the button.
    expect(all('improvements-toggle')).toHaveLength(1)
    expect(all('improvements-list')).toHaveLength(0)
    all('improvements-toggle')[0].click()
    await flushPromises()
    expect(all('improvements-list')[0].textContent).toBe('Fixed the pairing of backsSmaller files')
    expect(all('improvements-list')[0].querySelector('i')?.textContent).toBe('pairing')
    expect(store.changeLog[0].open).toBe(true)

    // The video shows its controls on click and starts 11 ms later.
    const video = all('changelog-video')[0] as HTMLVideoElement
    const play = vi.fn().mockResolvedValue(undefined)
    video.play = play
    expect(video.controls).toBe(false)
    video.dispatchEvent(new MouseEvent('click'))
    await flushPromises()
    expect((all('changelog-video')[0] as HTMLVideoElement).controls).toBe(true)
    expect(all('play-mark')).toHaveLength(0)
    vi.advanceTimersByTime(10)
    expect(play).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(play).toHaveBeenCalledTimes(1)

    all('improvements-toggle')[0].click()
    await flushPromises()
    expect(store.changeLog[0].open).toBe(false)
  })
})
