// Committing cards into a folder (the scan dialog's " Complete Scanning ", and finishing a commit cut short): the
// pairs are committed one card after another, in result order. The host names each
// card's sides under the next free card number, whole or not at all, without ever replacing a file; a chosen turn
// is then applied once, to the committed copy. The first card that cannot be committed stops the batch: the cards
// before it are in the folder, it and the rest stay in the scratch folder (and in the dialog) for another try.
// A note in the scratch folder lists the cards still to commit, so that a commit cut short by a crash is offered
// again at the next start instead of being emptied away.
import { errorText } from '../host'
import type { CardRecord, CardSideRecord, FolderRecord } from '../state/types'
import { CARD_NUMBER_MAX } from './cardFiles'

/** One side waiting in the scratch folder, as the scan dialog holds it. */
export interface CommitSide {
  name: string
  path: string
  /** Shown for the committed card until the folder is read again. */
  image: string
  size: string
  /** Degrees clockwise, applied to the committed copy. */
  rotated: number
}

export interface CommitPair {
  front?: CommitSide
  back?: CommitSide
}

export interface CommitStore {
  fileIdx: number
  selectedFolderIdx: number
  refreshFolder(modified: string): void
  sortFolder(): void
}

/** A side as the commit note keeps it: where its file waits and how it is to be turned. */
export interface PendingSide {
  name: string
  path: string
  rotated: number
}

/** The commit note: the cards of a commit not yet in their folder. */
export interface PendingCommit {
  folder: string
  folderPath: string
  frontOnly: boolean
  pairs: { front?: PendingSide; back?: PendingSide }[]
}

export interface CommitServices {
  /** Commits one card under the first free number from `number` on; rejects with nothing of it left behind. */
  commitCard(
    folder: string,
    number: number,
    sides: { side: 'front' | 'back'; from: string }[],
  ): Promise<{ number: number; names: string[] }>
  rotateImage(path: string, degrees: number): Promise<void>
  getFileInfo(path: string): Promise<{ modified: string }>
  /** Writes the commit note whole, or removes it (null). */
  writePendingCommit(pending: PendingCommit | null): Promise<void>
}

export interface CommitOutcome {
  /** Cards now in the folder. */
  committed: number
  /** Why the batch stopped, or null when every pair was committed. */
  failure: string | null
  /** The pairs not committed, in result order. */
  remaining: CommitPair[]
}

const pendingSide = (side?: CommitSide): PendingSide | undefined =>
  side && { name: side.name, path: side.path, rotated: side.rotated }

export function pendingCommitOf(
  target: { folder: FolderRecord; folderPath: string },
  pairs: CommitPair[],
  frontOnly: boolean,
): PendingCommit {
  return {
    folder: target.folder.name,
    folderPath: target.folderPath,
    frontOnly,
    pairs: pairs.map((pair) => ({ front: pendingSide(pair.front), back: pendingSide(pair.back) })),
  }
}

/** Turns a committed side as chosen; a turn that fails leaves the copy as scanned, and its record says so. */
async function turnCommitted(services: CommitServices, path: string, degrees: number): Promise<number> {
  if (degrees <= 0) return 0
  try {
    await services.rotateImage(path, degrees)
    return degrees
  } catch (error) {
    console.error(`turning ${path} failed:`, errorText(error))
    return 0
  }
}

/**
 * Commits the pairs into `folder` (at `folderPath`) one card at a time, in result order, appending each card's
 * record as soon as it is in the folder. With `frontOnly`, a back is committed but not recorded.
 */
export async function commitPairs(
  store: CommitStore,
  services: CommitServices,
  target: { folder: FolderRecord; folderPath: string },
  pairs: CommitPair[],
  frontOnly: boolean,
  modified: string,
): Promise<CommitOutcome> {
  const { folder, folderPath } = target
  let committed = 0
  const stop = (failure: string, at: number): CommitOutcome => {
    console.error(`the commit stopped after ${committed} of ${pairs.length} cards: ${failure}`)
    return { committed, failure, remaining: pairs.slice(at) }
  }
  try {
    await services.writePendingCommit(pendingCommitOf(target, pairs, frontOnly))
  } catch (error) {
    // Without the note a crash would leave the cards to the next start's emptying: nothing is committed.
    return stop(`the commit could not be prepared: ${errorText(error)}`, 0)
  }
  for (let i = 0; i < pairs.length; i++) {
    const pair = pairs[i]
    const present = (['front', 'back'] as const).filter((side) => pair[side])
    if (present.length === 0) continue
    if (store.fileIdx > CARD_NUMBER_MAX) return stop('no card number is left', i)
    let card: { number: number; names: string[] }
    try {
      card = await services.commitCard(
        folderPath,
        store.fileIdx,
        present.map((side) => ({ side, from: pair[side]!.path })),
      )
    } catch (error) {
      return stop(errorText(error), i)
    }
    store.fileIdx = card.number + 1
    committed++
    const record: CardRecord = {}
    for (const [k, side] of present.entries()) {
      const scanned = pair[side]!
      const name = card.names[k]
      const path = `${folderPath}/${name}`
      const rotated = await turnCommitted(services, path, scanned.rotated)
      const sideRecord: CardSideRecord = { name, path, image: scanned.image, size: scanned.size, rotated, modified }
      if (side === 'front' || !frontOnly) record[side] = sideRecord
    }
    if (record.front || record.back) folder.cards.push(record)
    try {
      await services.writePendingCommit(
        i + 1 < pairs.length ? pendingCommitOf(target, pairs.slice(i + 1), frontOnly) : null,
      )
    } catch (error) {
      if (i + 1 < pairs.length) return stop(`the commit could not go on: ${errorText(error)}`, i + 1)
      // Every card is in; a note left behind only makes the next start look at cards already committed.
      console.error('the commit note could not be removed:', errorText(error))
    }
  }
  return { committed, failure: null, remaining: [] }
}

/** After a commit that closes: the folder takes its new time, goes to its place and is selected at the top. */
export async function refreshCommittedFolder(
  store: CommitStore,
  services: CommitServices,
  folderPath: string,
): Promise<void> {
  try {
    const info = await services.getFileInfo(folderPath)
    store.refreshFolder(info.modified)
    store.sortFolder()
    store.selectedFolderIdx = 0
  } catch (error) {
    console.error('cannot refresh the folder after the commit:', errorText(error))
  }
}
