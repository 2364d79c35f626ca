// The zoom steps of the large card view: from the card fitted whole (1) up to eight times that, a quarter more or
// less per step, so that a few steps reach the print dots of a 600 dpi scan.
export const MIN_ZOOM = 1
export const MAX_ZOOM = 8
const STEP = 1.25

/** One step in (`direction` 1) or out (-1), kept within the range; a step that lands near the fit snaps to it. */
export function stepZoom(zoom: number, direction: 1 | -1): number {
  const next = direction > 0 ? zoom * STEP : zoom / STEP
  if (next < MIN_ZOOM * 1.01) return MIN_ZOOM
  return Math.min(MAX_ZOOM, next)
}

/**
 * The picture's box in a pane of the given size: the card fitted whole and then zoomed. A quarter-turned picture
 * is laid out with its sides swapped, so that once turned it fills the same box.
 */
export function pictureBox(
  pane: { width: number; height: number },
  natural: { width: number; height: number },
  rotated: number,
  zoom: number,
): { width: number; height: number; boxWidth: number; boxHeight: number } {
  const sideways = rotated === 90 || rotated === 270
  const shownW = sideways ? natural.height : natural.width
  const shownH = sideways ? natural.width : natural.height
  if (!shownW || !shownH || !pane.width || !pane.height)
    return { width: 0, height: 0, boxWidth: pane.width, boxHeight: pane.height }
  const fit = Math.min(pane.width / shownW, pane.height / shownH) * zoom
  const boxWidth = shownW * fit
  const boxHeight = shownH * fit
  return {
    width: sideways ? boxHeight : boxWidth,
    height: sideways ? boxWidth : boxHeight,
    boxWidth,
    boxHeight,
  }
}
