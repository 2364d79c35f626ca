import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setHost } from '../host'
import { useFakeHost, type FakeHost } from '../host/fake'
import { routes } from '../router'
import NewsCarousel from './NewsCarousel.vue'
import type { SidebarAd } from '../help/contentClient'

let fake: FakeHost

beforeEach(() => {
  fake = useFakeHost()
})
afterEach(() => {
  setHost(null)
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

const ads: SidebarAd[] = [
  {
    id: 1,
    description: 'Read **all** about it',
    link: 'https://example.com/news',
    icon: 'https://example.com/icon.png',
  },
  { id: 2, description: 'What changed\nin this version', link: '/changelog', icon: '' },
  { id: 3, description: '<img src=x onerror=alert(1)>', link: '', icon: '' },
]

async function mountCarousel() {
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push('/')
  const wrapper = mount(NewsCarousel, { props: { ads }, global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

describe('news carousel', () => {
  it('shows one slide per entry, with the icon only where there is one', async () => {
    const { wrapper } = await mountCarousel()
    const slides = wrapper.findAll('[data-testid="news-slide"]')
    expect(slides).toHaveLength(3)
    expect(slides.map((s) => s.findAll('img').length)).toEqual([1, 0, 0])
    expect(slides.every((s) => s.attributes('draggable') === 'false')).toBe(true)
  })

  it('opens a web link in the browser and a path inside the window', async () => {
    const { wrapper, router } = await mountCarousel()
    const slides = wrapper.findAll('[data-testid="news-slide"]')
    await slides[0].trigger('click')
    await flushPromises()
    expect(fake.opened).toEqual(['https://example.com/news'])
    expect(router.currentRoute.value.path).toBe('/')
    await slides[1].trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/changelog')
    expect(fake.opened).toHaveLength(1)
  })

  it('shows news text by the rich-text rules, never as markup', async () => {
    const { wrapper } = await mountCarousel()
    const slides = wrapper.findAll('[data-testid="news-slide"]')
    expect(slides[0].find('strong, b')?.text()).toBe('all')
    expect(slides[2].find('img').exists()).toBe(false)
    expect(slides[2].text()).toBe('<img src=x onerror=alert(1)>')
  })
})
