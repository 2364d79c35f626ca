// Draws only the rows of a long list that are near the visible part of the window, so that a folder of thousands
// of cards keeps a small page: pictures outside that band are not in the page and are neither fetched nor decoded.
import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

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

/** Height assumed before anything has been laid out (and in tests, which have no layout). */
const FALLBACK_VIEW_HEIGHT = 1200

/**
 * The window of rows of `list` to draw now; follows scrolling and resizing. The list scrolls with the page, or
 * inside `scroller` when one is given.
 */
export function useWindowedRows(
  list: Ref<HTMLElement | null | undefined>,
  rowCount: Ref<number>,
  rowHeight: number,
  overscan = 3,
  scroller?: Ref<HTMLElement | null | undefined>,
) {
  const listTop = ref(0)
  const viewHeight = ref(0)

  function measure() {
    const box = scroller?.value?.getBoundingClientRect()
    viewHeight.value = box ? box.height : window.innerHeight
    if (list.value) listTop.value = list.value.getBoundingClientRect().top - (box?.top ?? 0)
  }

  // One measurement per frame, however many scroll events arrive.
  let frame = 0
  const schedule = () => {
    if (!frame)
      frame = requestAnimationFrame(() => {
        frame = 0
        measure()
      })
  }

  // Scroll events of a scrolling element do not bubble; a capturing listener on the window sees them all.
  onMounted(() => {
    window.addEventListener('scroll', schedule, { passive: true, capture: scroller !== undefined })
    window.addEventListener('resize', schedule)
    measure()
  })
  watch([list, rowCount], () => measure(), { flush: 'post' })
  onBeforeUnmount(() => {
    window.removeEventListener('scroll', schedule, { capture: scroller !== undefined })
    window.removeEventListener('resize', schedule)
    if (frame) cancelAnimationFrame(frame)
  })

  return computed(() =>
    rowWindow(rowCount.value, rowHeight, listTop.value, viewHeight.value || FALLBACK_VIEW_HEIGHT, overscan),
  )
}
