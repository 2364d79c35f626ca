// The main window over the in-memory host, with the real store, library operations and router.
import { dismissNotice } from '../state/notice'
import { pictureSize, PICTURE_HEIGHTS } from './pictureSize'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { vi } from 'vitest'
import { setHost } from '../host'
import { FAKE_DOCUMENTS, useFakeHost, type FakeHost } from '../host/fake'
import { useMainStore, type MainStore } from '../library/store'
import { routes } from '../router'
import MainLayout from './MainLayout.vue'

export const ROOT = `${FAKE_DOCUMENTS}/Kartello`
export const NOW = new Date(2024, 5, 15, 12, 0, 0).getTime()
const MINUTE = 60_000

export interface ScreenEnv {
  fake: FakeHost
  store: MainStore
  router: Router
  wrapper: VueWrapper
}

/** A library folder on the fake disk with the given files, `age` minutes old (older folders list later). */
export function addFolder(fake: FakeHost, name: string, files: string[] = [], age = 10): void {
  fake.addDir(`${ROOT}/${name}`)
  for (const file of files)
    fake.addFile(`${ROOT}/${name}/${file}`, `bytes of ${file}`, { modifiedAtMs: NOW - age * MINUTE })
  fake.setMeta(`${ROOT}/${name}`, { modifiedAtMs: NOW - age * MINUTE })
}

/** Sets up the fake host; the test fills its disk before calling `mountLayout`. */
export function setupHost(): FakeHost {
  setActivePinia(createPinia())
  const fake = useFakeHost()
  fake.now = () => NOW
  fake.onCommand('rotate_image', () => null)
  fake.onCommand('show_in_folder', () => null)
  // The window reads pictures and their small copies through the host's display scheme: here, off the memory disk.
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => fake.display(String(input)))
  vi.spyOn(console, 'log').mockImplementation(() => {})
  return fake
}

export async function mountLayout(fake: FakeHost, path = '/'): Promise<ScreenEnv> {
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push(path)
  await router.isReady()
  const wrapper = mount(MainLayout, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { fake, store: useMainStore(), router, wrapper }
}

export function teardown(env?: ScreenEnv): void {
  env?.wrapper.unmount()
  dismissNotice()
  pictureSize.height = PICTURE_HEIGHTS[2]
  document.body.innerHTML = ''
  setHost(null)
  vi.restoreAllMocks()
}

/** Elements by test id anywhere in the page (dialogs and menus live outside the layout). */
export function byTestId(id: string): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)]
}

export function text(id: string): string[] {
  return byTestId(id).map((el) => el.textContent?.trim() ?? '')
}

export async function click(el: Element | undefined): Promise<void> {
  if (!el) throw new Error('nothing to click')
  ;(el as HTMLElement).click()
  await flushPromises()
}

/** A button whose text is exactly `label`, anywhere in the page. */
export function button(label: string): HTMLButtonElement | undefined {
  return [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)
}
