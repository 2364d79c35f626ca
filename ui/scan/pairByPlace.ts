// Fronts and backs of a flatbed batch pair by where the cards lay on the glass, never by their number in a
// list: a card the finder missed or invented on one page must not shift every later pair by one.
//
// The user turns the cards over where they lie (each back lies where its front lay), or turns the whole layout
// over like a page (left and right swap). Both readings are tried; each may also be shifted a little as a whole
// (the cards slid on the glass). The reading that matches the most cards, then fits them most closely, wins;
// on a tie the direct reading wins, so that a full page in the usual places pairs exactly as the finder listed
// the cards. Pure: boxes in, indices out. Used for scanned and imported pages and for cards added by hand.

/** A card's box on its page, in page pixels (a `CropData` record has these fields). */
export interface PlacedBox {
  left: number
  top: number
  width: number
  height: number
}

/**
 * How the back page relates to the front page. "direct": each card turned where it lay; "mirrored": the
 * layout turned over as a whole, left to right (the leftmost front is the rightmost back).
 */
export type PlaceReading = 'direct' | 'mirrored'

/** One pair: indices into the front and back lists; null where that side has no partner. */
export interface PlaceMatch {
  front: number | null
  back: number | null
}

export interface PlacePairing {
  reading: PlaceReading
  /** Every front and every back exactly once: fronts in their list order, then backs without a front. */
  matches: PlaceMatch[]
}

/**
 * A back is taken for a front only when its centre lies within this share of the smaller card side of the
 * expected place: cards on a glass lie at least a card's width apart, and a card slid while being turned
 * over moves much less.
 */
export const MATCH_TOLERANCE = 0.4

/** A mirrored reading must fit better than the direct one by this much (in card sizes) to be taken. */
const MIRROR_MARGIN = 0.05

interface Point {
  x: number
  y: number
}

/** Maps a front's centre to where its back is expected. direct: (x + dx, y + dy); mirrored: (dx − x, y + dy). */
interface Placement {
  reading: PlaceReading
  dx: number
  dy: number
}

interface Fit {
  placement: Placement
  pairs: [number, number][]
  cost: number
}

const centre = (b: PlacedBox): Point => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 })

function place(p: Placement, c: Point): Point {
  return p.reading === 'direct' ? { x: c.x + p.dx, y: c.y + p.dy } : { x: p.dx - c.x, y: c.y + p.dy }
}

/** The placement with no shift: the same spot, or the layout mirrored within the fronts' own extent. */
function unshifted(reading: PlaceReading, fronts: readonly PlacedBox[]): Placement {
  if (reading === 'direct') return { reading, dx: 0, dy: 0 }
  const left = Math.min(...fronts.map((b) => b.left))
  const right = Math.max(...fronts.map((b) => b.left + b.width))
  return { reading, dx: left + right, dy: 0 }
}

/** Every placement worth trying: unshifted, and the one that puts each front exactly onto each back. */
function candidates(reading: PlaceReading, fc: Point[], bc: Point[], base: Placement): Placement[] {
  const out = [base]
  for (const f of fc) {
    for (const b of bc) {
      out.push(
        reading === 'direct' ? { reading, dx: b.x - f.x, dy: b.y - f.y } : { reading, dx: b.x + f.x, dy: b.y - f.y },
      )
    }
  }
  return out
}

/** Pairs fronts and backs under one placement, closest first; cost in card sizes, shift included. */
function fit(
  placement: Placement,
  base: Placement,
  fronts: readonly PlacedBox[],
  backs: readonly PlacedBox[],
  fc: Point[],
  bc: Point[],
  scale: number,
): Fit {
  const options: { i: number; j: number; d: number }[] = []
  fc.forEach((f, i) => {
    const at = place(placement, f)
    bc.forEach((b, j) => {
      const d = Math.hypot(at.x - b.x, at.y - b.y)
      const side = Math.min(fronts[i].width, fronts[i].height, backs[j].width, backs[j].height)
      if (d <= MATCH_TOLERANCE * side) options.push({ i, j, d })
    })
  })
  options.sort((a, b) => a.d - b.d || a.i - b.i || a.j - b.j)
  const usedF = new Set<number>()
  const usedB = new Set<number>()
  const pairs: [number, number][] = []
  let cost = Math.hypot(placement.dx - base.dx, placement.dy - base.dy) / scale
  for (const o of options) {
    if (usedF.has(o.i) || usedB.has(o.j)) continue
    usedF.add(o.i)
    usedB.add(o.j)
    pairs.push([o.i, o.j])
    cost += o.d / scale
  }
  return { placement, pairs, cost }
}

const better = (a: Fit, b: Fit): boolean =>
  a.pairs.length > b.pairs.length || (a.pairs.length === b.pairs.length && a.cost < b.cost)

function bestFit(
  reading: PlaceReading,
  fronts: readonly PlacedBox[],
  backs: readonly PlacedBox[],
  fc: Point[],
  bc: Point[],
  scale: number,
): Fit {
  const base = unshifted(reading, fronts)
  let best = fit(base, base, fronts, backs, fc, bc, scale)
  for (const c of candidates(reading, fc, bc, base)) {
    const f = fit(c, base, fronts, backs, fc, bc, scale)
    if (better(f, best)) best = f
  }
  return best
}

/**
 * Pairs the cards of a front page with those of a back page by their place on the glass. Every card appears in
 * exactly one match; a card whose partner is missing (or was never there) gets null on the other side.
 */
export function pairByPlace(fronts: readonly PlacedBox[], backs: readonly PlacedBox[]): PlacePairing {
  let pairs: [number, number][] = []
  let reading: PlaceReading = 'direct'
  if (fronts.length > 0 && backs.length > 0) {
    const fc = fronts.map(centre)
    const bc = backs.map(centre)
    const all = [...fronts, ...backs]
    const scale = Math.max(1, all.reduce((sum, b) => sum + Math.min(b.width, b.height), 0) / all.length)
    const direct = bestFit('direct', fronts, backs, fc, bc, scale)
    const mirrored = bestFit('mirrored', fronts, backs, fc, bc, scale)
    const mirrorWins =
      mirrored.pairs.length > direct.pairs.length ||
      (mirrored.pairs.length === direct.pairs.length && mirrored.cost + MIRROR_MARGIN < direct.cost)
    const chosen = mirrorWins ? mirrored : direct
    reading = chosen.placement.reading
    pairs = chosen.pairs
  }
  const backOf = new Map(pairs)
  const taken = new Set(pairs.map(([, j]) => j))
  const matches: PlaceMatch[] = fronts.map((_, i) => ({ front: i, back: backOf.get(i) ?? null }))
  backs.forEach((_, j) => {
    if (!taken.has(j)) matches.push({ front: null, back: j })
  })
  return { reading, matches }
}

/** The same pairing over the records themselves: each pair holds the front and/or back it matched. */
export function pairRecordsByPlace<F extends PlacedBox, B extends PlacedBox>(
  fronts: readonly F[],
  backs: readonly B[],
): { reading: PlaceReading; pairs: { front?: F; back?: B }[] } {
  const { reading, matches } = pairByPlace(fronts, backs)
  return {
    reading,
    pairs: matches.map((m) => {
      const pair: { front?: F; back?: B } = {}
      if (m.front !== null) pair.front = fronts[m.front]
      if (m.back !== null) pair.back = backs[m.back]
      return pair
    }),
  }
}
