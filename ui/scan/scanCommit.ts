// " Complete Scanning ": every pair gets the next free card number and its sides are copied, byte for byte,
// from the scratch folder into the selected folder; a chosen turn is applied once, to the copy.
import { errorText } from '../host'
import type { CardRecord, CardSideRecord, FolderRecord } from '../state/types'
import { cardFileName } from '../library/cardFiles'
import { joinPath, type ScanPair, type ScanSide } from './scanRules'

export interface CommitStore {
  fileIdx: number
  selectedFolderIdx: number
  refreshFolder(modified: string): void
  sortFolder(): void
}

export interface CommitServices {
  copyCardFile(from: string, to: string): Promise<void>
  rotateImage(path: string, degrees: number): Promise<void>
  exists(path: string): Promise<boolean>
  getFileInfo(path: string): Promise<{ modified: string }>
}

/**
 * The next card number whose two file names are both free in the folder: a file put there from outside
 * while the application runs is never overwritten, and the counter moves past its number.
 */
async function claimNumber(store: CommitStore, services: CommitServices, folderPath: string): Promise<number> {
  for (;;) {
    const num = store.fileIdx
    store.fileIdx = num + 1
    const taken = await Promise.all(
      (['front', 'back'] as const).map((side) =>
        services.exists(joinPath(folderPath, cardFileName(num, side))).catch((error) => {
          // Unknown counts as taken: skipping a number costs nothing, overwriting a card loses it.
          console.error('cannot check', cardFileName(num, side), errorText(error))
          return true
        }),
      ),
    )
    if (!taken.includes(true)) return num
    console.error(`card number ${num} is already used in ${folderPath}; skipped`)
  }
}

/** Copies one side and turns the copy; resolves with its record, or null when the copy failed. */
async function commitSide(
  services: CommitServices,
  card: ScanSide,
  folderPath: string,
  name: string,
  modified: string,
): Promise<CardSideRecord | null> {
  const path = joinPath(folderPath, name)
  try {
    await services.copyCardFile(card.path, path)
  } catch (error) {
    console.error(`copy of ${card.path} to ${path} failed; the card stays in the scratch folder:`, errorText(error))
    return null
  }
  let rotated = card.rotated
  if (rotated > 0) {
    try {
      await services.rotateImage(path, rotated)
    } catch (error) {
      // The copy stays as scanned, so its record must not claim the turn.
      console.error(`turning ${path} failed:`, errorText(error))
      rotated = 0
    }
  }
  return { name, path, image: card.image, size: card.size, rotated, modified }
}

/**
 * Commits the pairs into `folder` (at `folderPath`) in result order and appends their records once every copy
 * has ended. With `frontOnly`, a back is copied but not recorded.
 */
export async function commitPairs(
  store: CommitStore,
  services: CommitServices,
  target: { folder: FolderRecord; folderPath: string },
  pairs: ScanPair[],
  frontOnly: boolean,
  modified: string,
): Promise<void> {
  const { folder, folderPath } = target
  // Numbers are claimed in result order; each side's copy and turn then run on their own.
  const pending: Promise<CardRecord | null>[] = []
  for (const pair of pairs) {
    const num = await claimNumber(store, services, folderPath)
    const front = pair.front && commitSide(services, pair.front, folderPath, cardFileName(num, 'front'), modified)
    const back = pair.back && commitSide(services, pair.back, folderPath, cardFileName(num, 'back'), modified)
    pending.push(
      Promise.all([front, back]).then(([f, b]) => {
        const card: CardRecord = {}
        if (f) card.front = f
        if (b && !frontOnly) card.back = b
        return card.front || card.back ? card : null
      }),
    )
  }
  // The library's watch may have listed some of the new files meanwhile: such a card is replaced, not added twice.
  for (const card of await Promise.all(pending)) {
    if (!card) continue
    const paths = [card.front?.path, card.back?.path].filter((p): p is string => p !== undefined)
    const at = folder.cards.findIndex(
      (c) => (c.front && paths.includes(c.front.path)) || (c.back && paths.includes(c.back.path)),
    )
    if (at >= 0) folder.cards.splice(at, 1, card)
    else folder.cards.push(card)
  }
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
