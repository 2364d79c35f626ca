import { describe, expect, it } from 'vitest'
import {
  completeEnabledAfterScan,
  feederControls,
  feederPrefix,
  flatbedControls,
  nextTurn,
  pairFlatbed,
  type ScanPair,
} from './scanRules'

const card = (name: string, left = 10) => ({ name, left, top: 20, width: 300, height: 420 })
const names = (pairs: ScanPair[]) => pairs.map((p) => [p.front?.name ?? null, p.back?.name ?? null])

describe('pairFlatbed', () => {
  it.each([
    {
      what: 'three fronts, three backs',
      fronts: ['front0.jpg', 'front1.jpg', 'front2.jpg'],
      backs: ['back0.jpg', 'back1.jpg', 'back2.jpg'],
      want: [
        ['front0.jpg', 'back0.jpg'],
        ['front1.jpg', 'back1.jpg'],
        ['front2.jpg', 'back2.jpg'],
      ],
    },
    {
      what: 'a back page with one card fewer',
      fronts: ['front0.jpg', 'front1.jpg', 'front2.jpg'],
      backs: ['back0.jpg', 'back1.jpg'],
      want: [
        ['front0.jpg', 'back0.jpg'],
        ['front1.jpg', 'back1.jpg'],
        ['front2.jpg', null],
      ],
    },
    {
      what: 'backs pair by their place on the page, not by their number; a back in no front place is kept',
      fronts: [
        ['front0.jpg', 10],
        ['front1.jpg', 1000],
      ],
      backs: [
        ['back0.jpg', 1000],
        ['back1.jpg', 3500],
      ],
      want: [
        ['front0.jpg', null],
        ['front1.jpg', 'back0.jpg'],
        [null, 'back1.jpg'],
      ],
    },
    {
      what: 'no fronts: back-only pairs',
      fronts: [],
      backs: ['back0.jpg', 'back1.jpg'],
      want: [
        [null, 'back0.jpg'],
        [null, 'back1.jpg'],
      ],
    },
    { what: 'nothing', fronts: [], backs: [], want: [] },
  ] as { what: string; fronts: (string | [string, number])[]; backs: (string | [string, number])[]; want: unknown }[])(
    '$what',
    ({ fronts, backs, want }) => {
      const placed = (c: string | [string, number]) => (typeof c === 'string' ? card(c) : card(...c))
      const pairs = pairFlatbed(fronts.map(placed), backs.map(placed), [], '/lib/tempscan')
      expect(names(pairs)).toEqual(want)
    },
  )

  it('gives each side its scratch path, its box, and no picture yet', () => {
    const [pair] = pairFlatbed([card('front0.jpg', 77)], [card('back0.jpg', 5)], [], '/lib/tempscan')
    expect(pair.front).toEqual({
      name: 'front0.jpg',
      path: '/lib/tempscan/front0.jpg',
      image: '',
      size: '',
      rotated: 0,
      left: 77,
      top: 20,
      width: 300,
      height: 420,
    })
    expect(pair.back?.path).toBe('/lib/tempscan/back0.jpg')
    expect(pair.back?.left).toBe(5)
  })

  it('keeps the turns of same-named cards across a rescan, and only those', () => {
    const side = (name: string, rotated: number) => ({ name, path: '', image: 'x', size: '1.0', rotated })
    const previous: ScanPair[] = [
      { front: side('front0.jpg', 90), back: side('back0.jpg', 180) },
      { front: side('front2.jpg', 270) },
    ]
    const pairs = pairFlatbed(
      ['front0.jpg', 'front1.jpg'].map((n) => card(n)),
      ['back0.jpg', 'back1.jpg'].map((n) => card(n)),
      previous,
      '/s',
    )
    expect(pairs.map((p) => [p.front?.rotated, p.back?.rotated])).toEqual([
      [90, 180],
      [0, 0],
    ])
    expect(pairs[0].front?.image).toBe('')

    const backOnly = pairFlatbed([], [card('back0.jpg')], previous, '/s')
    expect(backOnly[0].back?.rotated).toBe(180)
  })
})

describe('completeEnabledAfterScan', () => {
  const f = { front: { name: 'f', path: '', image: '', size: '', rotated: 0 } }
  const b = { back: { name: 'b', path: '', image: '', size: '', rotated: 0 } }
  const fb = { ...f, ...b }
  it.each([
    { results: [], frontOnly: false, want: false },
    { results: [f], frontOnly: false, want: false },
    { results: [b], frontOnly: false, want: false },
    { results: [f, b], frontOnly: false, want: true },
    { results: [fb, f], frontOnly: false, want: true },
    { results: [], frontOnly: true, want: false },
    { results: [b], frontOnly: true, want: false },
    { results: [f], frontOnly: true, want: true },
  ])('$results.length pairs, front only $frontOnly -> $want', ({ results, frontOnly, want }) => {
    expect(completeEnabledAfterScan(results, frontOnly)).toBe(want)
  })
})

describe('flatbedControls', () => {
  it.each([
    { fronts: false, backs: false, frontOnly: false, side: 'front', want: ['scan'] },
    { fronts: false, backs: false, frontOnly: true, side: 'back', want: ['scan'] },
    { fronts: true, backs: false, frontOnly: false, side: 'front', want: ['rescanFronts', 'complete'] },
    { fronts: true, backs: true, frontOnly: false, side: 'front', want: ['keepScanning', 'rescanFronts', 'complete'] },
    { fronts: true, backs: false, frontOnly: true, side: 'front', want: ['keepScanning', 'rescanImages', 'complete'] },
    { fronts: true, backs: false, frontOnly: false, side: 'back', want: ['scanBacks', 'complete'] },
    { fronts: true, backs: false, frontOnly: true, side: 'back', want: ['keepScanning', 'scanBacks', 'complete'] },
    { fronts: true, backs: true, frontOnly: false, side: 'back', want: ['keepScanning', 'rescanBacks', 'complete'] },
  ] as const)('fronts $fronts, backs $backs, front only $frontOnly, $side side', (c) => {
    const controls = flatbedControls({
      frontsScanned: c.fronts,
      backsScanned: c.backs,
      frontOnly: c.frontOnly,
      currentSide: c.side,
    })
    expect(controls).toEqual(c.want)
  })
})

describe('feederControls', () => {
  it.each([
    { running: true, result: false, shown: false, want: ['pause'] },
    { running: true, result: true, shown: true, want: ['pause', 'complete'] },
    { running: false, result: true, shown: true, want: ['continue', 'complete'] },
    { running: false, result: false, shown: false, want: ['start'] },
    { running: false, result: false, shown: true, want: ['start', 'complete'] },
  ])('running $running, has result $result, complete shown $shown', (c) => {
    expect(feederControls({ feederRunning: c.running, hasResult: c.result, completeShown: c.shown })).toEqual(c.want)
  })
})

describe('names', () => {
  it.each([
    ['scan_3.jpg', 'crop_3'],
    ['scan_12.jpg', 'crop_12'],
    ['scan_scan_1.jpg.jpg', 'crop_scan_1.jpg'],
  ])('page %s gives the prefix %s', (page, prefix) => {
    expect(feederPrefix(page)).toBe(prefix)
  })

  it('turns a quarter clockwise, wrapping at a full turn', () => {
    expect([0, 90, 180, 270].map(nextTurn)).toEqual([90, 180, 270, 0])
  })
})
