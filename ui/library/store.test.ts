import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useMainStore, withFolderName } from './store'
import type { CardRecord } from '../state/types'

const side = (path: string) => ({
  name: path.split(/[\\/]/).pop()!,
  path,
  image: '',
  modified: '',
  size: '1.0',
  rotated: 0,
})

beforeEach(() => setActivePinia(createPinia()))

describe('MainStore', () => {
  it.each([
    ['', ['New Scan 2', 'Box', 'NewScan', 'new-scan']],
    ['nEw  sCAN', ['New Scan 2', 'NewScan']],
    ['   ', ['New Scan 2', 'Box', 'NewScan', 'new-scan']],
    ['BOX', ['Box']],
    ['zzz', []],
  ])('search %j shows %j', (search, names) => {
    const store = useMainStore()
    for (const name of ['New Scan 2', 'Box', 'NewScan', 'new-scan'])
      store.addFolder(name, 't', '2024-01-01 00:00:00', [])
    store.searchFolders = search
    expect(store.filteredFolders.map((f) => f.name)).toEqual(names)
  })

  it('adds a folder only with all four values, duplicates allowed', () => {
    const store = useMainStore()
    store.addFolder('A', 'a day ago', '2024-01-01 00:00:00', [])
    store.addFolder('A', 'a day ago', '2024-01-01 00:00:00', [])
    store.addFolder('B', 'a day ago', undefined, [])
    store.addFolder('C', 'a day ago', '2024-01-01 00:00:00')
    expect(store.folders.map((f) => f.name)).toEqual(['A', 'A'])
  })

  it('renames every folder of that name ignoring case, with the paths of its sides', () => {
    const store = useMainStore()
    const cards: CardRecord[] = [
      {
        front: side('/home/u/Documents/Kartello/Box/KRT-00000001-front.jpg'),
        back: side('/home/u/Documents/Kartello/Box/KRT-00000001-back.jpg'),
      },
      { back: side('C:\\Users\\u\\Documents\\Kartello\\Box\\KRT-00000002-back.jpg') },
    ]
    store.addFolder('Box', 't', 'm', cards)
    store.addFolder('Other', 't', 'm', [{ front: side('/home/u/Documents/Kartello/Other/Box.jpg') }])
    store.renameFolder('box', 'Box 2')
    expect(store.folders.map((f) => f.name)).toEqual(['Box 2', 'Other'])
    expect(store.folders[0].cards.flatMap((c) => [c.front?.path, c.back?.path]).filter(Boolean)).toEqual([
      '/home/u/Documents/Kartello/Box 2/KRT-00000001-front.jpg',
      '/home/u/Documents/Kartello/Box 2/KRT-00000001-back.jpg',
      'C:\\Users\\u\\Documents\\Kartello\\Box 2\\KRT-00000002-back.jpg',
    ])
    expect(store.folders[1].cards[0].front!.path).toBe('/home/u/Documents/Kartello/Other/Box.jpg')
  })

  it('replaces the folder component even when the folder name also appears elsewhere in the path', () => {
    expect(withFolderName('/home/Box/Documents/Kartello/Box/Box-front.jpg', 'Crate')).toBe(
      '/home/Box/Documents/Kartello/Crate/Box-front.jpg',
    )
  })

  it.each([
    ['box', ['Other']],
    ['', ['Box', 'Other', 'BOX']],
    ['none', ['Box', 'Other', 'BOX']],
  ])('removing %j leaves %j', (name, left) => {
    const store = useMainStore()
    for (const n of ['Box', 'Other', 'BOX']) store.addFolder(n, 't', 'm', [])
    store.removeFolder(name)
    expect(store.folders.map((f) => f.name)).toEqual(left)
  })

  it('sorts newest first and keeps the order of equal times', () => {
    const store = useMainStore()
    store.addFolder('old', 't', '2023-12-31 23:59:59', [])
    store.addFolder('tie1', 't', '2024-02-01 10:00:00', [])
    store.addFolder('new', 't', '2024-02-01 10:00:01', [])
    store.addFolder('tie2', 't', '2024-02-01 10:00:00', [])
    store.sortFolder()
    expect(store.folders.map((f) => f.name)).toEqual(['new', 'tie1', 'tie2', 'old'])
  })

  it('refreshFolder changes the folder selected in the filtered list and renews every age', () => {
    vi.useFakeTimers({ now: new Date(2024, 5, 15, 12, 0, 0) })
    try {
      const store = useMainStore()
      store.addFolder('Box', 'stale', '2024-06-15 11:00:00', [])
      store.addFolder('New Scan', 'stale', '2024-06-12 12:00:00', [])
      store.searchFolders = 'scan'
      store.selectedFolderIdx = 0
      store.refreshFolder('2024-06-15 11:59:58')
      expect(store.folders.map((f) => [f.name, f.modified, f.time])).toEqual([
        ['Box', '2024-06-15 11:00:00', 'an hour ago'],
        ['New Scan', '2024-06-15 11:59:58', 'a few seconds ago'],
      ])
    } finally {
      vi.useRealTimers()
    }
  })
})
