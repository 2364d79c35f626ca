import { describe, expect, it } from 'vitest'
import { pairByPlace, pairRecordsByPlace, type PlacedBox } from './pairByPlace'

// Cards of 744 x 1039 px (a trading card at 300 dpi) by their centres; boxes as the finder reports them.
const W = 744
const H = 1039
const card = (cx: number, cy: number, grow = 0): PlacedBox => ({
  left: Math.round(cx - (W + grow) / 2),
  top: Math.round(cy - (H + grow) / 2),
  width: W + grow,
  height: H + grow,
})
// Two rows of two, a little uneven, as hands lay them: top left, top right, bottom left, bottom right.
const GRID: [number, number][] = [
  [640, 900],
  [1900, 920],
  [650, 2400],
  [1910, 2390],
]
const boxes = (centres: [number, number][], grow = 0) => centres.map(([x, y]) => card(x, y, grow))
const shift = (centres: [number, number][], dx: number, dy: number) =>
  centres.map(([x, y]) => [x + dx, y + dy] as [number, number])
// The layout turned over like a page, left to right, within its own extent.
const mirror = (centres: [number, number][]) => {
  const left = Math.min(...centres.map(([x]) => x))
  const right = Math.max(...centres.map(([x]) => x))
  return centres.map(([x, y]) => [left + right - x, y] as [number, number])
}
// The finder lists a page row by row, left to right.
const readingOrder = (centres: [number, number][]) =>
  [...centres].sort((a, b) => (Math.abs(a[1] - b[1]) > H / 2 ? a[1] - b[1] : a[0] - b[0]))
const without = <T>(list: T[], i: number) => list.filter((_, k) => k !== i)
const L_SHAPE = GRID.slice(0, 3)
const ROW: [number, number][] = [0, 1, 2, 3].map((i) => [500 + 900 * i, 800])

/** Matches as "front:back" texts, "-" for a missing side, in the order the pairing lists them. */
const pairsOf = (fronts: PlacedBox[], backs: PlacedBox[]) => {
  const { reading, matches } = pairByPlace(fronts, backs)
  return { reading, pairs: matches.map((m) => `${m.front ?? '-'}:${m.back ?? '-'}`) }
}

describe('pairing fronts and backs by their place on the glass', () => {
  it.each([
    {
      name: 'the same four cards in the same places pair as listed',
      fronts: boxes(GRID),
      backs: boxes(GRID),
      reading: 'direct',
      pairs: ['0:0', '1:1', '2:2', '3:3'],
    },
    {
      name: 'a back the finder missed leaves its front without a back, later pairs do not shift',
      fronts: boxes(GRID),
      backs: boxes(without(GRID, 1)),
      reading: 'direct',
      pairs: ['0:0', '1:-', '2:1', '3:2'],
    },
    {
      name: 'a back found in a place where no front lay is kept as a back without a front',
      fronts: boxes(GRID),
      backs: boxes([...GRID.slice(0, 2), [1280, 1650], ...GRID.slice(2)]),
      reading: 'direct',
      pairs: ['0:0', '1:1', '2:3', '3:4', '-:2'],
    },
    {
      name: 'a front the finder missed: the back of that place has no front, the others pair by place',
      fronts: boxes(without(GRID, 0)),
      backs: boxes(GRID),
      reading: 'direct',
      pairs: ['0:1', '1:2', '2:3', '-:0'],
    },
    {
      name: 'the whole layout slid on the glass while the cards were turned',
      fronts: boxes(GRID),
      backs: boxes(shift(GRID, 150, -90)),
      reading: 'direct',
      pairs: ['0:0', '1:1', '2:2', '3:3'],
    },
    {
      name: 'cards lying a little askew on the back page (larger boxes, centres moved)',
      fronts: boxes(GRID),
      backs: boxes(
        GRID.map(([x, y], i) => [x + (i % 2 ? 35 : -25), y + (i < 2 ? 20 : -30)]),
        60,
      ),
      reading: 'direct',
      pairs: ['0:0', '1:1', '2:2', '3:3'],
    },
    {
      name: 'the layout turned over like a page: the left front is the right back',
      fronts: boxes(L_SHAPE),
      backs: boxes(readingOrder(mirror(L_SHAPE))),
      reading: 'mirrored',
      // Backs in reading order: top left (front 1), top right (front 0), bottom right (front 2).
      pairs: ['0:1', '1:0', '2:2'],
    },
    {
      name: 'turned over like a page and slid, with one back missing',
      fronts: boxes([...L_SHAPE, [1280, 3500]]),
      backs: boxes(readingOrder(shift(mirror([L_SHAPE[0], L_SHAPE[2], [1280, 3500]]), 60, 40))),
      reading: 'mirrored',
      pairs: ['0:0', '1:-', '2:1', '3:2'],
    },
    {
      name: 'a row of cards with the first back missing does not pair the rest one place off',
      fronts: boxes(ROW),
      backs: boxes(ROW.slice(1)),
      reading: 'direct',
      pairs: ['0:-', '1:0', '2:1', '3:2'],
    },
    {
      name: 'a row laid down again one place further along still pairs card by card',
      fronts: boxes(ROW),
      backs: boxes(shift(ROW, 900, 0)),
      reading: 'direct',
      pairs: ['0:0', '1:1', '2:2', '3:3'],
    },
    {
      name: 'fronts only',
      fronts: boxes(GRID),
      backs: [],
      reading: 'direct',
      pairs: ['0:-', '1:-', '2:-', '3:-'],
    },
    {
      name: 'backs only',
      fronts: [],
      backs: boxes(GRID.slice(0, 2)),
      reading: 'direct',
      pairs: ['-:0', '-:1'],
    },
  ])('$name', ({ fronts, backs, reading, pairs }) => {
    expect(pairsOf(fronts, backs)).toEqual({ reading, pairs })
  })

  it('lists every card exactly once, whatever the pages hold', () => {
    let seed = 11
    const rand = () => (seed = (seed * 16807) % 2147483647) / 2147483647
    for (let round = 0; round < 60; round++) {
      const scatter = (n: number) =>
        Array.from({ length: n }, () => card(400 + rand() * 1800, 600 + rand() * 2200, Math.round(rand() * 80)))
      const fronts = scatter(Math.floor(rand() * 6))
      const backs = scatter(Math.floor(rand() * 6))
      const { matches } = pairByPlace(fronts, backs)
      const f = matches.map((m) => m.front).filter((i) => i !== null)
      const b = matches.map((m) => m.back).filter((i) => i !== null)
      expect(f.sort()).toEqual(fronts.map((_, i) => i))
      expect(b.sort()).toEqual(backs.map((_, i) => i))
      expect(matches.every((m) => m.front !== null || m.back !== null)).toBe(true)
    }
  })

  it('hands back the records themselves', () => {
    const fronts = boxes(GRID.slice(0, 2)).map((b, i) => ({ ...b, name: `front${i}.jpg` }))
    const backs = boxes([GRID[1]]).map((b) => ({ ...b, name: 'back0.jpg' }))
    const { pairs } = pairRecordsByPlace(fronts, backs)
    expect(pairs.map((p) => [p.front?.name, p.back?.name])).toEqual([
      ['front0.jpg', undefined],
      ['front1.jpg', 'back0.jpg'],
    ])
  })
})
