import { describe, expect, it } from 'vitest'
import {
  contains,
  cornersOf,
  MIN_SIDE,
  outlineBetween,
  outlineOf,
  outlineOfRecord,
  portraitCorners,
  recordOf,
  resizedByCorner,
  turnedBy,
  turnedToward,
  type Outline,
} from './outline'

const card: Outline = { cx: 500, cy: 700, width: 744, height: 1039, angle: 0 }
const close = (a: number, b: number) => expect(a).toBeCloseTo(b, 6)

describe('outline geometry', () => {
  it.each([0, -4.93, 7.5, 45, 90, -135, 180])('corners and outline agree at %s°', (angle) => {
    const o = { ...card, angle }
    const corners = cornersOf(o)
    const back = outlineOf(corners)
    close(back.cx, o.cx)
    close(back.cy, o.cy)
    close(back.width, o.width)
    close(back.height, o.height)
    close(back.angle, angle)
    // Clockwise on the page (y down): every turn between following sides is to the right.
    for (let i = 0; i < 4; i++) {
      const [a, b, c] = [corners[i], corners[(i + 1) % 4], corners[(i + 2) % 4]]
      expect((b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0])).toBeGreaterThan(0)
    }
  })

  it('reads the sample 6 of hearts the way its ground truth lays it', () => {
    const o = outlineOf([
      [168.6, 116.98],
      [909.85, 180.92],
      [820.56, 1216.08],
      [79.31, 1152.14],
    ])
    expect(o.angle).toBeCloseTo(4.93, 1)
    expect(o.width).toBeCloseTo(744, 0)
    expect(o.height).toBeCloseTo(1039, 0)
  })

  it('a landscape box reads as the portrait card it is written as: its left edge on top', () => {
    // A standard finder's box of an upright card, found turned a quarter: 1039 wide, 744 high.
    const landscape = cornersOf({ cx: 1443, cy: 684, width: 1039, height: 744, angle: 90 })
    const portrait = portraitCorners(landscape)
    expect(portrait).toEqual([landscape[3], landscape[0], landscape[1], landscape[2]])
    const o = outlineOf(portrait)
    close(o.width, 744)
    close(o.height, 1039)
    close(o.angle, 0)
    // A portrait box stays as it is.
    expect(portraitCorners(portrait)).toBe(portrait)
  })

  it('a finder record and the record of its upright outline are the same', () => {
    const record = { name: 'front0.jpg', left: -3, top: 12, width: 600, height: 840 }
    expect(recordOf('front0.jpg', outlineOfRecord(record))).toEqual(record)
  })

  it('a record measures the box as it lies on the page, also when it lies turned a quarter', () => {
    const standing = { cx: 1000, cy: 800, width: 648, height: 948, angle: -90 }
    expect(recordOf('front0.jpg', standing)).toEqual({
      name: 'front0.jpg',
      left: 476,
      top: 426,
      width: 948,
      height: 648,
    })
    expect(recordOf('front0.jpg', { ...standing, angle: 4 })).toMatchObject({ width: 648, height: 948 })
  })

  it('turning by tenths adds up exactly and stays within a half turn either way', () => {
    let o = card
    for (let i = 0; i < 10; i++) o = turnedBy(o, 0.1)
    expect(o.angle).toBe(1)
    expect(turnedBy({ ...card, angle: 179.5 }, 1).angle).toBe(-179.5)
  })

  it.each([0, 1, 2, 3])('dragging corner %i keeps the opposite corner in place, on a turned box', (corner) => {
    const o = { ...card, angle: 12 }
    const before = cornersOf(o)
    const target = { x: before[corner][0] + 30, y: before[corner][1] - 20 }
    const after = cornersOf(resizedByCorner(o, corner, target))
    const opposite = (corner + 2) % 4
    close(after[opposite][0], before[opposite][0])
    close(after[opposite][1], before[opposite][1])
    close(after[corner][0], target.x)
    close(after[corner][1], target.y)
  })

  it('a corner dragged over its opposite stops at the smallest card', () => {
    const o = resizedByCorner(card, 2, { x: 0, y: 0 })
    expect(o.width).toBe(MIN_SIDE)
    expect(o.height).toBe(MIN_SIDE)
  })

  it('the turning handle turns the top toward the pointer', () => {
    expect(turnedToward(card, { x: card.cx, y: 0 }).angle).toBe(0)
    expect(turnedToward(card, { x: card.cx + 1000, y: card.cy }).angle).toBe(90)
    expect(turnedToward(card, { x: card.cx + 100, y: card.cy - 1000 }).angle).toBeCloseTo(5.7, 1)
  })

  it('a drawn box spans its drag in any direction; inside means inside the turned box', () => {
    expect(outlineBetween({ x: 300, y: 400 }, { x: 100, y: 100 })).toEqual({
      cx: 200,
      cy: 250,
      width: 200,
      height: 300,
      angle: 0,
    })
    const turned = { ...card, angle: 30 }
    expect(contains(turned, { x: card.cx, y: card.cy })).toBe(true)
    const [tl] = cornersOf(turned)
    expect(contains(turned, { x: tl[0] - 5, y: tl[1] - 5 })).toBe(false)
  })
})
