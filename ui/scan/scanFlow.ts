// The working state of the scan dialog and everything it does: flatbed and feeder scans, turning, removing and
// re-cutting cards, committing pairs into the selected folder, new batches and closing. The dialog's components
// only draw this state and call these actions.
import { reactive } from 'vue'
import dayjs from 'dayjs'
import { errorText, host, type CropData } from '../host'
import type { CardRecord, CardSideRecord, FolderRecord } from '../library/types'
import { cardFileName } from '../library/cardFiles'
import { finderCommand, type Finder } from '../library/finderSetting'
import {
  completeEnabledAfterScan,
  feederPrefix,
  joinPath,
  nextTurn,
  pairFlatbed,
  type ScanPair,
  type ScanSide,
  type Side,
} from './scanRules'
import { ScanToolError } from './scannerTools'

export const SUMMARY_MS = 10000
const MARGIN = 20
const BORDER_PX = 20
// Both card finders measure a card's box from get_cards_2's detection region, which starts this far right of and below the page's corner.
export const DETECTION_ORIGIN_PX = 50

/** What the flow needs of the library store. */
export interface ScanStore {
  scanLocation: string
  fileIdx: number
  selectedFolderIdx: number
  readonly filteredFolders: FolderRecord[]
  settings: { addBlackBorder: boolean }
  finder?: Finder
  refreshFolder(modified: string): void
  sortFolder(): void
}

export interface LoadedImage {
  imgData: string
  modified: string
  size: string
}

/** The library and scanner-tool operations the flow calls. */
export interface ScanServices {
  scanFlatbedPages(deviceId: string, dir: string): Promise<string[]>
  scanDuplexPages(deviceId: string, dir: string): Promise<[string, string][]>
  loadImage(path: string): Promise<LoadedImage | ''>
  copyCardFile(from: string, to: string): Promise<void>
  getFileInfo(path: string): Promise<{ modified: string }>
  /** Defaults to the host's exists. */
  exists?(path: string): Promise<boolean>
  /** Local time as "YYYY-MM-DD HH:mm:ss"; defaults to now. */
  now?(): string
  setTimeout?(fn: () => void, ms: number): unknown
  clearTimeout?(handle: unknown): void
}

export interface CropRect {
  left: number
  top: number
  width: number
  height: number
}

export interface ScanScanner {
  id: string
  mode: string
}

function freshState() {
  return {
    open: false,
    scanner: null as ScanScanner | null,
    currentSide: 'front' as Side,
    frontOnly: false,
    keepScanning: false,
    frontCards: [] as CropData[],
    backCards: [] as CropData[],
    frontPagePath: '',
    backPagePath: '',
    frontPagePicture: '',
    backPagePicture: '',
    preview: '',
    results: [] as ScanPair[],
    processing: false,
    hasResult: false,
    frontsScanned: false,
    backsScanned: false,
    feederRunning: false,
    completeShown: false,
    completeDisabled: true,
    sideHintShown: false,
    completeHintShown: false,
    summaryShown: false,
    summaryCount: 0,
    editor: {
      open: false,
      side: 'front' as Side,
      index: 0,
      rect: { left: 0, top: 0, width: 0, height: 0 } as CropRect,
      picture: '',
      saving: false,
    },
  }
}

export type ScanState = ReturnType<typeof freshState>

export class ScanFlow {
  readonly state: ScanState = reactive(freshState())
  private summaryTimer: unknown = null

  constructor(
    private readonly store: ScanStore,
    private readonly services: ScanServices,
  ) {}

  get isFlatbed(): boolean {
    return this.state.scanner?.mode === 'flatbed'
  }

  private get scratch(): string {
    return this.store.scanLocation + '/tempscan'
  }

  private now(): string {
    return this.services.now?.() ?? dayjs().format('YYYY-MM-DD HH:mm:ss')
  }

  private exists(path: string): Promise<boolean> {
    return this.services.exists ? this.services.exists(path) : host().fs.exists(path)
  }

  /** Shows the dialog for a scanner; the working state of earlier openings stays. */
  openFor(scanner: ScanScanner): void {
    this.state.scanner = scanner
    this.state.open = true
  }

  private async extractCards(pagePath: string, prefix: string): Promise<CropData[]> {
    const cards = await host().invoke<CropData[] | null>(finderCommand(this.store.finder), {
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
    s.processing = true
    s.hasResult = false
    s.preview = ''
    if (side === 'front') s.frontCards = []
    else s.backCards = []

    let cards: CropData[]
    try {
      const pages = await this.services.scanFlatbedPages(s.scanner?.id ?? '', this.scratch)
      if (pages.length === 0) {
        s.processing = false
        this.updateCompleteEnabled()
        return
      }
      const pagePath = joinPath(this.scratch, pages[0])
      if (side === 'front') s.frontPagePath = pagePath
      else s.backPagePath = pagePath
      void this.services.loadImage(pagePath).then((loaded) => {
        // A later scan of the same side may have replaced the page meanwhile.
        if (!loaded || (side === 'front' ? s.frontPagePath : s.backPagePath) !== pagePath) return
        s.preview = loaded.imgData
        if (side === 'front') s.frontPagePicture = loaded.imgData
        else s.backPagePicture = loaded.imgData
      })
      cards = await this.extractCards(pagePath, side)
    } catch (error) {
      console.error('flatbed scan failed:', errorText(error))
      s.processing = false
      return
    }

    if (side === 'front') s.frontCards = cards
    else s.backCards = cards
    s.results = pairFlatbed(s.frontCards, s.backCards, s.results, this.scratch)
    for (const pair of s.results) {
      if (pair.front) this.loadSide(pair.front)
      if (pair.back) this.loadSide(pair.back)
    }
    if (side === 'front') {
      s.frontsScanned = true
      s.sideHintShown = true
    }
    s.processing = false
    s.hasResult = true
    this.updateCompleteEnabled()
  }

  private updateCompleteEnabled(): void {
    this.state.completeDisabled = !completeEnabledAfterScan(this.state.results, this.state.frontOnly)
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
    this.state.backsScanned = true
    this.state.completeHintShown = true
    return this.scanFlatbed()
  }

  /** " Rescan Backs ". */
  rescanBacks(): Promise<void> {
    this.state.currentSide = 'back'
    return this.scanFlatbed()
  }

  /** The " Front Side " and " Back Side " tabs. */
  setSide(side: Side): void {
    if (side === 'back' && !this.state.frontsScanned) return
    this.state.currentSide = side
  }

  setFrontOnly(on: boolean): void {
    this.state.frontOnly = on
    if (on) {
      this.state.completeDisabled = false
      this.state.backsScanned = false
    }
  }

  // ---- feeder --------------------------------------------------------------------------------------------

  /** "Start Scan" and "Continue Scanning": the pairs of this run are appended to the results. */
  async scanFeeder(): Promise<void> {
    const s = this.state
    s.processing = true
    s.hasResult = false
    s.preview = ''
    s.feederRunning = true

    let pages: [string, string][]
    let failed = false
    try {
      pages = await this.services.scanDuplexPages(s.scanner?.id ?? '', this.scratch)
    } catch (error) {
      console.error('feeder scan failed:', errorText(error))
      // Sheets that went through before a jam are on disk: cut them rather than lose them.
      pages = error instanceof ScanToolError ? (error.pages as [string, string][]) : []
      failed = true
    }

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
        const [front, back] = await Promise.all([
          this.services.loadImage(frontPath),
          this.services.loadImage(backPath),
        ])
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
    s.processing = false
    if (!failed || added > 0) s.hasResult = true
    s.feederRunning = false
    s.completeShown = true
  }

  /** " Pause Scan ": the tool runs on and its pages are still processed when it ends. */
  pause(): void {
    this.state.feederRunning = false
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

  openEditor(index: number, side: Side): void {
    const card = this.state.results[index]?.[side]
    if (!card || !this.isFlatbed) return
    if (side === 'back' && !card.image) return
    const e = this.state.editor
    e.side = side
    e.index = index
    // The editor shows the whole page, so the card's box moves by the detection region's origin; the record stays.
    e.rect = {
      left: (card.left ?? 0) + DETECTION_ORIGIN_PX,
      top: (card.top ?? 0) + DETECTION_ORIGIN_PX,
      width: card.width ?? 0,
      height: card.height ?? 0,
    }
    e.picture = ''
    e.open = true
  }

  /** The page picture the editor crops from. */
  get editorPagePicture(): string {
    return this.state.editor.side === 'front' ? this.state.frontPagePicture : this.state.backPagePicture
  }

  /** The cropping widget's report: the rectangle in page pixels and a picture of the selected area. */
  editorChanged(rect: CropRect, picture: string): void {
    this.state.editor.rect = {
      left: Math.max(0, Math.round(rect.left)),
      top: Math.max(0, Math.round(rect.top)),
      width: Math.max(0, Math.round(rect.width)),
      height: Math.max(0, Math.round(rect.height)),
    }
    this.state.editor.picture = picture
  }

  closeEditor(): void {
    this.state.editor.open = false
  }

  /** " Save Changes ": re-cuts the card from its page; on failure the editor stays open and the card is unchanged. */
  async saveEditor(): Promise<boolean> {
    const e = this.state.editor
    const card = this.state.results[e.index]?.[e.side]
    if (!card) return false
    const pagePath = e.side === 'front' ? this.state.frontPagePath : this.state.backPagePath
    e.saving = true
    try {
      await host().invoke('crop_image', {
        inputPath: pagePath,
        outputPath: card.path,
        x: e.rect.left,
        y: e.rect.top,
        width: e.rect.width,
        height: e.rect.height,
        borderSize: this.store.settings.addBlackBorder ? BORDER_PX : 0,
      })
    } catch (error) {
      console.error('re-cut failed:', errorText(error))
      return false
    } finally {
      e.saving = false
    }
    this.loadSide(card)
    e.open = false
    return true
  }

  // ---- commit --------------------------------------------------------------------------------------------

  private showSummary(count: number): void {
    const clear = this.services.clearTimeout ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>))
    const set = this.services.setTimeout ?? ((fn: () => void, ms: number) => setTimeout(fn, ms))
    if (this.summaryTimer !== null) clear(this.summaryTimer)
    this.state.summaryCount = count
    this.state.summaryShown = true
    this.summaryTimer = set(() => {
      this.summaryTimer = null
      this.state.summaryShown = false
    }, SUMMARY_MS)
  }

  hideSummary(): void {
    this.state.summaryShown = false
  }

  /**
   * The next card number whose two file names are both free in the folder: a file put there from outside
   * while the application runs is never overwritten, and the counter moves past its number.
   */
  private async claimNumber(folderPath: string): Promise<number> {
    for (;;) {
      const num = this.store.fileIdx
      this.store.fileIdx = num + 1
      const taken = await Promise.all(
        (['front', 'back'] as const).map((side) =>
          this.exists(joinPath(folderPath, cardFileName(num, side))).catch((error) => {
            // Unknown counts as taken: skipping a number costs nothing, overwriting a card loses it.
            console.error('cannot check', cardFileName(num, side), errorText(error))
            return true
          }),
        ),
      )
      if (!taken.includes(true)) return num
      console.error(`card number ${num} is already used in ${folderPath}; skipped`)
    }
  }

  /** Copies one side and turns the copy; resolves with its record, or null when the copy failed. */
  private async commitSide(card: ScanSide, folderPath: string, name: string, modified: string): Promise<CardSideRecord | null> {
    const path = joinPath(folderPath, name)
    try {
      await this.services.copyCardFile(card.path, path)
    } catch (error) {
      console.error(`copy of ${card.path} to ${path} failed; the card stays in the scratch folder:`, errorText(error))
      return null
    }
    let rotated = card.rotated
    if (rotated > 0) {
      try {
        await host().invoke('rotate_image', { path, rotate: rotated })
      } catch (error) {
        // The copy stays as scanned, so its record must not claim the turn.
        console.error(`turning ${path} failed:`, errorText(error))
        rotated = 0
      }
    }
    return { name, path, image: card.image, size: card.size, rotated, modified }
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
    if (stayOpen) this.newBatch()
    else this.close()
    const folderPath = joinPath(this.store.scanLocation, folder.name)
    const modified = this.now()

    // Numbers are claimed in result order; each side's copy and turn then run on their own.
    const pending: Promise<CardRecord | null>[] = []
    for (const pair of pairs) {
      const num = await this.claimNumber(folderPath)
      const front = pair.front && this.commitSide(pair.front, folderPath, cardFileName(num, 'front'), modified)
      const back = pair.back && this.commitSide(pair.back, folderPath, cardFileName(num, 'back'), modified)
      pending.push(
        Promise.all([front, back]).then(([f, b]) => {
          const card: CardRecord = {}
          if (f) card.front = f
          if (b && !frontOnly) card.back = b
          return card.front || card.back ? card : null
        }),
      )
    }
    for (const card of await Promise.all(pending)) if (card) folder.cards.push(card)

    if (stayOpen) return
    try {
      const info = await this.services.getFileInfo(folderPath)
      this.store.refreshFolder(info.modified)
      this.store.sortFolder()
      this.store.selectedFolderIdx = 0
    } catch (error) {
      console.error('cannot refresh the folder after the commit:', errorText(error))
    }
  }

  // ---- batches -------------------------------------------------------------------------------------------

  newBatch(): void {
    const s = this.state
    s.results = []
    s.frontCards = []
    s.backCards = []
    s.hasResult = false
    s.frontsScanned = false
    s.backsScanned = false
    s.sideHintShown = false
    s.completeHintShown = false
    s.feederRunning = false
    s.completeShown = false
    s.completeDisabled = true
    // The card being edited is gone with its batch.
    s.editor.open = false
  }

  /** The close button or dismissing the dialog; scratch files, preview, pages and editor stay. */
  close(): void {
    this.newBatch()
    this.state.currentSide = 'front'
    this.state.frontOnly = false
    this.state.keepScanning = false
    this.state.open = false
    this.state.scanner = null
  }
}
