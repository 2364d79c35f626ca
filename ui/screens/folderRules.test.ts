import { describe, expect, it } from 'vitest'
import { folderNameProblem, proposedFolderName, viewForPath } from './folderRules'
import { nextRows, rowWindow } from './windowedRows'

describe('proposed folder name', () => {
  it.each([
    [0, 'New Scan 1'],
    [2, 'New Scan 3'],
    [41, 'New Scan 42'],
  ])('with %i folders proposes %s', (count, name) => {
    expect(proposedFolderName(count)).toBe(name)
  })
})

describe('folder name limits', () => {
  const listed = ['Box', 'New Scan 1', 'Trades']
  it.each([
    ['Binder', undefined, null],
    ['', undefined, 'empty'],
    ['   ', undefined, 'empty'],
    ['a/b', undefined, 'not-one-component'],
    ['..\\up', undefined, 'not-one-component'],
    ['.', undefined, 'not-one-component'],
    ['..', undefined, 'not-one-component'],
    ['tempscan', undefined, 'reserved'],
    ['box', undefined, 'listed'],
    ['TRADES', undefined, 'listed'],
    // Renaming: the folder may keep its name or change its case, but not take another folder's name.
    ['Box', 'Box', null],
    ['BOX', 'Box', null],
    ['trades', 'Box', 'listed'],
    ['Box 2', 'Box', null],
  ])('%j (renaming %j) -> %j', (name, keep, problem) => {
    expect(folderNameProblem(name, listed, keep)).toBe(problem)
  })

  it('lets a folder keep its name even when another differs from it only in case', () => {
    expect(folderNameProblem('Box', ['Box', 'box'], 'Box')).toBeNull()
    expect(folderNameProblem('BOX', ['Box', 'box'], 'Box')).toBe('listed')
  })
})

describe('views by path', () => {
  it.each([
    ['/', 'home'],
    ['/help/getting-started', 'article'],
    ['/help/3', 'article'],
    ['/changelog', 'changelog'],
    ['/elsewhere', 'home'],
  ])('%s shows the %s view', (path, view) => {
    expect(viewForPath(path)).toBe(view)
  })
})

describe('rows drawn of a long list', () => {
  it.each([
    // rows, height, list top (relative to the visible part), visible height, overscan -> first, last
    [667, 200, 100, 600, 2, 0, 5],
    [667, 200, -4000, 600, 2, 18, 25],
    [667, 200, -200 * 667 + 300, 600, 2, 663, 667],
    [3, 200, 100, 600, 2, 0, 3],
    [0, 200, 0, 600, 2, 0, 0],
  ])('%i rows of %i px at %i in %i px', (count, height, top, view, overscan, first, last) => {
    const w = rowWindow(count, height, top, view, overscan)
    expect([w.first, w.last]).toEqual([first, last])
    // The padding stands in for the rows left out, so the scroll height never changes.
    expect(w.padTop + (w.last - w.first) * height + w.padBottom).toBe(count * height)
  })
})

describe('rows drawn next', () => {
  it.each([
    // drawn, needed, goal, kept at most, a quiet frame -> drawn next
    ['nothing drawn yet: what is needed', [0, 0], [0, 9], [0, 9], [0, 14], false, [0, 9]],
    ['a jump past what is drawn: only what is needed', [0, 9], [20, 29], [20, 34], [15, 34], false, [20, 29]],
    ['a scroll: what is needed added, nothing dropped yet', [0, 12], [5, 17], [5, 22], [0, 22], false, [0, 17]],
    ['a quiet frame: a row dropped behind and one built ahead', [0, 17], [5, 17], [5, 22], [0, 22], true, [1, 18]],
    ['upwards: what is needed added, then a row each way', [10, 30], [8, 20], [3, 20], [3, 25], true, [7, 24]],
    ['the goal reached: nothing changes', [5, 22], [5, 17], [5, 22], [0, 22], true, [5, 22]],
    ['a long unbroken scroll: no more than kept', [0, 30], [25, 35], [25, 40], [20, 40], false, [20, 35]],
  ])('%s', (_, drawn, need, goal, keep, step, next) => {
    const span = ([first, last]: number[]) => ({ first, last })
    expect(nextRows(span(drawn), span(need), span(goal), span(keep), step)).toEqual(span(next))
  })
})
