// Draws only the rows of a long list that are near the visible part of the window, so that a folder of thousands
// of cards keeps a small page: pictures outside that band are not in the page and are neither fetched nor decoded.
import { computed, onBeforeUnmount, onMounted, shallowRef, unref, watch, type Ref } from 'vue'

export interface RowWindow {
  first: number
  /** One past the last row to draw. */
  last: number
  padTop: number
  padBottom: number
}

/**
 * The rows [first, last) to draw of a list of `rowCount` rows of `rowHeight` px whose top lies `listTop` px below
 * the top of the visible part (negative once scrolled past), which is `viewHeight` px high; `overscan` extra rows
 * on either side keep short scrolls from showing empty space.
 */
export function rowWindow(
  rowCount: number,
  rowHeight: number,
  listTop: number,
  viewHeight: number,
  overscan: number,
): RowWindow {
  const first = Math.max(0, Math.min(rowCount, Math.floor(-listTop / rowHeight) - overscan))
  const last = Math.max(first, Math.min(rowCount, Math.ceil((viewHeight - listTop) / rowHeight) + overscan))
  return { first, last, padTop: first * rowHeight, padBottom: (rowCount - last) * rowHeight }
}

/** Rows [first, last) of a list. */
export interface RowSpan {
  first: number
  last: number
}

/**
 * The rows to draw next, given those drawn now, those that must be drawn (`need`), those worth having ready
 * (`goal`, which holds `need`) and those that may stay drawn at most (`keep`, which holds `goal`). Every needed
 * row comes at once, keeping the rows drawn that still touch it and lie within `keep`; with `step`, the span then
 * moves towards the goal by at most one row at either end. Building the rows ahead of the scrolling and dropping
 * those left behind thus happens a row per quiet frame, not in the frame that scrolls; a long unbroken scroll
 * still leaves no more than `keep` drawn.
 */
export function nextRows(drawn: RowSpan, need: RowSpan, goal: RowSpan, keep: RowSpan, step: boolean): RowSpan {
  const apart = drawn.first >= drawn.last || drawn.last < need.first || drawn.first > need.last
  let first = apart ? need.first : Math.max(keep.first, Math.min(drawn.first, need.first))
  let last = apart ? need.last : Math.min(keep.last, Math.max(drawn.last, need.last))
  if (step) {
    first += Math.sign(goal.first - first)
    last += Math.sign(goal.last - last)
  }
  return { first, last }
}

/** Height assumed before anything has been laid out (and in tests, which have no layout). */
const FALLBACK_VIEW_HEIGHT = 1200

/**
 * The window of rows of `list` to draw now; follows scrolling and resizing. The list scrolls with the page, or
 * inside `scroller` when one is given. After a scroll, about a screen of rows ahead is built a row per frame.
 */
export function useWindowedRows(
  list: Ref<HTMLElement | null | undefined>,
  rowCount: Ref<number>,
  rowHeightOf: number | Ref<number>,
  overscan = 3,
  scroller?: Ref<HTMLElement | null | undefined>,
) {
  const drawn = shallowRef<RowSpan>({ first: 0, last: 0 })
  let listTop = 0
  let viewHeight = 0
  /** Which way the list last moved: 1 down the list, -1 up, 0 not yet. */
  let heading = 0

  function need(): RowSpan {
    const rowHeight = unref(rowHeightOf)
    return rowWindow(rowCount.value, rowHeight, listTop, viewHeight || FALLBACK_VIEW_HEIGHT, overscan)
  }

  function update(step: boolean): boolean {
    const needed = need()
    const count = rowCount.value
    // A screen of rows ahead, the way the list last moved.
    const ahead = Math.ceil((viewHeight || FALLBACK_VIEW_HEIGHT) / unref(rowHeightOf))
    const keep = { first: Math.max(0, needed.first - ahead), last: Math.min(count, needed.last + ahead) }
    const target = {
      first: heading < 0 ? keep.first : needed.first,
      last: heading > 0 ? keep.last : needed.last,
    }
    const now = drawn.value
    const clamped = { first: Math.min(now.first, count), last: Math.min(now.last, count) }
    const next = nextRows(clamped, needed, target, keep, step)
    if (next.first !== now.first || next.last !== now.last) drawn.value = next
    return next.first !== target.first || next.last !== target.last
  }

  function measure() {
    const box = scroller?.value?.getBoundingClientRect()
    viewHeight = box ? box.height : window.innerHeight
    if (list.value) {
      const top = list.value.getBoundingClientRect().top - (box?.top ?? 0)
      if (top !== listTop) heading = top < listTop ? 1 : -1
      listTop = top
    }
  }

  // One frame at a time: a frame with scrolling only measures and draws what must show; the frames after it
  // build or drop a row each until the rows ahead are ready.
  let frame = 0
  let moved = false
  const tick = () => {
    frame = 0
    const settling = moved ? (measure(), update(false)) : update(true)
    moved = false
    if (settling) schedule()
  }
  function schedule() {
    if (!frame) frame = requestAnimationFrame(tick)
  }
  const onMove = () => {
    moved = true
    schedule()
  }

  function remeasure() {
    measure()
    heading = 0
    if (update(false)) schedule()
  }

  // Scroll events of a scrolling element do not bubble; a capturing listener on the window sees them all.
  onMounted(() => {
    window.addEventListener('scroll', onMove, { passive: true, capture: scroller !== undefined })
    window.addEventListener('resize', onMove)
    remeasure()
  })
  watch([list, rowCount, () => unref(rowHeightOf)], remeasure, { flush: 'post' })
  onBeforeUnmount(() => {
    window.removeEventListener('scroll', onMove, { capture: scroller !== undefined })
    window.removeEventListener('resize', onMove)
    if (frame) cancelAnimationFrame(frame)
  })

  return computed<RowWindow>(() => {
    // Rows may have gone since the span was set; the padding never goes below none.
    const last = Math.min(drawn.value.last, rowCount.value)
    const first = Math.min(drawn.value.first, last)
    const rowHeight = unref(rowHeightOf)
    return { first, last, padTop: first * rowHeight, padBottom: (rowCount.value - last) * rowHeight }
  })
}
