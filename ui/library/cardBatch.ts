// Work on many cards at once: to the Trash (or, where a file system has none, deleted for good) with undo, and
// moves between folders that never replace a file. Each is one host call for the whole selection.
import { host, type CardFileInfo, type FileFailure } from '../host'
import { cardFileName, extensionOf } from './cardFiles'
import { libraryPath, listedCards } from './library'
import { cardCountOf, useMainStore } from './store'
import type { CardRecord, CardSideRecord, FolderRecord } from '../state/types'

export const sidesOf = (card: CardRecord): CardSideRecord[] =>
  [card.front, card.back].filter((side): side is CardSideRecord => side !== undefined)

// Folders our own bulk work is changing: their live re-reads wait until it ends, then run once. A re-read in the
// middle would show a half-done state and make every card's record anew.
const busy = new Map<string, number>()
const rereadAfter = new Set<string>()

async function whileBusy<T>(names: string[], work: () => Promise<T>): Promise<T> {
  for (const name of names) busy.set(name, (busy.get(name) ?? 0) + 1)
  try {
    return await work()
  } finally {
    for (const name of names) {
      const left = (busy.get(name) ?? 1) - 1
      if (left > 0) {
        busy.set(name, left)
        continue
      }
      busy.delete(name)
      if (rereadAfter.delete(name))
        reloadFolder(name).catch((error: unknown) => console.error('re-reading', name, 'failed:', error))
    }
  }
}

/** Whether the cards' files can go to the Trash; false: deleting them would be for good. */
export async function canTrashCards(cards: CardRecord[]): Promise<boolean> {
  const paths = cards.flatMap(sidesOf).map((side) => side.path)
  return paths.length === 0 || host().fs.canTrash(paths)
}

/** Takes the sides whose files are gone out of the folder's cards; a card without sides left goes. */
function dropSides(folder: FolderRecord, gone: Set<string>): void {
  if (gone.size === 0) return
  const kept: CardRecord[] = []
  for (const card of folder.cards) {
    if (card.front && gone.has(card.front.path)) delete card.front
    if (card.back && gone.has(card.back.path)) delete card.back
    if (card.front || card.back) kept.push(card)
  }
  folder.cards = kept
}

export interface DeleteOutcome {
  /** How many of the cards are gone whole. */
  deleted: number
  /** The undo of a move to the Trash; null when deleted for good or nothing moved. */
  batch: number | null
  failed: FileFailure[]
}

/**
 * Deletes the cards of a folder: to the Trash, or with `forGood` removed (only where no Trash is possible).
 * What could not be deleted stays listed.
 */
export function deleteCards(folder: FolderRecord, cards: CardRecord[], forGood: boolean): Promise<DeleteOutcome> {
  return whileBusy([folder.name], () => deleteCardsNow(folder, cards, forGood))
}

async function deleteCardsNow(folder: FolderRecord, cards: CardRecord[], forGood: boolean): Promise<DeleteOutcome> {
  const paths = cards.flatMap(sidesOf).map((side) => side.path)
  let gone: Set<string>
  let batch: number | null = null
  let failed: FileFailure[]
  if (forGood) {
    ;({ failed } = await host().fs.removeFiles(paths))
    const failedPaths = new Set(failed.map((f) => f.path))
    gone = new Set(paths.filter((p) => !failedPaths.has(p)))
  } else {
    const answer = await host().fs.trash(paths)
    ;({ batch, failed } = answer)
    gone = new Set(answer.trashed)
  }
  const deleted = cards.filter((card) => sidesOf(card).every((side) => gone.has(side.path))).length
  dropSides(folder, gone)
  return { deleted, batch, failed }
}

/** Puts a move to the Trash back; the folders involved are read again from disk. */
export async function undoTrash(
  batch: number,
  folderNames: string[],
): Promise<{ restored: number; failed: FileFailure[] }> {
  return whileBusy(folderNames, () => undoTrashNow(batch))
}

async function undoTrashNow(batch: number): Promise<{ restored: number; failed: FileFailure[] }> {
  const answer = await host().fs.untrash(batch)
  const root = await libraryPath()
  const folders = new Set<string>()
  for (const path of answer.restored) {
    const rest = path.startsWith(root + '/') ? path.slice(root.length + 1) : ''
    const name = rest.split('/')[0]
    if (name) folders.add(name)
  }
  await Promise.all([...folders].map((name) => reloadFolder(name, undefined, true)))
  return { restored: answer.restored.length, failed: answer.failed }
}

/** Moves a whole folder to the Trash; answers the undo. */
export async function trashFolder(name: string): Promise<number | null> {
  const answer = await host().fs.trash([await libraryPath(name)])
  if (answer.failed.length > 0) throw answer.failed[0].error
  return answer.batch
}

/** The card number after the highest in use, taken from the library's one counter. */
export function takeCardNumber(): number {
  const store = useMainStore()
  const number = store.fileIdx
  store.fileIdx = number + 1
  return number
}

/** A side's name under card number `number`: the application's own name, keeping the file's extension. */
function renumbered(side: CardSideRecord, number: number, which: 'front' | 'back'): string {
  const name = cardFileName(number, which)
  const ext = extensionOf(side.name)
  return ext === 'jpg' || ext === '' ? name : name.replace(/\.jpg$/, `.${ext}`)
}

export interface MoveOutcome {
  moved: number
  /** Cards that took a new number because their names were taken in the destination. */
  renumbered: number
  failed: string[]
}

/** The most new numbers one card may try before it is given up (each taken one is skipped for good). */
const MAX_TRIES = 50

/**
 * Moves cards from one folder into another. A card keeps its names unless one is taken there: then it takes the
 * next free card number, as committing does, and nothing is ever replaced.
 */
export function moveCards(from: FolderRecord, cards: CardRecord[], to: FolderRecord): Promise<MoveOutcome> {
  return whileBusy([from.name, to.name], () => moveCardsNow(from, cards, to))
}

async function moveCardsNow(from: FolderRecord, cards: CardRecord[], to: FolderRecord): Promise<MoveOutcome> {
  const target = await libraryPath(to.name)
  const outcome: MoveOutcome = { moved: 0, renumbered: 0, failed: [] }
  let pending = cards.map((card) => ({ card, number: null as number | null, tries: 0 }))
  const done: { card: CardRecord; names: Map<CardSideRecord, string> }[] = []
  while (pending.length > 0) {
    const plans = pending.map((item) => {
      const names = new Map<CardSideRecord, string>()
      for (const which of ['front', 'back'] as const) {
        const side = item.card[which]
        if (side) names.set(side, item.number === null ? side.name : renumbered(side, item.number, which))
      }
      return { item, names }
    })
    const answers = await host().fs.moveCards(
      plans.map(({ names }) => [...names].map(([side, name]) => ({ from: side.path, to: `${target}/${name}` }))),
    )
    const next: typeof pending = []
    answers.forEach((answer, i) => {
      const { item, names } = plans[i]
      if (answer.status === 'moved') {
        done.push({ card: item.card, names })
        if (item.number !== null) outcome.renumbered++
      } else if (answer.status === 'taken' && item.tries < MAX_TRIES) {
        next.push({ card: item.card, number: takeCardNumber(), tries: item.tries + 1 })
      } else {
        const why = answer.status === 'failed' ? answer.error : 'no free card number found'
        outcome.failed.push(why)
      }
    })
    pending = next
  }

  // The store follows: moved cards leave the source and join the destination under their new paths.
  const moved = new Set(done.map((d) => d.card))
  from.cards = from.cards.filter((c) => !moved.has(c))
  const arrived: CardRecord[] = done.map(({ card, names }) => {
    const copy: CardRecord = {}
    for (const which of ['front', 'back'] as const) {
      const side = card[which]
      if (!side) continue
      const name = names.get(side)!
      copy[which] = { ...side, name, path: `${target}/${name}`, image: host().convertFileSrc(`${target}/${name}`) }
    }
    return copy
  })
  if (to.unreadCards !== undefined) to.unreadCards += arrived.length
  else to.cards = [...to.cards, ...arrived]
  outcome.moved = done.length
  return outcome
}

/**
 * Reads one folder's files again and brings its cards in line: sides of files still there keep their records
 * (and their turns), new files are added, files gone are dropped. A folder not read yet only has its count renewed.
 */
export async function reloadFolder(name: string, files?: CardFileInfo[], ours = false): Promise<void> {
  if (!ours && busy.has(name)) {
    rereadAfter.add(name)
    return
  }
  const store = useMainStore()
  const folder = store.folders.find((f) => f.name === name)
  if (!folder) return
  const path = await libraryPath(name)
  // The counter is not moved: committing and moving skip a number whose names are taken when they reach it.
  const listed = listedCards(path, files ?? (await host().fs.listCardFiles(path)), store.fileIdx)
  if (folder.unreadCards !== undefined) {
    folder.unreadCards = listed.cards.length
    return
  }
  const known = new Map<string, CardSideRecord>()
  for (const c of folder.cards) for (const side of sidesOf(c)) known.set(side.path, side)
  const same = (side?: CardSideRecord) => {
    if (!side) return undefined
    // A side still there keeps its record, with the picture first loaded and its turn: its file changing (a turn
    // made here, or another program writing it) does not make it anew, as a refresh of the folder does not.
    return known.get(side.path) ?? side
  }
  const next = listed.cards.map((c) => {
    const record: CardRecord = {}
    const front = same(c.front)
    const back = same(c.back)
    if (front) record.front = front
    if (back) record.back = back
    return record
  })
  const unchanged =
    next.length === folder.cards.length &&
    next.every((c, i) => c.front === folder.cards[i].front && c.back === folder.cards[i].back)
  if (!unchanged) folder.cards = next
}

/** The number of card files a folder holds, also before its cards have been read (then counted as cards). */
export function fileCountOf(folder: FolderRecord): number | null {
  if (folder.unreadCards !== undefined) return null
  return folder.cards.reduce((n, c) => n + sidesOf(c).length, 0)
}

export { cardCountOf }
