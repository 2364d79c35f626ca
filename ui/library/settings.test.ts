import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { mount } from '@vue/test-utils'
import { setHost } from '../host'
import { FAKE_CONFIG, useFakeHost, type FakeHost } from '../host/fake'
import { getConnectedScanner, loadSettings, saveSettings, scannerPicture, settingsText } from './settings'
import SaveFailureNotice from './SaveFailureNotice.vue'
import { useMainStore } from './store'
import type { ScannerRecord } from '../state/types'

const CONF = `${FAKE_CONFIG}/vendaro.conf`
const BAD = `${FAKE_CONFIG}/vendaro.conf.bad`
let fake: FakeHost

beforeEach(() => {
  setActivePinia(createPinia())
  fake = useFakeHost()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  setHost(null)
  vi.restoreAllMocks()
})

const scanner = (name: string, mode = 'flatbed', id = `${name}-id`): ScannerRecord => ({
  image: scannerPicture(mode),
  id,
  name,
  mode,
  status: 'Offline',
})

describe('reading the settings file', () => {
  it('gives no scanners and the black border on without a file, and writes nothing', async () => {
    expect(await loadSettings()).toEqual({ scanners: [], settings: { addBlackBorder: true } })
    expect(fake.has(CONF)).toBe(false)
  })

  it('reads scanners in order as Offline with the picture of their mode', async () => {
    fake.addFile(
      CONF,
      JSON.stringify({
        scanners: [
          { image: 'x', id: 'test:0', name: 'Flat', mode: 'flatbed', status: 'Online' },
          { image: 'x', id: 'test:1', name: 'Feeder', mode: 'autofeed', status: 'Online' },
          { image: 'x', id: 'dup:0', name: 'Dup', mode: 'duplex', status: 'Online' },
        ],
        settings: { addBlackBorder: false },
      }),
    )
    const { scanners, settings } = await loadSettings()
    expect(scanners).toEqual([
      { image: scannerPicture('flatbed'), id: 'test:0', name: 'Flat', mode: 'flatbed', status: 'Offline' },
      { image: scannerPicture('autofeed'), id: 'test:1', name: 'Feeder', mode: 'autofeed', status: 'Offline' },
      { image: scannerPicture('other'), id: 'dup:0', name: 'Dup', mode: 'duplex', status: 'Offline' },
    ])
    expect(new Set([scannerPicture('flatbed'), scannerPicture('autofeed'), scannerPicture('other')]).size).toBe(3)
    expect(settings).toEqual({ addBlackBorder: false })
  })

  it.each([
    ['{}', true],
    ['{"settings":{}}', false],
    ['{"settings":{"addBlackBorder":true}}', true],
    ['{"settings":{"addBlackBorder":1}}', true],
    ['{"settings":{"addBlackBorder":"no"}}', true],
    ['{"settings":{"addBlackBorder":0}}', false],
    ['{"settings":{"addBlackBorder":""}}', false],
    ['{"settings":{"addBlackBorder":null}}', false],
    ['{"settings":null}', false],
  ])('%s gives addBlackBorder %s', async (contents, on) => {
    fake.addFile(CONF, contents)
    expect((await loadSettings()).settings.addBlackBorder).toBe(on)
  })

  it.each(['{"scanners":[', 'null', '[]', '{"scanners":5}'])(
    'keeps the unreadable file %s aside, uses the defaults, and saving then replaces it',
    async (contents) => {
      fake.addFile(CONF, contents)
      expect(await loadSettings()).toEqual({ scanners: [], settings: { addBlackBorder: true } })
      expect(fake.text(BAD)).toBe(contents)
      expect(vi.mocked(console.error)).toHaveBeenCalled()
      await saveSettings()
      expect(fake.text(CONF)).toBe('{"scanners":[],"settings":{"addBlackBorder":true}}')
      expect(fake.text(BAD)).toBe(contents)
    },
  )

  it('does not overwrite an unreadable file that could not be kept aside', async () => {
    fake.addFile(CONF, 'garbage')
    fake.failOn('fs.copyFile', 'forbidden path')
    await loadSettings()
    await expect(saveSettings()).rejects.toThrow('not saved')
    expect(fake.text(CONF)).toBe('garbage')
    fake.clearFailures()
    await saveSettings()
    expect(fake.text(BAD)).toBe('garbage')
    expect(fake.text(CONF)).toBe('{"scanners":[],"settings":{"addBlackBorder":true}}')
  })
})

describe('damaged and unusual files', () => {
  it('reads a file that starts with a UTF-8 byte-order mark, keeps nothing aside, and saves without the mark', async () => {
    const contents =
      '{"scanners":[{"image":"","id":"test:0","name":"Flat","mode":"flatbed","status":"Offline"}],"settings":{"addBlackBorder":false}}'
    fake.addFile(CONF, '\uFEFF' + contents)
    const { scanners, settings } = await loadSettings()
    expect(scanners.map((s) => s.name)).toEqual(['Flat'])
    expect(settings.addBlackBorder).toBe(false)
    expect(fake.has(BAD)).toBe(false)
    Object.assign(useMainStore(), { scanners, settings })
    await saveSettings()
    expect(fake.text(CONF)).toBe(settingsText(scanners, settings))
    expect(fake.text(CONF)!.startsWith('{"scanners":[{')).toBe(true)
  })

  it('keeps every damaged file aside under a name of its own', async () => {
    fake.addFile(`${BAD}.2`, 'kept by hand')
    for (const contents of ['first {', 'second [', 'third']) {
      fake.addFile(CONF, contents)
      await loadSettings()
      await saveSettings()
    }
    expect([BAD, `${BAD}.2`, `${BAD}.3`, `${BAD}.4`].map((path) => fake.text(path))).toEqual([
      'first {',
      'kept by hand',
      'second [',
      'third',
    ])
  })
})

describe('writing the settings file', () => {
  it('lets no earlier save overtake a later one', async () => {
    const store = useMainStore()
    // The first write answers last, as a slow disk can make it.
    let writes = 0
    fake.delayOf = (cmd) => (cmd === 'fs.writeTextFile' && ++writes === 1 ? 30 : 0)
    const first = saveSettings()
    // The first write is on its way before the store changes.
    for (let turn = 0; fake.callsOf('fs.writeTextFile').length === 0 && turn < 100; turn++) await Promise.resolve()
    expect(fake.callsOf('fs.writeTextFile')).toHaveLength(1)
    store.scanners.push(scanner('Added'))
    const second = saveSettings()
    await Promise.all([first, second])
    expect(JSON.parse(fake.text(CONF)!).scanners.map((s: ScannerRecord) => s.name)).toEqual(['Added'])
  })

  it('shows a failed save in the window until a later save works', async () => {
    const notice = mount(SaveFailureNotice)
    fake.failOn('fs.writeTextFile', 'cannot write /home/user/.config/vendaro.conf: No space left on device')
    await expect(saveSettings()).rejects.toBe('cannot write /home/user/.config/vendaro.conf: No space left on device')
    await notice.vm.$nextTick()
    expect(notice.get('[role="alert"]').text()).toContain('Your settings could not be saved')
    expect(notice.get('[data-testid="save-failure-reason"]').text()).toBe(
      'cannot write /home/user/.config/vendaro.conf: No space left on device',
    )
    fake.clearFailures()
    await saveSettings()
    await notice.vm.$nextTick()
    expect(notice.find('[role="alert"]').exists()).toBe(false)
    notice.unmount()
  })

  it('writes the exact JSON with its key orders, and reads back what it wrote', async () => {
    const store = useMainStore()
    store.scanners = [
      { status: 'Online', mode: 'autofeed', name: 'HP "Fast"', id: 'hp:1', image: '/a.svg' } as ScannerRecord,
    ]
    store.settings = { addBlackBorder: false }
    await saveSettings()
    expect(fake.text(CONF)).toBe(
      '{"scanners":[{"image":"/a.svg","id":"hp:1","name":"HP \\"Fast\\"","mode":"autofeed","status":"Online"}],"settings":{"addBlackBorder":false}}',
    )
    const back = await loadSettings()
    expect(back.scanners.map((s) => [s.id, s.name, s.mode, s.status])).toEqual([
      ['hp:1', 'HP "Fast"', 'autofeed', 'Offline'],
    ])
    expect(back.settings.addBlackBorder).toBe(false)
  })
})

describe('online status', () => {
  it('marks the first registered scanner of each found name Online and the rest Offline', async () => {
    const store = useMainStore()
    store.scanners = [scanner('A'), scanner('B'), scanner('A', 'flatbed', 'other-id'), scanner('C')]
    store.scanners[3].status = 'Online'
    await getConnectedScanner(async () => [
      { id: 'new-id', name: 'A', mode: 'flatbed' },
      { id: 'x', name: 'Z', mode: 'flatbed' },
      { id: 'y', name: 'B', mode: 'autofeed' },
    ])
    expect(store.scanners.map((s) => s.status)).toEqual(['Online', 'Online', 'Offline', 'Offline'])
    expect(store.scanners[0].id).toBe('A-id')
  })

  it('runs the listing tool by default', async () => {
    const store = useMainStore()
    store.scanners = [scanner('A'), scanner('B')]
    fake.onTool('tools/scanlist', { stdout: ['id=test:9,name=B,isfeeder=True,isduplex=False'] })
    await getConnectedScanner()
    expect(store.scanners.map((s) => s.status)).toEqual(['Offline', 'Online'])
  })

  it('logs a failing listing and leaves every scanner Offline', async () => {
    const store = useMainStore()
    store.scanners = [{ ...scanner('A'), status: 'Online' }]
    fake.onTool('tools/scanlist', {
      stdout: ['id=test:0,name=A,isfeeder=False,isduplex=False'],
      stderr: ['sane: I/O error'],
      code: 1,
    })
    await getConnectedScanner()
    expect(store.scanners[0].status).toBe('Offline')
    expect(vi.mocked(console.log)).toHaveBeenCalledWith(
      'getConnectedScanner error',
      expect.objectContaining({ message: 'sane: I/O error' }),
    )
  })
})
