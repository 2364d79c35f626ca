import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { nextTick, reactive, ref, type Component } from 'vue'
import { setHost } from '../host'
import { FAKE_CONFIG, useFakeHost, type FakeHost } from '../host/fake'
import { scannerDialogKey, settingsDialogKey, type SettingsDialogState } from '../state/sharedState'
import AddScannerDialog from './AddScannerDialog.vue'
import AppSettingsDialog from './AppSettingsDialog.vue'
import { genericPicture, scannerPicture } from './settings'
import { useMainStore } from './store'
import type { ScannerRecord } from '../state/types'

const CONF = `${FAKE_CONFIG}/vendaro.conf`
const LIST = [
  'id=test:0,name=Flatbed One,isfeeder=False,isduplex=False',
  'id=test:1,name=Feeder Two,isfeeder=True,isduplex=True',
]

let fake: FakeHost
let pinia: Pinia
let wrapper: VueWrapper | null = null
const scannerDialog = ref(false)
const settingsDialog = reactive<SettingsDialogState>({ open: false, settings: { addBlackBorder: true } })

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  fake = useFakeHost()
  scannerDialog.value = false
  settingsDialog.open = false
  settingsDialog.settings.addBlackBorder = true
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  setHost(null)
  vi.restoreAllMocks()
})

function show(component: Component) {
  wrapper = mount(component, {
    attachTo: document.body,
    global: {
      plugins: [pinia],
      provide: { [scannerDialogKey as symbol]: scannerDialog, [settingsDialogKey as symbol]: settingsDialog },
    },
  })
}

/** Lets the fake host's tools and answers run to their end. */
async function settle() {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await flushPromises()
  }
}

const all = (selector: string) => [...document.body.querySelectorAll<HTMLElement>(selector)]
const one = (selector: string) => document.body.querySelector<HTMLElement>(selector)
const texts = (selector: string) => all(selector).map((e) => e.textContent!.trim())
const bodyText = () => document.body.textContent!.replace(/\s+/g, ' ')

function registered(name: string, mode = 'flatbed', status: ScannerRecord['status'] = 'Offline'): ScannerRecord {
  return { image: scannerPicture(mode), id: `${name}-id`, name, mode, status }
}

async function pressEscape() {
  one('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
  await settle()
}

describe('Add Scanner dialog', () => {
  it('searches on opening, then lists the found scanners with "Added" for a registered name', async () => {
    useMainStore().scanners = [{ ...registered('Feeder Two', 'autofeed'), id: 'old-id' }]
    fake.onTool('tools/scanlist', { hold: true })
    show(AddScannerDialog)
    scannerDialog.value = true
    await settle()
    expect(bodyText()).toContain('Add Scanner')
    expect(bodyText()).toContain('Looking for scanners...')
    expect(bodyText()).toContain('Please make sure your scanner is connected to your computer')

    const id = fake.spawned[0].id
    LIST.forEach((line) => fake.emitLine(id, line))
    fake.endProcess(id, 0)
    await settle()

    expect(bodyText()).toContain('New scanner(s) found')
    expect(texts('[data-test="entry"] [data-test="name"]')).toEqual(['Flatbed One', 'Feeder Two'])
    expect(texts('[data-test="add"]')).toEqual(['Add', 'Added'])
    expect(all('[data-test="add"]').map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, true])
    expect(all('[data-test="entry"] img').map((i) => i.getAttribute('src'))).toEqual([
      scannerPicture('flatbed'),
      scannerPicture('autofeed'),
    ])
    expect(texts('[data-test="entry"]').every((t) => t.includes('Online'))).toBe(true)
    // The registered id is never updated.
    expect(useMainStore().scanners[0].id).toBe('old-id')
  })

  it('registers a scanner as Online and saves the file', async () => {
    fake.onTool('tools/scanlist', { stdout: LIST })
    show(AddScannerDialog)
    scannerDialog.value = true
    await settle()
    one('[data-test="add"]')!.focus()
    one('[data-test="add"]')!.click()
    await settle()
    expect(texts('[data-test="add"]')).toEqual(['Added', 'Add'])
    // The focus stays in the dialog, on nothing disabled, so that Escape keeps working.
    expect(one('[role="dialog"]')!.contains(document.activeElement)).toBe(true)
    expect((document.activeElement as HTMLButtonElement).disabled).toBeFalsy()
    expect(useMainStore().scanners).toEqual([
      { image: scannerPicture('flatbed'), id: 'test:0', name: 'Flatbed One', mode: 'flatbed', status: 'Online' },
    ])
    expect(fake.text(CONF)).toBe(
      `{"scanners":[{"image":"${scannerPicture('flatbed')}","id":"test:0","name":"Flatbed One","mode":"flatbed","status":"Online"}],"settings":{"addBlackBorder":true}}`,
    )
  })

  it('shows "No scanner found" and searches again on Retry', async () => {
    let runs = 0
    fake.onTool('tools/scanlist', () => ({ stdout: runs++ === 0 ? [] : [LIST[1]] }))
    show(AddScannerDialog)
    scannerDialog.value = true
    await settle()
    expect(bodyText()).toContain('No scanner found')
    one('[data-test="retry"]')!.click()
    await settle()
    expect(texts('[data-test="entry"] [data-test="name"]')).toEqual(['Feeder Two'])
    expect(fake.spawned).toHaveLength(2)
  })

  it('stays on its searching view when the listing tool cannot run', async () => {
    fake.failOn('process.spawn', 'program not allowed')
    show(AddScannerDialog)
    scannerDialog.value = true
    await settle()
    expect(bodyText()).toContain('Looking for scanners...')
  })

  it('closes on Escape, drops its entries and a search still running, and searches again when reopened', async () => {
    fake.onTool('tools/scanlist', { hold: true })
    show(AddScannerDialog)
    scannerDialog.value = true
    await settle()
    await pressEscape()
    expect(scannerDialog.value).toBe(false)

    scannerDialog.value = true
    await settle()
    expect(fake.spawned).toHaveLength(2)
    // The first search ends while the second runs: its devices must not appear.
    fake.emitLine(fake.spawned[0].id, LIST[0])
    fake.endProcess(fake.spawned[0].id)
    await settle()
    expect(bodyText()).toContain('Looking for scanners...')
    fake.emitLine(fake.spawned[1].id, LIST[1])
    fake.endProcess(fake.spawned[1].id)
    await settle()
    expect(texts('[data-test="entry"] [data-test="name"]')).toEqual(['Feeder Two'])
  })
})

describe('Settings dialog', () => {
  async function openSettings(scanners: ScannerRecord[]) {
    useMainStore().scanners = scanners
    show(AppSettingsDialog)
    settingsDialog.open = true
    await settle()
  }

  async function showTab(name: string) {
    one(`[data-test="tab-${name}"]`)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))
    await settle()
    expect(one(`[data-test="tab-${name}"]`)!.getAttribute('data-state')).toBe('active')
  }

  const showExportTab = () => showTab('export')

  it('shows the registered scanners in order with their status, on the first tab', async () => {
    await openSettings([registered('A', 'flatbed', 'Online'), { ...registered('B', 'duplex'), image: '' }])
    expect(bodyText()).toContain('Settings')
    expect(one('[data-test="tab-scanners"]')!.getAttribute('data-state')).toBe('active')
    expect(bodyText()).toContain('My Scanners')
    expect(texts('[data-test="scanner"] [data-test="name"]')).toEqual(['A', 'B'])
    expect(texts('[data-test="scanner"] [data-test="status"]')).toEqual(['Online', 'Offline'])
    expect(all('[data-test="dot"]').map((d) => d.className.includes('bg-green-500'))).toEqual([true, false])
    expect(all('[data-test="scanner"] img').map((i) => i.getAttribute('src'))).toEqual([
      scannerPicture('flatbed'),
      genericPicture,
    ])
  })

  it('removes a scanner at once and saves; removing the last writes an empty list', async () => {
    await openSettings([registered('A'), registered('B')])
    all('[data-test="remove"]')[0].click()
    await settle()
    expect(texts('[data-test="scanner"] [data-test="name"]')).toEqual(['B'])
    expect(JSON.parse(fake.text(CONF)!).scanners.map((s: ScannerRecord) => s.name)).toEqual(['B'])
    one('[data-test="remove"]')!.click()
    await settle()
    expect(fake.text(CONF)).toBe('{"scanners":[],"settings":{"addBlackBorder":true}}')
  })

  it('writes the black-border working copy into the store and the file on closing', async () => {
    await openSettings([registered('A')])
    await showExportTab()
    expect(bodyText()).toContain('Add black border around images')
    const box = one('[data-test="black-border"]') as HTMLInputElement
    expect(box.checked).toBe(true)
    box.click()
    await nextTick()
    expect(settingsDialog.settings.addBlackBorder).toBe(false)
    expect(useMainStore().settings.addBlackBorder).toBe(true)

    one('button[aria-label="Close"]')!.click()
    await settle()
    expect(settingsDialog.open).toBe(false)
    expect(useMainStore().settings.addBlackBorder).toBe(false)
    expect(JSON.parse(fake.text(CONF)!).settings).toEqual({ addBlackBorder: false })
  })

  it('rewrites the same file when closed without changes, and opens again on the first tab', async () => {
    await openSettings([registered('A')])
    await showExportTab()
    await pressEscape()
    const first = fake.text(CONF)
    expect(first).toBe(
      `{"scanners":[{"image":"${scannerPicture('flatbed')}","id":"A-id","name":"A","mode":"flatbed","status":"Offline"}],"settings":{"addBlackBorder":true}}`,
    )
    settingsDialog.open = true
    await settle()
    expect(one('[data-test="tab-scanners"]')!.getAttribute('data-state')).toBe('active')
    await pressEscape()
    expect(fake.callsOf('fs.writeTextFile').filter((a) => (a as { path: string }).path === CONF)).toHaveLength(2)
    expect(fake.text(CONF)).toBe(first)
  })

  it('says on its own page how cards are cut: Precise for a fresh account, Standard one click away, the choice kept in kartello.conf on closing', async () => {
    await openSettings([registered('A')])
    await showTab('cutting')
    expect(bodyText()).toContain('How your cards are cut')
    const standard = one('[data-test="finder-standard"]') as HTMLInputElement
    const precise = one('[data-test="finder-precise"]') as HTMLInputElement
    expect(precise.checked).toBe(true)
    expect(standard.checked).toBe(false)
    // One plain line each.
    expect(precise.closest('label')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Precise: finds every card and keeps its border, on any lid',
    )
    expect(standard.closest('label')!.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Standard: the original finder; fast on white lids, loses dark borders',
    )
    standard.click()
    await nextTick()
    expect(useMainStore().finder).toBe('standard')

    one('button[aria-label="Close"]')!.click()
    await settle()
    expect(fake.text(`${FAKE_CONFIG}/kartello.conf`)).toBe('{"finder":"standard"}')
    // The designed settings file keeps exactly its own keys.
    expect(fake.text(CONF)).toBe(
      `{"scanners":[{"image":"${scannerPicture('flatbed')}","id":"A-id","name":"A","mode":"flatbed","status":"Offline"}],"settings":{"addBlackBorder":true}}`,
    )
  })

  it("shows each scanner's resolution and keeps a change at once in kartello.conf, by the scanner's id", async () => {
    fake.addFile(`${FAKE_CONFIG}/kartello.conf`, '{"finder":"precise"}')
    useMainStore().resolutions = { 'B-id': 450 }
    await openSettings([registered('A'), registered('B')])
    const selects = all('[data-test="scanner"] [data-test="resolution"]') as HTMLSelectElement[]
    expect(selects.map((s) => s.value)).toEqual(['300', '450'])
    expect([...selects[0].options].map((o) => o.textContent!.trim())).toEqual(['300 dpi', '600 dpi'])
    expect([...selects[1].options].map((o) => o.value)).toEqual(['300', '450', '600'])
    expect(selects[0].getAttribute('aria-label')).toBe('Resolution of A')

    selects[0].value = '600'
    selects[0].dispatchEvent(new Event('change'))
    await settle()
    expect(useMainStore().resolutions).toEqual({ 'A-id': 600, 'B-id': 450 })
    expect(fake.text(`${FAKE_CONFIG}/kartello.conf`)).toBe(
      '{"finder":"precise","scanners":{"A-id":{"resolution":600}}}',
    )
    // The designed settings file is not touched by it.
    expect(fake.has(CONF)).toBe(false)
  })

  it('"Add Scanner" closes the settings the same way and opens the Add Scanner dialog', async () => {
    await openSettings([])
    settingsDialog.settings.addBlackBorder = false
    one('[data-test="add-scanner"]')!.click()
    await settle()
    expect(settingsDialog.open).toBe(false)
    expect(scannerDialog.value).toBe(true)
    expect(useMainStore().settings.addBlackBorder).toBe(false)
    expect(fake.callsOf('fs.writeTextFile').filter((a) => (a as { path: string }).path === CONF)).toHaveLength(1)
  })
})
