// What the folder view does to a card: turning a side, deleting a card, revealing a file.
import type { CardRecord, CardSideRecord, FolderRecord } from '../state/types'
import { deleteCardFile } from '../library/library'
import { host } from '../host'

/**
 * Turns a side a quarter turn clockwise, on screen at once and on disk through `rotate_image`. The command is
 * sent without waiting, so presses reach the host in click order and the host turns the file once per press.
 * A turn that the host could not make is taken back on screen, so that the picture keeps showing the file as it is.
 */
export function turnSide(side: CardSideRecord | undefined): void {
  if (!side) return
  side.rotated = (side.rotated + 90) % 360
  host()
    .invoke('rotate_image', { path: side.path, rotate: 90 })
    .catch((err: unknown) => {
      console.error('rotate_image failed', side.path, err)
      side.rotated = (side.rotated + 270) % 360
    })
}

/** The side that stands for the card in the list view and when revealing it: the front, or else the back. */
export function shownSide(card: CardRecord): CardSideRecord | undefined {
  return card.front ?? card.back
}

/**
 * Deletes a card's files, front first, then back, one after the other, and then takes the card out of the
 * folder. A failing removal stops there and is thrown: what was removed stays removed and the card stays listed.
 * The card is found again by identity (or by its paths, if the folder was re-read meanwhile) rather than by the
 * position it had when the user asked, so a list that changed in between never loses another card.
 */
export async function deleteCard(folder: FolderRecord, card: CardRecord): Promise<void> {
  if (card.front) await deleteCardFile(card.front.path)
  if (card.back) await deleteCardFile(card.back.path)
  const samePaths = (c: CardRecord) => c.front?.path === card.front?.path && c.back?.path === card.back?.path
  let at = folder.cards.indexOf(card)
  if (at < 0) at = folder.cards.findIndex(samePaths)
  if (at >= 0) folder.cards.splice(at, 1)
}

/** Shows a file selected in the system's file manager; never waited for, failures only logged. */
export function revealInFileManager(path: string): void {
  host()
    .invoke('show_in_folder', { path })
    .catch((err: unknown) => console.error('show_in_folder failed', path, err))
}
