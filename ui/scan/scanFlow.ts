// The working state of the scan dialog and everything it does: flatbed and feeder scans, turning, removing and
// re-cutting cards, committing, new batches and closing. One phase (scanPhase.ts) says what the dialog is doing;
// the flags the screens draw are derived from it and from the per-side records. The dialog's components only
// draw this state and call these actions.
import { reactive } from 'vue'
import dayjs from 'dayjs'
import { errorText, type CoreArgs, type CropData, type ImportedPage } from '../host'
import type { FolderRecord, ScannerRecord } from '../state/types'
import type { ScanDialogState } from '../state/sharedState'
import { commitPairs, refreshCommittedFolder, type PendingCommit } from './scanCommit'
import { CropEditor, type CropRequest } from './cropEditor'
import { cutFailureOf, scanFailureOf, type ScanFailure } from './scanFailure'
import { isProcessing, nextPhase, type Phase, type PhaseEvent } from './scanPhase'
import { PageReview, pageReviewServices, type PageReviewServices } from './pageReview'
import {
  completeEnabledAfterScan,
  feederPrefix,
  feederSheets,
  joinPath,
  missingSidesQuestion,
  nextTurn,
  pairFlatbed,
  type CropRect,
  type ScanPair,
  type ScanSide,
  type Side,
} from './scanRules'
import { ScanToolError } from '../library/scannerTools'
import { pairRecordsByPlace } from './pairByPlace'

export { DETECTION_ORIGIN_PX } from './cropEditor'
export type { CropRect }

export const SUMMARY_MS = 10000

/** The source the dialog shows for pages brought in from files ("Import Pages…"). */
export const FILES_SOURCE: ScannerRecord = { image: '', id: 'files', name: 'Files', mode: 'autofeed', status: 'Online' }

/**
 * How imported pages are laid out. "alternate": front, back, front, back… (as a two-sided feeder writes them);
 * "halves": the fronts' pages, then the backs' pages in the same order; "fronts": fronts only.
 */
export type PageArrangement = 'alternate' | 'halves' | 'fronts'

/** The sheets (front page, back page or none) of imported pages in an arrangement. */
export function arrangePages<T>(pages: T[], arrangement: PageArrangement): [T, T | null][] {
  if (arrangement === 'fronts') return pages.map((p) => [p, null])
  if (arrangement === 'alternate') return feederSheets(pages)
  const half = Math.ceil(pages.length / 2)
  return pages.slice(0, half).map((p, k) => [p, pages[half + k] ?? null])
}

/** The card files cut from an imported page: "import_3.png" gives "cut_import_3_0.jpg", … */
export function importPrefix(pageName: string): string {
  return `cut_${pageName.replace(/\.[^.]*$/, '')}_`
}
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
  /** The sheets of a two-sided run: front page and back page (null for a last page alone). */
  scanDuplexPages(deviceId: string, dir: string): Promise<[string, string | null][]>
  /** Cuts a page into card files with the chosen card finder; the records in the finder's order. */
  extractCards(request: ExtractRequest): Promise<CropData[]>
  cropImage(request: CropRequest): Promise<void>
  rotateImage(path: string, degrees: number): Promise<void>
  loadImage(path: string): Promise<LoadedImage | ''>
  /** The file chooser: the chosen pages, copied into `dir`; none when cancelled. */
  openPages(dir: string): Promise<ImportedPage[]>
  /** Commits one card whole under the first free number from `number` on (see scanCommit.ts). */
  commitCard(
    folder: string,
    number: number,
    sides: { side: 'front' | 'back'; from: string }[],
  ): Promise<{ number: number; names: string[] }>
  /** Writes the note of the cards a commit has still to put into their folder, or removes it (null). */
  writePendingCommit(pending: PendingCommit | null): Promise<void>
  getFileInfo(path: string): Promise<{ modified: string }>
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
export type Retry = { flow: 'flatbed'; side: Side } | { flow: 'feeder' } | { flow: 'import' }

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
    /** Hints the user dismissed with " Got it ": they stay away, batch after batch, until the dialog closes. */
    dismissed: { side: false, complete: false },
    /** The page the preview shows (its cards' outlines are drawn over it); '' for none or a feeder card. */
    previewPage: '',
    /** " Complete Scanning " was pressed while some pairs lack a side: the dialog asks before committing. */
    confirmingMissing: false,
    summary: { shown: false, count: 0, failure: null as { notAdded: number; reason: string } | null },
    /** A commit is under way: " Complete Scanning " waits for it. */
    committing: false,
    /** Pages chosen in the file chooser, waiting for the user to say how they are laid out. */
    pendingPages: [] as ImportedPage[],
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
  /** The last commit stopped with cards left: its note in the scratch folder offers them at the next start. */
  private commitStopped = false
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
    return this.dialog.scanner?.mode === 'flatbed' && !this.isImport
  }

  /** The pages come from files the user chose, not from a scanner. */
  get isImport(): boolean {
    return this.dialog.scanner?.id === FILES_SOURCE.id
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
    return this.store.scanLocation + '/' + __FACTS__.scratchFolderName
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
      s.previewPage = pagePath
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
    s.results = pairFlatbed(s.sides.front.cards, s.sides.back.cards, s.results, this.scratch, {
      front: s.sides.front.pagePath,
      back: s.sides.back.pagePath,
    })
    for (const pair of s.results) {
      if (pair.front) this.loadSide(pair.front)
      if (pair.back) this.loadSide(pair.back)
    }
    if (side === 'front') {
      s.sides.front.scanned = true
      this.showHint('side')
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
    this.showHint('complete')
    return this.scanFlatbed()
  }

  /** " Rescan Backs ". */
  rescanBacks(): Promise<void> {
    this.state.currentSide = 'back'
    return this.scanFlatbed()
  }

  private showHint(kind: 'side' | 'complete'): void {
    if (!this.state.dismissed[kind]) this.state.hints[kind] = true
  }

  /** " Got it " on a hint: it stays away while the dialog is open. */
  dismissHint(kind: 'side' | 'complete'): void {
    this.state.hints[kind] = false
    this.state.dismissed[kind] = true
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
    if (retry.flow === 'import') return this.choosePages()
    this.state.currentSide = retry.side
    return this.scanFlatbed()
  }

  // ---- feeder --------------------------------------------------------------------------------------------

  /** "Start Scan" and "Continue Scanning": the pairs of this run are appended to the results. */
  async scanFeeder(): Promise<void> {
    const s = this.state
    const run = this.beginRun()
    const deviceId = this.dialog.scanner?.id ?? ''

    let pages: [string, string | null][]
    let failure: ScanFailure | null = null
    try {
      pages = await this.services.scanDuplexPages(deviceId, this.scratch)
    } catch (error) {
      failure = scanFailureOf(errorText(error))
      // Sheets that went through before a jam are on disk: cut them rather than lose them.
      pages = error instanceof ScanToolError ? (error.pages as [string, string | null][]) : []
    }
    this.goFor(run, 'cut')

    let added = 0
    for (const [frontPage, backPage] of pages) {
      try {
        const pair = await this.feederPair(frontPage, backPage)
        if (!pair) continue
        s.preview = pair.front.image
        s.previewPage = ''
        s.results.push(pair)
        added += 1
      } catch (error) {
        console.error(`pages ${frontPage} / ${backPage ?? '(none)'} skipped:`, errorText(error))
      }
    }
    s.completeShown = true
    // Sheets went through but not one card came out of them: that is a failure too, not an empty success.
    if (!failure && pages.length > 0 && added === 0)
      failure = cutFailureOf(`no card found on ${pages.reduce((n, [, back]) => n + (back ? 2 : 1), 0)} pages`)
    if (failure) this.failRun(run, failure, { flow: 'feeder' }, added > 0)
    else this.goFor(run, 'deliver')
  }

  /**
   * One sheet of a feeder run: the first card of its front page with the first card of its back page. A last
   * page alone gives a pair without a back (shown as missing) rather than being dropped. Null when a page
   * yields no card or a card cannot be loaded.
   */
  private async feederPair(
    frontPage: string,
    backPage: string | null,
  ): Promise<(ScanPair & { front: ScanSide }) | null> {
    const frontCards = await this.extractCards(joinPath(this.scratch, frontPage), feederPrefix(frontPage))
    const backCards = backPage ? await this.extractCards(joinPath(this.scratch, backPage), feederPrefix(backPage)) : []
    if (frontCards.length === 0 || (backPage && backCards.length === 0)) {
      console.error(`no card found on ${frontCards.length === 0 ? frontPage : backPage}; pair skipped`)
      return null
    }
    const frontPath = joinPath(this.scratch, frontCards[0].name)
    const backPath = backPage ? joinPath(this.scratch, backCards[0].name) : ''
    const [front, back] = await Promise.all([
      this.services.loadImage(frontPath),
      backPage ? this.services.loadImage(backPath) : Promise.resolve(null),
    ])
    if (!front || (backPage && !back)) {
      console.error(`cards of ${frontPage} / ${backPage} could not be loaded; pair skipped`)
      return null
    }
    const pair: ScanPair & { front: ScanSide } = {
      front: { name: frontPage, path: frontPath, image: front.imgData, size: front.size, rotated: 0 },
    }
    if (backPage && back)
      pair.back = { name: backPage, path: backPath, image: back.imgData, size: back.size, rotated: 0 }
    return pair
  }

  // ---- pages from files ----------------------------------------------------------------------------------

  /** Opens the dialog for pages the user chose; they wait for their arrangement. */
  openForPages(pages: ImportedPage[]): void {
    this.openFor(FILES_SOURCE)
    this.state.pendingPages = pages
  }

  /** "Import Pages…" inside the dialog: the file chooser again; the pages chosen wait for their arrangement. */
  async choosePages(): Promise<void> {
    try {
      const pages = await this.services.openPages(this.scratch)
      if (pages.length > 0) this.state.pendingPages = pages
    } catch (error) {
      this.failRun(this.beginRun(), cutFailureOf(errorText(error)), { flow: 'import' })
    }
  }

  /**
   * Cuts the waiting pages as arranged: each sheet's front page and back page are cut, and their cards pair by
   * their place on the page, as on the glass. The pairs are appended to the results.
   */
  async arrange(arrangement: PageArrangement): Promise<void> {
    const s = this.state
    const pages = s.pendingPages
    if (pages.length === 0) return
    s.pendingPages = []
    s.frontOnly = arrangement === 'fronts'
    const run = this.beginRun()
    this.goFor(run, 'cut')
    let added = 0
    let failure: ScanFailure | null = null
    for (const [front, back] of arrangePages(pages, arrangement)) {
      try {
        added += await this.importSheet(front, back)
      } catch (error) {
        failure = cutFailureOf(`${front.original}${back ? ' / ' + back.original : ''}: ${errorText(error)}`)
      }
    }
    s.completeShown = true
    if (!failure && added === 0) failure = cutFailureOf(`no card found on ${pages.length} pages`)
    if (failure) this.failRun(run, failure, { flow: 'import' }, s.results.length > 0)
    else this.goFor(run, 'deliver')
  }

  private async importSheet(front: ImportedPage, back: ImportedPage | null): Promise<number> {
    const s = this.state
    const frontCards = await this.extractCards(joinPath(this.scratch, front.name), importPrefix(front.name))
    const backCards = back ? await this.extractCards(joinPath(this.scratch, back.name), importPrefix(back.name)) : []
    const frontPage = joinPath(this.scratch, front.name)
    const backPage = back ? joinPath(this.scratch, back.name) : ''
    void this.services.loadImage(frontPage).then((loaded) => {
      if (!loaded) return
      s.preview = loaded.imgData
      s.previewPage = frontPage
    })
    const { pairs } = pairRecordsByPlace(frontCards, backCards)
    const side = (card: CropData, page: string): ScanSide => ({
      name: card.name,
      path: joinPath(this.scratch, card.name),
      image: '',
      size: '',
      rotated: 0,
      left: card.left,
      top: card.top,
      width: card.width,
      height: card.height,
      page,
    })
    for (const { front: f, back: b } of pairs) {
      const pair: ScanPair = {}
      if (f) pair.front = side(f, frontPage)
      if (b) pair.back = side(b, backPage)
      s.results.push(pair)
      // Loaded through the results' own (reactive) records, so that the pictures show as they arrive.
      const shown = s.results[s.results.length - 1]
      if (shown.front) this.loadSide(shown.front)
      if (shown.back) this.loadSide(shown.back)
    }
    return pairs.length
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
    // Paired as a scan pairs its side's list: by the cards' places on the glass.
    s.results = pairFlatbed(s.sides.front.cards, s.sides.back.cards, s.results, this.scratch, {
      front: s.sides.front.pagePath,
      back: s.sides.back.pagePath,
    })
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

  private showSummary(count: number, failure: { notAdded: number; reason: string } | null = null): void {
    const clear = this.services.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>))
    const set = this.services.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms))
    if (this.summaryTimer !== null) clear(this.summaryTimer)
    this.summaryTimer = null
    this.state.summary.count = count
    this.state.summary.failure = failure
    this.state.summary.shown = true
    // A commit that stopped stays said until the user closes the note.
    if (failure) return
    this.summaryTimer = set(() => {
      this.summaryTimer = null
      this.state.summary.shown = false
    }, SUMMARY_MS)
  }

  hideSummary(): void {
    this.state.summary.shown = false
  }

  /**
   * " Complete Scanning ": the pairs are committed into the selected folder one card after another, each whole
   * under the next free card number. When every card is in, the summary says how many and the dialog closes (or
   * a new batch begins); when one cannot be committed, the summary says how many were and why the rest were not,
   * and the dialog stays open with the cards not committed, which also stay in the scratch folder.
   */
  async complete(): Promise<void> {
    const s = this.state
    if (s.committing) return
    const folder = this.store.filteredFolders[this.store.selectedFolderIdx]
    if (!folder) {
      // Nowhere to put the cards: keep them in the dialog rather than drop them.
      console.error('no folder selected; nothing committed')
      return
    }
    // A card without its back (or front) is committed only when the user says so.
    if (!s.frontOnly && missingSidesQuestion(s.results)) {
      s.confirmingMissing = true
      return
    }
    await this.commit(folder)
  }

  /** The pairs that lack a side are wanted as they are: commit. */
  async confirmMissing(): Promise<void> {
    this.state.confirmingMissing = false
    const folder = this.store.filteredFolders[this.store.selectedFolderIdx]
    if (folder) await this.commit(folder)
  }

  /** Not yet: back to the results, where a side can still be scanned again. */
  cancelMissing(): void {
    this.state.confirmingMissing = false
  }

  /** The question about pairs that lack a side, while it is asked. */
  get missingQuestion(): string[] | null {
    return this.state.confirmingMissing ? missingSidesQuestion(this.state.results) : null
  }

  /** The card number the first pair of the results will get (the next ones follow). */
  get firstNumber(): number {
    return this.store.fileIdx
  }

  private async commit(folder: FolderRecord): Promise<void> {
    const s = this.state
    const pairs = s.results.slice()
    const frontOnly = s.frontOnly
    const stayOpen = s.keepScanning && this.isFlatbed
    const folderPath = joinPath(this.store.scanLocation, folder.name)
    s.committing = true
    let outcome
    try {
      outcome = await commitPairs(this.store, this.services, { folder, folderPath }, pairs, frontOnly, this.now())
    } finally {
      s.committing = false
    }
    this.commitStopped = outcome.failure !== null && outcome.remaining.length > 0
    if (outcome.failure !== null) {
      this.showSummary(outcome.committed, { notAdded: outcome.remaining.length, reason: outcome.failure })
      s.results = outcome.remaining
      if (outcome.committed > 0) await refreshCommittedFolder(this.store, this.services, folderPath)
      return
    }
    this.showSummary(outcome.committed)
    // The cards are in the folder: nothing is left to ask about.
    if (stayOpen) this.newBatch()
    else this.close()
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
    s.confirmingMissing = false
    s.pendingPages = []
    // A new batch begins with the fronts: the cards on the glass are new ones, whatever side was shown last.
    s.currentSide = 'front'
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

  /**
   * "Discard" on the question: the dialog closes; the cards of a commit that stopped are no longer offered at the
   * next start (their files stay in the scratch folder until then, as every scratch file does).
   */
  discard(): void {
    if (this.commitStopped) {
      this.commitStopped = false
      this.services
        .writePendingCommit(null)
        .catch((error) => console.error('the commit note could not be removed:', errorText(error)))
    }
    this.close()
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
    this.state.dismissed.side = false
    this.state.dismissed.complete = false
    this.dialog.open = false
    this.dialog.scanner = null
  }
}
