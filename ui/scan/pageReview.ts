// The review of one scanned page: every card's outline on the page, numbered as its pair is numbered in the
// results, to be moved, resized, turned, drawn new, removed or reset to the finder's outline; saving cuts again
// only the cards whose outline changed (with `cut_card`) and hands the side's new card list to the flow, which
// pairs it as a scan's list is paired. The component that draws it is ScanPageEditor.vue.
import { reactive } from 'vue'
import { errorText, host } from '../host'
import type { CardOutline, CoreArgs, CropData } from '../host/protocol'
import {
  cornersOf,
  grown,
  moved,
  nearlySameOutline,
  outlineOf,
  outlineOfRecord,
  portraitCorners,
  recordOf,
  sameOutline,
  turnedBy,
  type Outline,
} from './outline'
import { joinPath, type ScanPair, type Side } from './scanRules'

export type CutRequest = CoreArgs<'cut_card'>

export interface PageReviewServices {
  /** The box the card file was cut from, while the file is the one cut; null when unknown. */
  cardOutline(path: string): Promise<CardOutline | null>
  cutCard(request: CutRequest): Promise<void>
  exists(path: string): Promise<boolean>
}

export function pageReviewServices(): PageReviewServices {
  return {
    cardOutline: (path) => host().invoke('card_outline', { path }),
    cutCard: async (request) => {
      await host().invoke('cut_card', { ...request })
    },
    exists: (path) => host().fs.exists(path),
  }
}

/** What the review needs of the scan flow. */
export interface PageReviewHost {
  scratch(): string
  /** `border` and `margin` as the finder was called with them. */
  cutSettings(): { border: 0 | 1; margin: number }
  /** The side's new card list; `recut` names the cards whose files changed. */
  apply(side: Side, cards: CropData[], recut: Set<string>): void
}

export interface ReviewItem {
  key: number
  /** The card's record in the side's list; null for a card drawn in this review and not yet saved. */
  record: CropData | null
  /** The pair number in the results (1-based), or null when the card is in no pair. */
  number: number | null
  /** The finder's outline, the one "Reset" brings back. */
  auto: Outline
  /** Where the outline was when the review opened. */
  start: Outline
  outline: Outline
  removed: boolean
}

/** What a card's outline was cut from, remembered beside the finder's outline for "Reset". */
interface Remembered {
  auto: Outline
  cut: Outline
}

export class PageReview {
  readonly state = reactive({
    open: false,
    side: 'front' as Side,
    pagePath: '',
    items: [] as ReviewItem[],
    /** The page's size in pixels, as the core measured it with the outlines (null until known). */
    page: null as { width: number; height: number } | null,
    selected: null as number | null,
    /** The outlines are being read (the page already shows). */
    loading: false,
    saving: false,
    error: '',
  })
  private nextKey = 1
  private addedCount = 0
  /** Per card file: the finder's outline and the outline it was last cut from here. */
  private readonly remembered = new Map<string, Remembered>()

  constructor(
    private readonly services: PageReviewServices,
    private readonly flow: PageReviewHost,
  ) {}

  /** Opens the review of a side's page with its cards' outlines; `select` names the card to select first. */
  async open(side: Side, pagePath: string, cards: CropData[], results: ScanPair[], select?: string): Promise<void> {
    const s = this.state
    s.open = true
    s.side = side
    s.pagePath = pagePath
    s.items = []
    s.page = null
    s.selected = null
    s.error = ''
    s.saving = false
    s.loading = true
    const scratch = this.flow.scratch()
    const items = await Promise.all(
      cards.map(async (record): Promise<ReviewItem> => {
        const path = joinPath(scratch, record.name)
        let known: CardOutline | null = null
        try {
          known = await this.services.cardOutline(path)
        } catch (error) {
          console.error('no outline for', path, errorText(error))
        }
        if (known && !s.page) s.page = { width: known.page[0], height: known.page[1] }
        const current = known ? outlineOf(portraitCorners(known.corners)) : outlineOfRecord(record)
        const remembered = this.remembered.get(path)
        // A file cut again by a later scan is the finder's own once more.
        const auto = remembered && nearlySameOutline(remembered.cut, current) ? remembered.auto : current
        const index = results.findIndex((pair) => pair[side]?.name === record.name)
        return {
          key: this.nextKey++,
          record,
          number: index >= 0 ? index + 1 : null,
          auto,
          start: current,
          outline: current,
          removed: false,
        }
      }),
    )
    // Opened again meanwhile: the later opening's outlines count.
    if (s.pagePath !== pagePath || s.side !== side || !s.open) return
    s.items = items
    s.loading = false
    const chosen = items.find((item) => item.record?.name === select) ?? items[0]
    s.selected = chosen?.key ?? null
  }

  close(): void {
    this.state.open = false
    this.state.items = []
    this.state.selected = null
  }

  get selectedItem(): ReviewItem | undefined {
    return this.state.items.find((item) => item.key === this.state.selected && !item.removed)
  }

  /** The outlines shown: every card not removed. */
  get shown(): ReviewItem[] {
    return this.state.items.filter((item) => !item.removed)
  }

  get changed(): boolean {
    return this.state.items.some((item) =>
      item.record === null ? !item.removed : item.removed || !sameOutline(item.outline, item.start),
    )
  }

  select(key: number | null): void {
    this.state.selected = key
  }

  /** Selects the next (or previous) outline shown, in list order. */
  selectNext(step: 1 | -1): void {
    const shown = this.shown
    if (shown.length === 0) return
    const at = shown.findIndex((item) => item.key === this.state.selected)
    const next = at < 0 ? (step > 0 ? 0 : shown.length - 1) : (at + step + shown.length) % shown.length
    this.state.selected = shown[next].key
  }

  /** Sets the selected outline (after a drag, say). */
  setOutline(key: number, outline: Outline): void {
    const item = this.state.items.find((i) => i.key === key)
    if (item) item.outline = outline
  }

  move(dx: number, dy: number): void {
    const item = this.selectedItem
    if (item) item.outline = moved(item.outline, dx, dy)
  }

  turn(degrees: number): void {
    const item = this.selectedItem
    if (item) item.outline = turnedBy(item.outline, degrees)
  }

  grow(dw: number, dh: number): void {
    const item = this.selectedItem
    if (item) item.outline = grown(item.outline, dw, dh)
  }

  /** The finder's outline back; a drawn card has none and stays as drawn. */
  reset(): void {
    const item = this.selectedItem
    if (item) item.outline = { ...item.auto }
  }

  /** Removes the selected card (a false card); it is cut from the results on saving. */
  remove(): void {
    const item = this.selectedItem
    if (!item) return
    if (item.record === null) this.state.items = this.state.items.filter((i) => i !== item)
    else item.removed = true
    this.state.selected = null
  }

  /** A card the finder missed, drawn (or placed) at `outline`; it joins the results on saving. */
  add(outline: Outline): number {
    const key = this.nextKey++
    this.state.items.push({
      key,
      record: null,
      number: null,
      auto: outline,
      start: outline,
      outline,
      removed: false,
    })
    this.state.selected = key
    return key
  }

  /** A card file name of this side that no card uses yet. */
  private async freshName(taken: Set<string>): Promise<string> {
    for (;;) {
      this.addedCount += 1
      const name = `${this.state.side}-added${this.addedCount}.jpg`
      if (taken.has(name)) continue
      if (!(await this.services.exists(joinPath(this.flow.scratch(), name)))) return name
    }
  }

  /**
   * Cuts the changed and the drawn cards, drops the removed ones and hands the new list to the flow. Cards left
   * as they were are not touched, so their files stay byte for byte. True when every cut succeeded (the review
   * then closes); on a failure the cuts that succeeded are kept and the review stays open with the error.
   */
  async save(): Promise<boolean> {
    const s = this.state
    if (s.saving) return false
    s.saving = true
    s.error = ''
    const scratch = this.flow.scratch()
    const { border, margin } = this.flow.cutSettings()
    const recut = new Set<string>()
    const failures: string[] = []
    const cards: CropData[] = []
    const taken = new Set(s.items.flatMap((item) => (item.record ? [item.record.name] : [])))
    try {
      for (const item of s.items) {
        if (item.removed) continue
        if (item.record && sameOutline(item.outline, item.start)) {
          cards.push(item.record)
          continue
        }
        const name = item.record?.name ?? (await this.freshName(taken))
        const path = joinPath(scratch, name)
        try {
          await this.services.cutCard({
            path: s.pagePath,
            corners: cornersOf(item.outline),
            border,
            margin,
            outPath: path,
          })
        } catch (error) {
          failures.push(`${name}: ${errorText(error)}`)
          if (item.record) cards.push(item.record)
          continue
        }
        taken.add(name)
        const auto = this.remembered.get(path)?.auto ?? item.auto
        this.remembered.set(path, { auto: item.record ? auto : item.outline, cut: item.outline })
        const record = recordOf(name, item.outline)
        item.record = record
        item.start = item.outline
        recut.add(name)
        cards.push(record)
      }
      // Removed cards leave the list; what was cut stays cut even when another card failed.
      s.items = s.items.filter((item) => !item.removed)
      this.flow.apply(s.side, cards, recut)
    } finally {
      s.saving = false
    }
    if (failures.length > 0) {
      s.error = `Some cards could not be cut: ${failures.join('; ')}`
      console.error('page review:', s.error)
      return false
    }
    this.close()
    return true
  }
}
