// Which cards of the folder view are selected, as file managers do it: a click selects one card, Ctrl+click adds
// or removes one, Shift+click selects the range from the anchor; the keyboard moves a focus and Space toggles it.
// Cards are named by keys (the path of a side), so a selection survives the list changing around it.

export interface Selection {
  /** Keys of the selected cards. */
  keys: Set<string>
  /** Where a Shift range starts: the last card clicked or toggled. */
  anchor: number
  /** The card the keyboard is on; -1 before any. */
  focus: number
}

export const emptySelection = (): Selection => ({ keys: new Set(), anchor: -1, focus: -1 })

export interface Modifiers {
  ctrl?: boolean
  shift?: boolean
}

/** The selection after a click on card `index` of `keys` (the folder's cards in view order). */
export function clickCard(selection: Selection, keys: string[], index: number, mods: Modifiers = {}): Selection {
  const key = keys[index]
  if (key === undefined) return selection
  if (mods.shift && selection.anchor >= 0) {
    const [from, to] = [Math.min(selection.anchor, index), Math.max(selection.anchor, index)]
    const range = keys.slice(from, to + 1)
    // Ctrl+Shift adds the range to what was selected; Shift alone makes it the selection.
    const next = mods.ctrl ? new Set(selection.keys) : new Set<string>()
    for (const k of range) next.add(k)
    return { keys: next, anchor: selection.anchor, focus: index }
  }
  if (mods.ctrl) {
    const next = new Set(selection.keys)
    if (next.has(key)) next.delete(key)
    else next.add(key)
    return { keys: next, anchor: index, focus: index }
  }
  return { keys: new Set([key]), anchor: index, focus: index }
}

export function selectAll(keys: string[]): Selection {
  return { keys: new Set(keys), anchor: keys.length > 0 ? 0 : -1, focus: keys.length > 0 ? 0 : -1 }
}

/**
 * Moves the keyboard focus by `delta` cards (a row is `columns` cards), clamped to the list. With Shift the
 * range from the anchor to the new focus is selected; otherwise the selection stays and only the focus moves.
 */
export function moveFocus(selection: Selection, keys: string[], delta: number, shift = false): Selection {
  if (keys.length === 0) return selection
  const from = selection.focus < 0 ? (delta > 0 ? -1 : keys.length) : selection.focus
  const focus = Math.max(0, Math.min(keys.length - 1, from + delta))
  if (shift) {
    const anchor = selection.anchor >= 0 ? selection.anchor : focus
    const next = clickCard({ ...selection, anchor }, keys, focus, { shift: true })
    return { ...next, anchor }
  }
  return { ...selection, focus }
}

/** Space: the focused card joins or leaves the selection. */
export function toggleFocused(selection: Selection, keys: string[]): Selection {
  if (selection.focus < 0) return selection
  return clickCard(selection, keys, selection.focus, { ctrl: true })
}

/** Keeps only keys still listed, and the focus within the list. */
export function pruneSelection(selection: Selection, keys: string[]): Selection {
  const listed = new Set(keys)
  const kept = [...selection.keys].filter((k) => listed.has(k))
  if (kept.length === selection.keys.size && selection.focus < keys.length && selection.anchor < keys.length)
    return selection
  return {
    keys: new Set(kept),
    anchor: Math.min(selection.anchor, keys.length - 1),
    focus: Math.min(selection.focus, keys.length - 1),
  }
}
