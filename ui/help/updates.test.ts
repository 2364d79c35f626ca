// The update pop-up, the update dialog and the manual check, over the in-memory host's updater.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h, reactive, type Component } from 'vue'
import { setHost } from '../host'
import { useFakeHost, type FakeHost } from '../host/fake'
import type { UpdaterNotice } from '../host/protocol'
import { routes } from '../router'
import { updatesDialogKey, type UpdatesDialogState } from '../state/sharedState'
import { checkForUpdatesFromMenu } from './updateCheck'
import NewVersionAvailablePopUp from './NewVersionAvailablePopUp.vue'
import UpdatesCheckDialog from './UpdatesCheckDialog.vue'
import AppDialog from '../components/AppDialog.vue'

const HOUR = 3600000
const OFFER: UpdaterNotice = {
  status: 'UPDATE_AVAILABLE',
  version: '1.1.0',
  date: '2026-12-01T10:00:00Z',
  body: 'Sharper crops',
}

let fake: FakeHost
let wrapper: VueWrapper | undefined
let errors: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  setActivePinia(createPinia())
  fake = useFakeHost()
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  setHost(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const all = (id: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)]
const text = (id: string) => all(id)[0]?.textContent?.trim()

async function mountWith(component: Component, provide: Record<symbol, unknown> = {}) {
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push('/')
  wrapper = mount(component, { global: { plugins: [router], provide }, attachTo: document.body })
  await flushPromises()
  return router
}

describe('update pop-up', () => {
  it('checks at start and every hour, shown exactly while the latest check offers a version', async () => {
    vi.useFakeTimers()
    fake.updaterNotice = OFFER
    const router = await mountWith(NewVersionAvailablePopUp)
    expect(fake.callsOf('updater.check')).toHaveLength(1)
    expect(text('update-popup')).toContain('New version available')
    expect(text('update-popup')).toContain('An improved version of the Kartello is available.')

    // Closed by the user: hidden until the next hourly check, which finds the update again.
    all('update-popup-close')[0].click()
    await flushPromises()
    expect(all('update-popup')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(HOUR - 1)
    expect(all('update-popup')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.callsOf('updater.check')).toHaveLength(2)
    expect(all('update-popup')).toHaveLength(1)

    // A failed check changes nothing; a check that finds none hides it.
    fake.updaterNotice = { status: 'ERROR', error: 'could not resolve host' }
    await vi.advanceTimersByTimeAsync(HOUR)
    expect(all('update-popup')).toHaveLength(1)
    expect(errors.mock.calls.map((c: unknown[]) => c.join(' '))).toContain(
      'update check failed: could not resolve host',
    )
    fake.updaterNotice = { status: 'UPTODATE' }
    await vi.advanceTimersByTimeAsync(HOUR)
    expect(all('update-popup')).toHaveLength(0)
    expect(fake.callsOf('updater.check')).toHaveLength(4)

    // "View Changelog" goes to the changelog page.
    fake.updaterNotice = OFFER
    await vi.advanceTimersByTimeAsync(HOUR)
    all('view-changelog')[0].click()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/changelog')

    // The timer ends with the pop-up.
    wrapper!.unmount()
    wrapper = undefined
    await vi.advanceTimersByTimeAsync(3 * HOUR)
    expect(fake.callsOf('updater.check')).toHaveLength(5)
  })

  it('opens its own dialog offering the version of its latest check', async () => {
    fake.updaterNotice = OFFER
    await mountWith(NewVersionAvailablePopUp)
    expect(all('updates-dialog')).toHaveLength(0)
    all('update-app')[0].click()
    await flushPromises()
    expect(text('updates-title')).toBe('New Version Available')
    expect(text('updates-line')).toBe('Kartello (1.1.0)')
    expect(all('install-updates')).toHaveLength(1)
    expect(all('updates-cancel')).toHaveLength(1)
  })
})

describe('update dialog', () => {
  function state(over: Partial<UpdatesDialogState> = {}): UpdatesDialogState {
    return reactive({ open: true, isNewVersion: true, manifestValue: { version: '1.1.0' }, ...over })
  }

  it('says when there is no update, with a single "Ok" that closes it', async () => {
    const dialog = state({ isNewVersion: false, manifestValue: null })
    await mountWith(UpdatesCheckDialog, { [updatesDialogKey]: dialog })
    expect(text('updates-title')).toBe('No Update Available')
    expect(text('updates-line')).toBe('You’re on the latest version of Kartello.')
    expect(all('install-updates')).toHaveLength(0)
    all('updates-ok')[0].click()
    await flushPromises()
    expect(dialog.open).toBe(false)
  })

  it('installs and relaunches when the host reports the installation done', async () => {
    fake.updaterNotice = OFFER
    await fake.api.updater.check()
    fake.installEvents = [
      { type: 'updater', status: 'PENDING' },
      { type: 'updater.progress', chunkLength: 10, contentLength: 10 },
      { type: 'updater', status: 'DOWNLOADED' },
      { type: 'updater', status: 'DONE' },
    ]
    await mountWith(UpdatesCheckDialog, { [updatesDialogKey]: state() })
    all('install-updates')[0].click()
    await flushPromises()
    expect(fake.installs).toBe(1)
    expect(fake.lifecycle).toEqual(['relaunch'])
    expect(text('install-updates')).toBe('Install Updates')
  })

  it('shows the indicator while installing; a failure stops it, logs, and lets the user try again', async () => {
    fake.updaterNotice = OFFER
    await fake.api.updater.check()
    // A check's own error arriving before the installation started is not the installation's.
    fake.installEvents = []
    await mountWith(UpdatesCheckDialog, { [updatesDialogKey]: state() })
    all('install-updates')[0].click()
    await flushPromises()
    fake.emit({ type: 'updater', status: 'ERROR', error: 'a check failed' })
    fake.emit({ type: 'updater', status: 'PENDING' })
    await flushPromises()
    const button = all('install-updates')[0] as HTMLButtonElement
    expect(button.disabled).toBe(true)
    expect(all('install-busy')[0].children).toHaveLength(6)

    fake.emit({ type: 'updater', status: 'ERROR', error: 'the signature does not match' })
    await flushPromises()
    expect((all('install-updates')[0] as HTMLButtonElement).disabled).toBe(false)
    expect(all('install-busy')).toHaveLength(0)
    expect(all('updates-dialog')).toHaveLength(1)
    expect(fake.lifecycle).toEqual([])
    expect(errors.mock.calls.map((c: unknown[]) => c.join(' '))).toEqual([
      'update installation failed: the signature does not match',
    ])

    all('install-updates')[0].click()
    await flushPromises()
    expect(fake.installs).toBe(2)
  })

  it('opened from inside another dialog, lies above it, and Escape closes only the update dialog', async () => {
    const dialog = state({ isNewVersion: false, manifestValue: null })
    const outerClosed: string[] = []
    const Outer = defineComponent(
      () => () =>
        h(AppDialog, { open: true, title: 'Settings', onClose: (way: string) => outerClosed.push(way) }, () =>
          h(UpdatesCheckDialog),
        ),
    )
    await mountWith(Outer, { [updatesDialogKey]: dialog })
    const layer = (selector: string) =>
      [...document.querySelectorAll<HTMLElement>(selector)].map((e) => Number(e.style.zIndex))
    const [outerPanel, updatesPanel] = layer('.app-dialog-panel')
    const [, updatesBackdrop] = layer('.app-dialog-backdrop')
    expect(all('updates-dialog')[0].style.zIndex).toBe(String(updatesPanel))
    expect(updatesBackdrop).toBeGreaterThan(outerPanel)
    expect(updatesPanel).toBeGreaterThan(updatesBackdrop)
    // The focus starts on the dialog's own button, and Escape reaches only the top dialog.
    expect(document.activeElement).toBe(all('updates-ok')[0])
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(dialog.open).toBe(false)
    expect(outerClosed).toEqual([])
  })

  it('closing clears the indicator and does not stop the installation', async () => {
    fake.updaterNotice = OFFER
    await fake.api.updater.check()
    fake.installEvents = [{ type: 'updater', status: 'PENDING' }]
    const dialog = state()
    await mountWith(UpdatesCheckDialog, { [updatesDialogKey]: dialog })
    all('install-updates')[0].click()
    await flushPromises()
    all('updates-cancel')[0].click()
    await flushPromises()
    expect(dialog.open).toBe(false)
    dialog.open = true
    await flushPromises()
    expect((all('install-updates')[0] as HTMLButtonElement).disabled).toBe(false)
    expect(fake.callsOf('updater.install')).toHaveLength(1)
  })
})

describe('manual check', () => {
  it.each([
    [
      'an offered version',
      OFFER,
      {
        open: true,
        isNewVersion: true,
        manifestValue: { version: '1.1.0', date: '2026-12-01T10:00:00Z', body: 'Sharper crops' },
      },
    ],
    ['no newer version', { status: 'UPTODATE' }, { open: true, isNewVersion: false, manifestValue: null }],
    [
      'an unreachable server',
      { status: 'ERROR', error: 'connection refused' },
      { open: false, isNewVersion: true, manifestValue: { version: '0.9' } },
    ],
  ] as [string, UpdaterNotice, UpdatesDialogState][])('with %s', async (_name, notice, expected) => {
    fake.updaterNotice = notice
    const dialog: UpdatesDialogState = { open: false, isNewVersion: true, manifestValue: { version: '0.9' } }
    await checkForUpdatesFromMenu(dialog)
    expect(dialog).toEqual(expected)
  })
})
