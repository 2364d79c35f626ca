import { describe, expect, it } from 'vitest'
import {
  clickCard,
  emptySelection,
  moveFocus,
  pruneSelection,
  selectAll,
  toggleFocused,
  type Selection,
} from './selection'

const KEYS = ['a', 'b', 'c', 'd', 'e', 'f']
const keysOf = (s: Selection) => [...s.keys].sort()

describe('selecting cards', () => {
  // Each case: clicks in order (index and modifiers), then the selected keys and the anchor.
  it.each([
    ['a click selects one card', [[2, {}]], ['c'], 2],
    [
      'a second click replaces it',
      [
        [2, {}],
        [4, {}],
      ],
      ['e'],
      4,
    ],
    [
      'Ctrl+click adds',
      [
        [1, {}],
        [3, { ctrl: true }],
      ],
      ['b', 'd'],
      3,
    ],
    [
      'Ctrl+click on a selected card removes it',
      [
        [1, {}],
        [3, { ctrl: true }],
        [1, { ctrl: true }],
      ],
      ['d'],
      1,
    ],
    [
      'Shift+click selects the range from the anchor, either way',
      [
        [4, {}],
        [1, { shift: true }],
      ],
      ['b', 'c', 'd', 'e'],
      4,
    ],
    [
      'Shift+click again makes a new range from the same anchor',
      [
        [2, {}],
        [5, { shift: true }],
        [0, { shift: true }],
      ],
      ['a', 'b', 'c'],
      2,
    ],
    [
      'Ctrl+Shift+click adds a range',
      [
        [0, {}],
        [3, { ctrl: true }],
        [5, { ctrl: true, shift: true }],
      ],
      ['a', 'd', 'e', 'f'],
      3,
    ],
    ['Shift+click without an anchor selects one', [[3, { shift: true }]], ['d'], 3],
    [
      'a click outside the list changes nothing',
      [
        [1, {}],
        [9, {}],
      ],
      ['b'],
      1,
    ],
  ] as const)('%s', (_, clicks, selected, anchor) => {
    let s = emptySelection()
    for (const [index, mods] of clicks) s = clickCard(s, [...KEYS], index, mods)
    expect(keysOf(s)).toEqual(selected)
    expect(s.anchor).toBe(anchor)
  })

  it('selects all, and Escape (the empty selection) clears', () => {
    expect(keysOf(selectAll(KEYS))).toEqual(KEYS)
    expect(selectAll([])).toEqual(emptySelection())
  })

  it('moves the keyboard focus within the list, Space toggles the focused card, Shift+arrow selects a range', () => {
    let s = moveFocus(emptySelection(), KEYS, 1)
    expect(s.focus).toBe(0)
    s = moveFocus(s, KEYS, 3)
    expect(s.focus).toBe(3)
    expect(s.keys.size).toBe(0)
    s = toggleFocused(s, KEYS)
    expect(keysOf(s)).toEqual(['d'])
    s = toggleFocused(s, KEYS)
    expect(keysOf(s)).toEqual([])
    s = toggleFocused(moveFocus(s, KEYS, -1), KEYS)
    s = moveFocus(s, KEYS, 2, true)
    expect(keysOf(s)).toEqual(['c', 'd', 'e'])
    expect(moveFocus(s, KEYS, 100).focus).toBe(5)
    expect(moveFocus(s, KEYS, -100).focus).toBe(0)
    // From no focus, up starts at the end.
    expect(moveFocus(emptySelection(), KEYS, -1).focus).toBe(5)
  })

  it('keeps only cards still listed', () => {
    const s = clickCard(clickCard(emptySelection(), KEYS, 1), KEYS, 5, { ctrl: true })
    const pruned = pruneSelection(s, ['a', 'b', 'c'])
    expect(keysOf(pruned)).toEqual(['b'])
    expect(pruned.focus).toBe(2)
    expect(pruneSelection(pruned, ['a', 'b', 'c'])).toBe(pruned)
  })
})
