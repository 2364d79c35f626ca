// A scan dialog over the in-memory host: a scripted scanner that writes pages, a scripted get_cards_2 that
// writes card files, and the real store and library operations.
import { reactive } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { useFakeHost, type FakeHost } from '../host/fake'
import { useMainStore, type MainStore } from '../library/store'
import type { ScanDialogState } from '../state/sharedState'
import { ScanFlow } from './scanFlow'
import { scanServices } from './scanServices'

export const ROOT = '/home/user/Documents/Kartello'
export const SCRATCH = ROOT + '/tempscan'

/** A scanned page: the cards that get_cards_2 finds on it (null: extraction fails). */
export type Page = { cards: number | null; boxes?: { left: number; top: number; width: number; height: number }[] }

export interface Env {
  fake: FakeHost
  flow: ScanFlow
  /** The shared opening state the flow reads and closes. */
  dialog: ScanDialogState
  store: MainStore
  /** Pages the next scanner runs deliver, one list per run. */
  runs: Page[][]
  /** The next run jams after its pages: the tool ends with an error. */
  jamNext: boolean
  pageNo: number
  /** What get_cards_2 finds on each page, by page name (scanned pages are added as the scanner writes them). */
  pages: Map<string, Page>
}

export function setupScanEnv(mode: 'flatbed' | 'autofeed', opts: { fileIdx?: number; folders?: string[] } = {}): Env {
  const fake = useFakeHost()
  setActivePinia(createPinia())
  const store = useMainStore()
  store.scanLocation = ROOT
  store.fileIdx = opts.fileIdx ?? 1
  for (const name of opts.folders ?? ['Box']) {
    fake.addDir(`${ROOT}/${name}`)
    store.addFolder(name, 'a year ago', '2020-01-01 00:00:00', [])
  }
  fake.addDir(SCRATCH)
  const dialog: ScanDialogState = reactive({ open: false, scanner: null })
  const pages = new Map<string, Page>()
  const env: Env = {
    fake,
    store,
    dialog,
    runs: [],
    jamNext: false,
    pageNo: 0,
    pages,
    flow: null as unknown as ScanFlow,
  }
  fake.onTool('tools/scanline', (args) => {
    const dir = args[1].slice(0, args[1].lastIndexOf('/'))
    const run = env.runs.shift()
    if (!run) return { code: 1, stderr: ['scanline: no page scanned: there is no paper in the feeder'] }
    const stdout = run.map((page) => {
      const name = `scan_${++env.pageNo}.jpg`
      fake.addFile(`${dir}/${name}`, `page ${name}`)
      pages.set(name, page)
      return `Saving page as ${dir}/${name}`
    })
    if (env.jamNext) {
      env.jamNext = false
      return { stdout, stderr: ['scanline: the scan failed: the paper jammed in the feeder'], code: 1 }
    }
    return { stdout }
  })
  const cutPage = (a: Record<string, unknown>) => {
    const path = String(a.path)
    const page = pages.get(path.slice(path.lastIndexOf('/') + 1))
    if (!page || page.cards === null) throw 'convert error. cannot decode'
    return Array.from({ length: page.cards }, (_, i) => {
      const name = `${a.filePrefix}${i}.jpg`
      fake.addFile(`${a.outPath}/${name}`, `card ${i} of ${path}`)
      const box = page.boxes?.[i] ?? { left: 100 * i, top: 10, width: 600, height: 840 }
      return { name, ...box }
    })
  }
  // Both finders answer alike here; which one a scan uses is what the tests look at.
  fake.onCommand('get_cards_2', cutPage)
  fake.onCommand('get_cards_precise', cutPage)
  fake.onCommand('rotate_image', (a) => {
    fake.addFile(String(a.path), `${fake.text(String(a.path))} turned ${a.rotate}`)
  })
  fake.onCommand('crop_image', (a) => {
    fake.addFile(String(a.outputPath), `recut ${a.x},${a.y},${a.width},${a.height} border ${a.borderSize}`)
  })
  // The flow's tests look at get_cards_2's calls; the finder tests choose theirs.
  store.finder = 'standard'
  env.flow = new ScanFlow(store, { ...scanServices(store), now: () => '2026-12-17 10:00:00' }, dialog)
  env.flow.openFor({ image: '', id: 'fixture:0', name: 'Fixture', mode, status: 'Online' })
  return env
}

/** Lets every started load and copy finish. */
export const settle = () => new Promise((r) => setTimeout(r, 0)).then(() => new Promise((r) => setTimeout(r, 0)))

/** The flow's state and derived flags in one flat record, as the screens see them. */
export function view(flow: ScanFlow) {
  const s = flow.state
  return {
    ...flow.flags,
    open: flow.open,
    scanner: flow.dialog.scanner,
    results: s.results,
    keepScanning: s.keepScanning,
    sideHintShown: s.hints.side,
    completeHintShown: s.hints.complete,
    summaryShown: s.summary.shown,
    summaryCount: s.summary.count,
    failure: s.failure,
    confirmingDiscard: s.confirmingDiscard,
  }
}
