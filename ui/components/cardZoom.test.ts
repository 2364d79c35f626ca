import { describe, expect, it } from 'vitest'
import { MAX_ZOOM, pictureBox, stepZoom } from './cardZoom'

describe('large card zoom', () => {
  it('steps a quarter in and out, snapping to the fit and stopping at the most', () => {
    expect(stepZoom(1, 1)).toBe(1.25)
    expect(stepZoom(1.25, -1)).toBe(1)
    expect(stepZoom(1, -1)).toBe(1)
    let zoom = 1
    for (let i = 0; i < 20; i++) zoom = stepZoom(zoom, 1)
    expect(zoom).toBe(MAX_ZOOM)
  })

  it.each([
    // pane, picture, turn, zoom -> img size, laid-out box
    [
      { width: 400, height: 600 },
      { width: 630, height: 880 },
      0,
      1,
      { width: 400, height: 558.7, boxWidth: 400, boxHeight: 558.7 },
    ],
    [
      { width: 400, height: 600 },
      { width: 630, height: 880 },
      0,
      2,
      { width: 800, height: 1117.5, boxWidth: 800, boxHeight: 1117.5 },
    ],
    // A quarter turn lays the card out landscape: the box is wide, the picture keeps its portrait size turned.
    [
      { width: 400, height: 600 },
      { width: 630, height: 880 },
      90,
      1,
      { width: 286.4, height: 400, boxWidth: 400, boxHeight: 286.4 },
    ],
  ])('fits %j around %j turned %i at %i', (pane, natural, turn, zoom, expected) => {
    const got = pictureBox(pane, natural, turn, zoom)
    for (const key of Object.keys(expected) as (keyof typeof expected)[]) expect(got[key]).toBeCloseTo(expected[key], 0)
  })
})
