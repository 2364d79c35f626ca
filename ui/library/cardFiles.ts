// The rules of card files: which files are card sides, their numbers, and how fronts and backs pair into cards.
import type { CardRecord, CardSideRecord } from '../state/types'

const CARD_EXTENSIONS = new Set(['png', 'jpg', 'tiff'])

// The host gives a name that is not UTF-8 with each stray byte as a code point of U+10FF80..U+10FFFF, so that the
// name comes back to it unchanged; on screen each is the replacement character.
const STRAY_BYTES = /[\u{10FF80}-\u{10FFFF}]/gu

/** A file or folder name as it is shown: the bytes of a name that is not UTF-8 as "\uFFFD". */
export function shownName(name: string): string {
  return name.replace(STRAY_BYTES, '\uFFFD')
}

/** The text after the last ".", in lower case; empty when the name has no ".". */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function isCardFileName(name: string): boolean {
  return CARD_EXTENSIONS.has(extensionOf(name))
}

/**
 * A card number has at most eight digits, as the names written carry them: 1 to 99999999, exact in a JavaScript
 * number. A longer number (a phone photo's timestamp, say) is not a card number and never moves the counter.
 */
export const CARD_NUMBER_MAX = 99_999_999
const CARD_NUMBER_DIGITS = /^[1-9]\d{0,7}$/

/** The card number that decimal text (without leading zeros) writes, or null when it is not one. */
export function cardNumberFromDigits(digits: string): number | null {
  return CARD_NUMBER_DIGITS.test(digits) ? Number(digits) : null
}

/** The file name the application writes for one side of card `number`: KRT-00000012-front.jpg. */
export function cardFileName(number: number, side: 'front' | 'back'): string {
  if (!Number.isInteger(number) || number < 1 || number > CARD_NUMBER_MAX) {
    throw new Error(`${number} is not a card number (1 to ${CARD_NUMBER_MAX})`)
  }
  return `KRT-${String(number).padStart(8, '0')}-${side}.jpg`
}

/**
 * The digits of the number a file name carries, without leading zeros, or the empty text: without "KRT",
 * "front", "back", "-", "_" and ".<extension>", and without leading zeros, the digits at the start of what
 * remains.
 */
export function numberDigitsOf(name: string): string {
  const ext = extensionOf(name)
  let rest = name.replace(/KRT|front|back|[-_]/g, '')
  if (ext !== '') rest = rest.split('.' + ext).join('')
  rest = rest.replace(/^0+/, '')
  return /^\d*/.exec(rest)![0]
}

/**
 * The card number a file name carries, or null: none, or one longer than a card number's eight digits (logged,
 * since such a file is listed but does not count).
 */
export function cardNumberOf(name: string): number | null {
  const digits = numberDigitsOf(name)
  if (digits === '') return null
  const number = cardNumberFromDigits(digits)
  if (number === null) {
    console.warn(`${name}: its number has more digits than a card number's eight; it does not move the card counter`)
  }
  return number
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
