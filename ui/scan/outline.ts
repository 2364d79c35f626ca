// A card's outline on its page: a turned box in page pixels (continuous positions, the first pixel's centre at
// 0.5), as the finders cut from and as `cut_card` takes it. Pure geometry for the on-page editor.
import type { CardCorners, CropData } from '../host/protocol'
import { DETECTION_ORIGIN_PX } from './cropEditor'

/** Centre, size and turn (degrees, clockwise on the page as shown) of a box. */
export interface Outline {
  cx: number
  cy: number
  width: number
  height: number
  angle: number
}

export interface Point {
  x: number
  y: number
}

/** The smallest side an outline may have, in page pixels. */
export const MIN_SIDE = 16

const RAD = Math.PI / 180

function turned(x: number, y: number, degrees: number): Point {
  const c = Math.cos(degrees * RAD)
  const s = Math.sin(degrees * RAD)
  return { x: x * c - y * s, y: x * s + y * c }
}

/** The angle in (-180, 180]. */
function normalAngle(degrees: number): number {
  let a = degrees % 360
  if (a <= -180) a += 360
  if (a > 180) a -= 360
  return a
}

/** Corners top-left, top-right, bottom-right, bottom-left of the card, clockwise on the page. */
export function cornersOf(o: Outline): CardCorners {
  const local: [number, number][] = [
    [-o.width / 2, -o.height / 2],
    [o.width / 2, -o.height / 2],
    [o.width / 2, o.height / 2],
    [-o.width / 2, o.height / 2],
  ]
  return local.map(([x, y]) => {
    const p = turned(x, y, o.angle)
    return [o.cx + p.x, o.cy + p.y]
  })
}

/** The outline of four corners in the card's order (as the core answers them). */
export function outlineOf(corners: CardCorners): Outline {
  const [a, b, c, d] = corners
  const len = (p: [number, number], q: [number, number]) => Math.hypot(q[0] - p[0], q[1] - p[1])
  // The top and bottom edges point the same way; their mean direction is the turn.
  const dx = b[0] - a[0] + (c[0] - d[0])
  const dy = b[1] - a[1] + (c[1] - d[1])
  return {
    cx: (a[0] + b[0] + c[0] + d[0]) / 4,
    cy: (a[1] + b[1] + c[1] + d[1]) / 4,
    width: (len(a, b) + len(d, c)) / 2,
    height: (len(b, c) + len(a, d)) / 2,
    angle: normalAngle(Math.atan2(dy, dx) / RAD),
  }
}

/**
 * The same box in portrait order. A card whose box is wider than high is written turned a quarter clockwise, so
 * its left edge becomes its top: starting the corners there gives the very same card file, and an outline whose
 * top is the card's top (turned a few degrees, not nearly 90).
 */
export function portraitCorners(corners: CardCorners): CardCorners {
  const [a, b, c, d] = corners
  const len = (p: [number, number], q: [number, number]) => Math.hypot(q[0] - p[0], q[1] - p[1])
  return len(a, b) + len(d, c) > len(b, c) + len(a, d) ? [d, a, b, c] : corners
}

/** The upright box of a finder's record, for a card whose turned box is not known. */
export function outlineOfRecord(r: Pick<CropData, 'left' | 'top' | 'width' | 'height'>): Outline {
  return {
    cx: r.left + DETECTION_ORIGIN_PX + r.width / 2,
    cy: r.top + DETECTION_ORIGIN_PX + r.height / 2,
    width: r.width,
    height: r.height,
    angle: 0,
  }
}

/**
 * The record a finder would give for a card cut from this outline: its place measured as the finders measure it,
 * and its size as the box lies on the page (a box turned nearer a quarter than upright is wider than high there,
 * as the finders' records of cards written turned).
 */
export function recordOf(name: string, o: Outline): CropData {
  const quarter = Math.abs(Math.abs(normalAngle(o.angle)) - 90) < 45
  const width = Math.round(quarter ? o.height : o.width)
  const height = Math.round(quarter ? o.width : o.height)
  return {
    name,
    left: Math.round(o.cx - width / 2) - DETECTION_ORIGIN_PX,
    top: Math.round(o.cy - height / 2) - DETECTION_ORIGIN_PX,
    width,
    height,
  }
}

export function sameOutline(a: Outline, b: Outline): boolean {
  return a.cx === b.cx && a.cy === b.cy && a.width === b.width && a.height === b.height && a.angle === b.angle
}

/** The same box up to the hundredth of a pixel that the core answers corners in. */
export function nearlySameOutline(a: Outline, b: Outline): boolean {
  const near = (x: number, y: number, within: number) => Math.abs(x - y) <= within
  return (
    near(a.cx, b.cx, 0.02) &&
    near(a.cy, b.cy, 0.02) &&
    near(a.width, b.width, 0.02) &&
    near(a.height, b.height, 0.02) &&
    near(a.angle, b.angle, 0.005)
  )
}

/** Moved by (dx, dy) page pixels. */
export function moved(o: Outline, dx: number, dy: number): Outline {
  return { ...o, cx: o.cx + dx, cy: o.cy + dy }
}

/** Turned about its centre by `degrees` (clockwise), kept to a hundredth of a degree so that steps add up exactly. */
export function turnedBy(o: Outline, degrees: number): Outline {
  return { ...o, angle: Math.round(normalAngle(o.angle + degrees) * 100) / 100 }
}

/** Larger (or smaller) by dw, dh page pixels about its centre. */
export function grown(o: Outline, dw: number, dh: number): Outline {
  return { ...o, width: Math.max(MIN_SIDE, o.width + dw), height: Math.max(MIN_SIDE, o.height + dh) }
}

/** The corner's direction from the centre in the box's own frame: top-left (-1, -1), then clockwise. */
const CORNER_SIGNS: [number, number][] = [
  [-1, -1],
  [1, -1],
  [1, 1],
  [-1, 1],
]

/** Corner `corner` (0 to 3, as in cornersOf) dragged to `to`; the opposite corner stays where it is. */
export function resizedByCorner(o: Outline, corner: number, to: Point): Outline {
  const [sx, sy] = CORNER_SIGNS[corner]
  const fixed = turned((-sx * o.width) / 2, (-sy * o.height) / 2, o.angle)
  const anchor = { x: o.cx + fixed.x, y: o.cy + fixed.y }
  const d = turned(to.x - anchor.x, to.y - anchor.y, -o.angle)
  const width = Math.max(MIN_SIDE, d.x * sx)
  const height = Math.max(MIN_SIDE, d.y * sy)
  const half = turned((sx * width) / 2, (sy * height) / 2, o.angle)
  return { ...o, cx: anchor.x + half.x, cy: anchor.y + half.y, width, height }
}

/** Turned so that its top points at `to` (the turning handle sits above the top edge's middle). */
export function turnedToward(o: Outline, to: Point): Outline {
  const degrees = Math.atan2(to.y - o.cy, to.x - o.cx) / RAD + 90
  return { ...o, angle: Math.round(normalAngle(degrees) * 10) / 10 }
}

/** An upright outline spanning two opposite corners of a drag. */
export function outlineBetween(a: Point, b: Point): Outline {
  return {
    cx: (a.x + b.x) / 2,
    cy: (a.y + b.y) / 2,
    width: Math.max(MIN_SIDE, Math.abs(b.x - a.x)),
    height: Math.max(MIN_SIDE, Math.abs(b.y - a.y)),
    angle: 0,
  }
}

/** Whether a page point lies inside the outline. */
export function contains(o: Outline, p: Point): boolean {
  const d = turned(p.x - o.cx, p.y - o.cy, -o.angle)
  return Math.abs(d.x) <= o.width / 2 && Math.abs(d.y) <= o.height / 2
}

/** Where the turning handle sits: `offset` page pixels above the middle of the top edge. */
export function turnHandle(o: Outline, offset: number): Point {
  const p = turned(0, -o.height / 2 - offset, o.angle)
  return { x: o.cx + p.x, y: o.cy + p.y }
}

/** Whether the outline lies wholly on the page (a card cut outside it would come out white there). */
export function onPage(o: Outline, page: { width: number; height: number }): boolean {
  return cornersOf(o).every(([x, y]) => x >= 0 && y >= 0 && x <= page.width && y <= page.height)
}
