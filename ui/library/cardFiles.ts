// The rules of card files: which files are card sides, their numbers, and how fronts and backs pair into cards.
import type { CardRecord, CardSideRecord } from '../state/types'

const CARD_EXTENSIONS = new Set(['png', 'jpg', 'tiff'])

/** The text after the last ".", in lower case; empty when the name has no ".". */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function isCardFileName(name: string): boolean {
  return CARD_EXTENSIONS.has(extensionOf(name))
}

/** The file name the application writes for one side of card `number`: KRT-00000012-front.jpg. */
export function cardFileName(number: number, side: 'front' | 'back'): string {
  return `KRT-${String(number).padStart(8, '0')}-${side}.jpg`
}

/**
 * The card number a file name carries, or null: without "KRT", "front", "back", "-", "_" and ".<extension>",
 * and without leading zeros, the digits at the start of what remains.
 */
export function cardNumberOf(name: string): number | null {
  const ext = extensionOf(name)
  let rest = name.replace(/KRT|front|back|[-_]/g, '')
  if (ext !== '') rest = rest.split('.' + ext).join('')
  rest = rest.replace(/^0+/, '')
  const digits = /^\d+/.exec(rest)
  return digits ? Number(digits[0]) : null
}

export function isBackName(name: string): boolean {
  return name.includes('back')
}

/** The name of the other side: every "back" becomes "front" for a back, every "front" becomes "back" otherwise. */
export function partnerName(name: string): string {
  return isBackName(name) ? name.split('back').join('front') : name.split('front').join('back')
}

/**
 * Pairs sides into cards in listing order: a side joins the earlier card that waits for it under its partner
 * name, otherwise it starts a new card. Cards keep the order of their first side.
 */
export function pairSides(sides: CardSideRecord[]): CardRecord[] {
  const cards: CardRecord[] = []
  // Cards that hold one side, by the name of the side they wait for.
  const waitingFront = new Map<string, CardRecord>()
  const waitingBack = new Map<string, CardRecord>()
  for (const side of sides) {
    if (isBackName(side.name)) {
      const card = waitingBack.get(side.name)
      if (card) {
        card.back = side
        waitingBack.delete(side.name)
      } else {
        const fresh: CardRecord = { back: side }
        cards.push(fresh)
        if (!waitingFront.has(partnerName(side.name))) waitingFront.set(partnerName(side.name), fresh)
      }
    } else {
      const card = waitingFront.get(side.name)
      if (card) {
        card.front = side
        waitingFront.delete(side.name)
      } else {
        const fresh: CardRecord = { front: side }
        cards.push(fresh)
        if (!waitingBack.has(partnerName(side.name))) waitingBack.set(partnerName(side.name), fresh)
      }
    }
  }
  return cards
}
