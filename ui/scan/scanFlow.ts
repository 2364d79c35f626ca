// The working state of the scan dialog and everything it does: flatbed and feeder scans, turning, removing and
// re-cutting cards, committing, new batches and closing. One phase (scanPhase.ts) says what the dialog is doing;
// the flags the screens draw are derived from it and from the per-side records. The dialog's components only
// draw this state and call these actions.
import { reactive } from 'vue'
import dayjs from 'dayjs'
import { errorText, type CoreArgs, type CropData } from '../host'
import type { FolderRecord, ScannerRecord } from '../state/types'
import type { ScanDialogState } from '../state/sharedState'
import { commitPairs, refreshCommittedFolder } from './scanCommit'
import { CropEditor, type CropRequest } from './cropEditor'
import { cutFailureOf, scanFailureOf, type ScanFailure } from './scanFailure'
import { isProcessing, nextPhase, type Phase, type PhaseEvent } from './scanPhase'
import { PageReview, pageReviewServices, type PageReviewServices } from './pageReview'
import {
  completeEnabledAfterScan,
  feederPrefix,
  joinPath,
  nextTurn,
  pairFlatbed,
  type CropRect,
  type ScanPair,
  type ScanSide,
  type Side,
} from './scanRules'
import { ScanToolError } from '../library/scannerTools'

export { DETECTION_ORIGIN_PX } from './cropEditor'
export type { CropRect }

export const SUMMARY_MS = 10000
const MARGIN = 20
const BORDER_PX = 20

/** What the flow needs of the library store. */
export interface ScanStore {
  scanLocation: string
  fileIdx: number
  selectedFolderIdx: number
  readonly filteredFolders: FolderRecord[]
  settings: { addBlackBorder: boolean }
  refreshFolder(modified: string): void
  sortFolder(): void
}

export interface LoadedImage {
  imgData: string
  modified: string
  size: string
}

/** A card finder's arguments; the flow asks for the black frame (1) or none (0). */
export type ExtractRequest = CoreArgs<'get_cards_2'> & { border: 0 | 1 }

/** Every host operation the flow calls. */
export interface ScanServices {
  scanFlatbedPages(deviceId: string, dir: string): Promise<string[]>
  scanDuplexPages(deviceId: string, dir: string): Promise<[string, string][]>
  /** Cuts a page into card files with the chosen card finder; the records in the finder's order. */
  extractCards(request: ExtractRequest): Promise<CropData[]>
  cropImage(request: CropRequest): Promise<void>
  rotateImage(path: string, degrees: number): Promise<void>
  loadImage(path: string): Promise<LoadedImage | ''>
  copyCardFile(from: string, to: string): Promise<void>
  getFileInfo(path: string): Promise<{ modified: string }>
  exists(path: string): Promise<boolean>
  /** The on-page review's commands; the host's own when not given. */
  pageReview?: PageReviewServices
  /** Local time as "YYYY-MM-DD HH:mm:ss"; defaults to now. */
  now?(): string
  setTimeout?(fn: () => void, ms: number): unknown
  clearTimeout?(handle: unknown): void
}

/** The last page scanned on one side, and what was cut from it. */
export interface SideScan {
  /** The `CropData` records of the side's last page. */
  cards: CropData[]
  pagePath: string
  /** The page inline, for the crop editor. */
  pagePicture: string
  /** Fronts: a front scan has ended; backs: " Scan Images " was pressed on the back side. */
  scanned: boolean
}

/** How to repeat a scan that failed. */
export type Retry = { flow: 'flatbed'; side: Side } | { flow: 'feeder' }

const freshSide = (): SideScan => ({ cards: [], pagePath: '', pagePicture: '', scanned: false })

function freshState() {
  return {
    phase: 'idle' as Phase,
    /** Why the last run failed, while the phase is "failed". */
    failure: null as ScanFailure | null,
    retry: null as Retry | null,
    /** A failed feeder run that still delivered the sheets before the failure. */
    failedWithPairs: false,
    currentSide: 'front' as Side,
    frontOnly: false,
    keepScanning: false,
    sides: { front: freshSide(), back: freshSide() } as Record<Side, SideScan>,
    preview: '',
    results: [] as ScanPair[],
    /** " Pause Scan " was pressed during the feeder run (or its batch was left): the tool runs on unseen. */
    paused: false,
    completeShown: false,
    completeEnabled: false,
    hints: { side: false, complete: false },
    summary: { shown: false, count: 0 },
    /** Closing was asked for while uncommitted cards are in the results. */
    confirmingDiscard: false,
  }
}

export type ScanState = ReturnType<typeof freshState>

export class ScanFlow {
  readonly state: ScanState = reactive(freshState())
  readonly editor: CropEditor
  /** The on-page review of a side's outlines. */
  readonly review: PageReview
  private summaryTimer: unknown = null
  private latestRun = 0

  constructor(
    private readonly store: ScanStore,
    private readonly services: ScanServices,
    /** The shared opening state: the one place that says whether the dialog is open and for which scanner. */
    readonly dialog: ScanDialogState,
  ) {
    this.editor = new CropEditor({
      cropImage: (request) => this.services.cropImage(request),
      borderSize: () => (this.store.settings.addBlackBorder ? BORDER_PX : 0),
      reload: (card) => this.loadSide(card),
    })
    this.review = new PageReview(this.services.pageReview ?? pageReviewServices(), {
      scratch: () => this.scratch,
      cutSettings: () => ({ border: this.store.settings.addBlackBorder ? 1 : 0, margin: MARGIN }),
      apply: (side, cards, recut) => this.applyPageReview(side, cards, recut),
    })
  }

  // ---- derived flags -------------------------------------------------------------------------------------

  get open(): boolean {
    return this.dialog.open
  }

  get isFlatbed(): boolean {
    return this.dialog.scanner?.mode === 'flatbed'
  }

  get processing(): boolean {
    return isProcessing(this.state.phase)
  }

  get hasResult(): boolean {
    const { phase } = this.state
    return phase === 'reviewing' || phase === 'editing' || (phase === 'failed' && this.state.failedWithPairs)
  }

  get feederRunning(): boolean {
    return this.processing && !this.state.paused
  }

  get frontsScanned(): boolean {
    return this.state.sides.front.scanned
  }

  get backsScanned(): boolean {
    return this.state.sides.back.scanned
  }

  /** The crop editor of one card is open. */
  get editorOpen(): boolean {
    return this.state.phase === 'editing' && !this.review.state.open
  }

  /** The on-page review is open. */
  get reviewOpen(): boolean {
    return this.state.phase === 'editing' && this.review.state.open
  }

  /** Everything the footer decides on. */
  get flags() {
    return {
      phase: this.state.phase,
      processing: this.processing,
      hasResult: this.hasResult,
      feederRunning: this.feederRunning,
      frontsScanned: this.frontsScanned,
      backsScanned: this.backsScanned,
      completeShown: this.state.completeShown,
      completeDisabled: !this.state.completeEnabled,
      frontOnly: this.state.frontOnly,
      currentSide: this.state.currentSide,
    }
  }

  /** Cards scanned and not yet committed (one per pair). */
  get uncommitted(): number {
    return this.state.results.length
  }

  // ---- phase ---------------------------------------------------------------------------------------------

  private go(event: PhaseEvent): boolean {
    const next = nextPhase(this.state.phase, event)
    if (next === null) return false
    this.state.phase = next
    if (next !== 'failed') {
      this.state.failure = null
      this.state.retry = null
      this.state.failedWithPairs = false
    }
    return true
  }

  /** A run's own steps move the phase only while it is the latest run; an earlier one still delivers its cards. */
  private goFor(run: number, event: PhaseEvent): void {
    if (run === this.latestRun) this.go(event)
  }

  private beginRun(): number {
    this.go('start')
    this.state.preview = ''
    this.state.paused = false
    return ++this.latestRun
  }

  private failRun(run: number, failure: ScanFailure, retry: Retry, withPairs = false): void {
    console.error('scan failed:', failure.detail)
    if (run !== this.latestRun || !this.go('fail')) return
    this.state.failure = failure
    this.state.retry = retry
    this.state.failedWithPairs = withPairs
  }

  private get scratch(): string {
    return this.store.scanLocation + '/tempscan'
  }

  private now(): string {
    return this.services.now?.() ?? dayjs().format('YYYY-MM-DD HH:mm:ss')
  }

  /** Shows the dialog for a scanner; the working state of earlier openings stays. */
  openFor(scanner: ScannerRecord): void {
    this.dialog.scanner = scanner
    this.dialog.open = true
  }

  private async extractCards(pagePath: string, prefix: string): Promise<CropData[]> {
    const cards = await this.services.extractCards({
      path: pagePath,
      border: this.store.settings.addBlackBorder ? 1 : 0,
      margin: MARGIN,
      filePrefix: prefix,
      outPath: this.scratch,
    })
    return cards ?? []
  }

  private loadSide(side: ScanSide): void {
    void this.services.loadImage(side.path).then((loaded) => {
      if (!loaded) return
      side.image = loaded.imgData
      side.size = loaded.size
    })
  }

  // ---- flatbed -------------------------------------------------------------------------------------------

  /** Scans the current side and rebuilds the results. */
  async scanFlatbed(): Promise<void> {
    const s = this.state
    const side = s.currentSide
    const deviceId = this.dialog.scanner?.id ?? ''
    const record = s.sides[side]
    const run = this.beginRun()
    record.cards = []
    const retry: Retry = { flow: 'flatbed', side }

    let pages: string[]
    try {
      pages = await this.services.scanFlatbedPages(deviceId, this.scratch)
    } catch (error) {
      this.failRun(run, scanFailureOf(errorText(error)), retry)
      this.updateCompleteEnabled()
      return
    }
    if (pages.length === 0) {
      this.failRun(run, scanFailureOf('the scanner sent no page'), retry)
      this.updateCompleteEnabled()
      return
    }
    this.goFor(run, 'cut')
    const pagePath = joinPath(this.scratch, pages[0])
    record.pagePath = pagePath
    void this.services.loadImage(pagePath).then((loaded) => {
      // A later scan of the same side may have replaced the page meanwhile.
      if (!loaded || record.pagePath !== pagePath) return
      s.preview = loaded.imgData
      record.pagePicture = loaded.imgData
    })
    let cards: CropData[]
    try {
      cards = await this.extractCards(pagePath, side)
    } catch (error) {
      this.failRun(run, cutFailureOf(errorText(error)), retry)
      this.updateCompleteEnabled()
      return
    }

    record.cards = cards
    s.results = pairFlatbed(s.sides.front.cards, s.sides.back.cards, s.results, this.scratch)
    for (const pair of s.results) {
      if (pair.front) this.loadSide(pair.front)
      if (pair.back) this.loadSide(pair.back)
    }
    if (side === 'front') {
      s.sides.front.scanned = true
      s.hints.side = true
    }
    this.goFor(run, 'deliver')
    this.updateCompleteEnabled()
  }

  private updateCompleteEnabled(): void {
    this.state.completeEnabled = completeEnabledAfterScan(this.state.results, this.state.frontOnly)
  }

  /** " Scan Images " before the fronts are scanned. */
  scan(): Promise<void> {
    return this.scanFlatbed()
  }

  /** "Rescan Fronts" / "Rescan Images". */
  rescanFronts(): Promise<void> {
    this.state.currentSide = 'front'
    return this.scanFlatbed()
  }

  /** " Scan Images " on the back side before any back scan. */
  scanBacks(): Promise<void> {
    this.state.currentSide = 'back'
    this.state.sides.back.scanned = true
    this.state.hints.complete = true
    return this.scanFlatbed()
  }

  /** " Rescan Backs ". */
  rescanBacks(): Promise<void> {
    this.state.currentSide = 'back'
    return this.scanFlatbed()
  }

  /** The " Front Side " and " Back Side " tabs. */
  setSide(side: Side): void {
    if (side === 'back' && !this.frontsScanned) return
    this.state.currentSide = side
  }

  setFrontOnly(on: boolean): void {
    this.state.frontOnly = on
    if (on) {
      this.state.completeEnabled = true
      this.state.sides.back.scanned = false
    }
  }

  /** "Try Again" on a failure: the same scan once more. */
  tryAgain(): Promise<void> {
    const retry = this.state.retry
    if (this.state.phase !== 'failed' || !retry) return Promise.resolve()
    if (retry.flow === 'feeder') return this.scanFeeder()
    this.state.currentSide = retry.side
    return this.scanFlatbed()
  }

  // ---- feeder --------------------------------------------------------------------------------------------

  /** "Start Scan" and "Continue Scanning": the pairs of this run are appended to the results. */
  async scanFeeder(): Promise<void> {
    const s = this.state
    const run = this.beginRun()
    const deviceId = this.dialog.scanner?.id ?? ''

    let pages: [string, string][]
    let failure: ScanFailure | null = null
    try {
      pages = await this.services.scanDuplexPages(deviceId, this.scratch)
    } catch (error) {
      failure = scanFailureOf(errorText(error))
      // Sheets that went through before a jam are on disk: cut them rather than lose them.
      pages = error instanceof ScanToolError ? (error.pages as [string, string][]) : []
    }
    this.goFor(run, 'cut')

    let added = 0
    for (const [frontPage, backPage] of pages) {
      try {
        const frontCards = await this.extractCards(joinPath(this.scratch, frontPage), feederPrefix(frontPage))
        const backCards = await this.extractCards(joinPath(this.scratch, backPage), feederPrefix(backPage))
        if (frontCards.length === 0 || backCards.length === 0) {
          console.error(`no card found on ${frontCards.length === 0 ? frontPage : backPage}; pair skipped`)
          continue
        }
        const frontPath = joinPath(this.scratch, frontCards[0].name)
        const backPath = joinPath(this.scratch, backCards[0].name)
        const [front, back] = await Promise.all([this.services.loadImage(frontPath), this.services.loadImage(backPath)])
        if (!front || !back) {
          console.error(`cards of ${frontPage} / ${backPage} could not be loaded; pair skipped`)
          continue
        }
        s.preview = front.imgData
        s.results.push({
          front: { name: frontPage, path: frontPath, image: front.imgData, size: front.size, rotated: 0 },
          back: { name: backPage, path: backPath, image: back.imgData, size: back.size, rotated: 0 },
        })
        added += 1
      } catch (error) {
        console.error(`pages ${frontPage} / ${backPage} skipped:`, errorText(error))
      }
    }
    s.completeShown = true
    // Sheets went through but not one card came out of them: that is a failure too, not an empty success.
    if (!failure && pages.length > 0 && added === 0)
      failure = cutFailureOf(`no card found on ${pages.length * 2} pages`)
    if (failure) this.failRun(run, failure, { flow: 'feeder' }, added > 0)
    else this.goFor(run, 'deliver')
  }

  /** " Pause Scan ": the tool runs on and its pages are still processed when it ends. */
  pause(): void {
    this.state.paused = true
    this.state.completeShown = true
  }

  // ---- results -------------------------------------------------------------------------------------------

  rotate(index: number, side: Side): void {
    const card = this.state.results[index]?.[side]
    if (card) card.rotated = nextTurn(card.rotated)
  }

  /** Removes the whole pair; its files stay in the scratch folder. */
  remove(index: number): void {
    if (index >= 0 && index < this.state.results.length) this.state.results.splice(index, 1)
  }

  // ---- crop editor ---------------------------------------------------------------------------------------

  /** "Edit Image" (flatbed): a front, or a back that has its picture; not while its page is being replaced. */
  openEditor(index: number, side: Side): void {
    const card = this.state.results[index]?.[side]
    if (!card || !this.isFlatbed) return
    if (side === 'back' && !card.image) return
    if (!this.go('edit')) return
    this.editor.show(card, side, index)
  }

  /** The page picture the editor crops from. */
  get editorPagePicture(): string {
    return this.state.sides[this.editor.state.side].pagePicture
  }

  closeEditor(): void {
    this.go('leaveEditor')
  }

  /** " Save Changes ": re-cuts the card from its page; on failure the editor stays open and the card is unchanged. */
  async saveEditor(): Promise<boolean> {
    const { side, index } = this.editor.state
    const card = this.state.results[index]?.[side]
    if (!card || !this.editorOpen) return false
    const saved = await this.editor.save(card, this.state.sides[side].pagePath)
    if (saved) this.go('leaveEditor')
    return saved
  }

  // ---- on-page review -----------------------------------------------------------------------------------

  /** "Edit on Page" (flatbed): the side's page with every outline; `select` names the card selected first. */
  openPageReview(side: Side, select?: string): boolean {
    const record = this.state.sides[side]
    if (!this.isFlatbed || !record.pagePath || !this.go('edit')) return false
    void this.review.open(side, record.pagePath, record.cards, this.state.results, select)
    return true
  }

  closePageReview(): void {
    if (!this.reviewOpen) return
    this.review.close()
    this.go('leaveEditor')
  }

  /** Saves the review; it closes when every cut succeeded. */
  async savePageReview(): Promise<boolean> {
    if (!this.reviewOpen) return false
    const saved = await this.review.save()
    if (saved) this.go('leaveEditor')
    return saved
  }

  /**
   * A side's card list after the review: paired again as a scan's list is, each card keeping its turn and, unless
   * it was cut again, its loaded picture.
   */
  private applyPageReview(side: Side, cards: CropData[], recut: Set<string>): void {
    const s = this.state
    const before = new Map<string, ScanSide>()
    for (const pair of s.results) {
      if (pair.front) before.set(`front/${pair.front.name}`, pair.front)
      if (pair.back) before.set(`back/${pair.back.name}`, pair.back)
    }
    s.sides[side].cards = cards
    s.results = pairFlatbed(s.sides.front.cards, s.sides.back.cards, s.results, this.scratch)
    for (const pair of s.results) {
      for (const which of ['front', 'back'] as const) {
        const card = pair[which]
        if (!card) continue
        const old = before.get(`${which}/${card.name}`)
        if (old?.image && !(which === side && recut.has(card.name))) {
          card.image = old.image
          card.size = old.size
          card.cut = old.cut
        } else {
          this.loadSide(card)
        }
      }
    }
    this.updateCompleteEnabled()
  }

  // ---- commit --------------------------------------------------------------------------------------------

  private showSummary(count: number): void {
    const clear = this.services.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>))
    const set = this.services.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms))
    if (this.summaryTimer !== null) clear(this.summaryTimer)
    this.state.summary.count = count
    this.state.summary.shown = true
    this.summaryTimer = set(() => {
      this.summaryTimer = null
      this.state.summary.shown = false
    }, SUMMARY_MS)
  }

  hideSummary(): void {
    this.state.summary.shown = false
  }

  /**
   * " Complete Scanning ": every pair gets the next card number and is copied into the selected folder.
   * Resolves once the copies have finished and the records are in the store; the dialog has closed (or a
   * new batch begun) long before.
   */
  async complete(): Promise<void> {
    const s = this.state
    const folder = this.store.filteredFolders[this.store.selectedFolderIdx]
    if (!folder) {
      // Nowhere to put the cards: keep them in the dialog rather than drop them.
      console.error('no folder selected; nothing committed')
      return
    }
    const pairs = s.results.slice()
    const frontOnly = s.frontOnly
    this.showSummary(pairs.length)
    const stayOpen = s.keepScanning && this.isFlatbed
    // The cards are on their way into the folder: nothing is left to ask about.
    if (stayOpen) this.newBatch()
    else this.close()
    const folderPath = joinPath(this.store.scanLocation, folder.name)
    await commitPairs(this.store, this.services, { folder, folderPath }, pairs, frontOnly, this.now())
    if (!stayOpen) await refreshCommittedFolder(this.store, this.services, folderPath)
  }

  // ---- batches and closing -------------------------------------------------------------------------------

  newBatch(): void {
    const s = this.state
    s.results = []
    s.sides.front.cards = []
    s.sides.back.cards = []
    s.sides.front.scanned = false
    s.sides.back.scanned = false
    s.hints.side = false
    s.hints.complete = false
    // A tool still running goes on, unseen until it delivers into the fresh results.
    s.paused = true
    s.completeShown = false
    s.completeEnabled = false
    s.confirmingDiscard = false
    this.review.close()
    this.go('reset')
  }

  /**
   * The close button, Escape or a click outside: with uncommitted cards the user is asked first (keep the
   * batch or discard it); without, the dialog closes at once.
   */
  requestClose(): void {
    if (this.uncommitted > 0) this.state.confirmingDiscard = true
    else this.close()
  }

  /** "Keep Cards" on the question: the dialog stays as it was. */
  keepBatch(): void {
    this.state.confirmingDiscard = false
  }

  /** Closes without asking; scratch files, preview, pages and editor's last box stay. */
  close(): void {
    this.newBatch()
    this.state.currentSide = 'front'
    this.state.frontOnly = false
    this.state.keepScanning = false
    this.dialog.open = false
    this.dialog.scanner = null
  }
}
