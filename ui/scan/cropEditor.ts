// Re-cutting one card by hand: the editor's box on the page picture, where it starts, and the save that cuts the
// card file again from its page. The widget that draws the box lives in ScanCropEditor.vue.
import { reactive } from 'vue'
import { errorText, type CoreArgs } from '../host'
import type { CropRect, ScanSide, Side } from './scanRules'

// get_cards_2 measures a card's box from its detection region, which starts this far right of and below the page's corner.
export const DETECTION_ORIGIN_PX = __DETECTION_ORIGIN_PX__

/** A re-cut: crop_image's arguments. */
export type CropRequest = CoreArgs<'crop_image'>

export interface CropEditorDeps {
  cropImage(request: CropRequest): Promise<void>
  /** The black frame the re-cut card gets, in pixels. */
  borderSize(): number
  /** Starts reloading a card's picture after its file changed. */
  reload(card: ScanSide): void
}

/**
 * Where the editor's box starts: the box the user last saved for this card, or else the box the finder found,
 * moved by the detection region's origin because the editor shows the whole page.
 */
export function startRect(card: ScanSide): CropRect {
  if (card.cut) return { ...card.cut }
  return {
    left: (card.left ?? 0) + DETECTION_ORIGIN_PX,
    top: (card.top ?? 0) + DETECTION_ORIGIN_PX,
    width: card.width ?? 0,
    height: card.height ?? 0,
  }
}

/** Whole page pixels, never negative. */
export function wholeRect(rect: CropRect): CropRect {
  return {
    left: Math.max(0, Math.round(rect.left)),
    top: Math.max(0, Math.round(rect.top)),
    width: Math.max(0, Math.round(rect.width)),
    height: Math.max(0, Math.round(rect.height)),
  }
}

/** The box moved by (dx, dy) page pixels, kept whole on a page of the given size. */
export function nudged(rect: CropRect, dx: number, dy: number, page: { width: number; height: number }): CropRect {
  const clamp = (v: number, max: number) => Math.min(Math.max(0, v), Math.max(0, max))
  return {
    ...rect,
    left: clamp(rect.left + dx, page.width - rect.width),
    top: clamp(rect.top + dy, page.height - rect.height),
  }
}

export class CropEditor {
  readonly state = reactive({
    side: 'front' as Side,
    index: 0,
    rect: { left: 0, top: 0, width: 0, height: 0 } as CropRect,
    /** Where the box started when the editor opened. */
    start: { left: 0, top: 0, width: 0, height: 0 } as CropRect,
    picture: '',
    saving: false,
  })

  constructor(private readonly deps: CropEditorDeps) {}

  /** Shows a card's page with the box where it starts. */
  show(card: ScanSide, side: Side, index: number): void {
    this.state.side = side
    this.state.index = index
    this.state.rect = startRect(card)
    this.state.start = { ...this.state.rect }
    this.state.picture = ''
    this.state.saving = false
  }

  /** The widget's report: the box in page pixels and a picture of the selected area. */
  changed(rect: CropRect, picture: string): void {
    this.state.rect = wholeRect(rect)
    this.state.picture = picture
  }

  /** " Save Changes ": cuts the card again from its page; false (and the card unchanged) when that failed. */
  async save(card: ScanSide, pagePath: string): Promise<boolean> {
    const rect = { ...this.state.rect }
    this.state.saving = true
    try {
      await this.deps.cropImage({
        inputPath: pagePath,
        outputPath: card.path,
        x: rect.left,
        y: rect.top,
        width: rect.width,
        height: rect.height,
        borderSize: this.deps.borderSize(),
      })
    } catch (error) {
      console.error('re-cut failed:', errorText(error))
      return false
    } finally {
      this.state.saving = false
    }
    // The next opening starts where this cut was made, so saving again unmoved keeps it.
    card.cut = rect
    this.deps.reload(card)
    return true
  }
}
