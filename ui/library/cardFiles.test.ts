import { describe, expect, it } from 'vitest'
import { cardFileName, cardNumberOf, isCardFileName, pairSides, partnerName, shownName } from './cardFiles'
import type { CardRecord, CardSideRecord } from '../state/types'

describe('card file names', () => {
  it.each([
    ['IMG.JPG', true],
    ['a.png', true],
    ['scan.TIFF', true],
    ['IMG.jpeg', false],
    ['IMG.tif', false],
    ['notes.jpg.txt', false],
    ['jpg', false],
  ])('%s is a card file: %s', (name, yes) => {
    expect(isCardFileName(name)).toBe(yes)
  })

  it.each([
    ['KRT-00000007-front.jpg', 7],
    ['KRT-00000012-back.png', 12],
    ['KRT-00000000-front.jpg', null],
    ['scan_1.jpg', null],
    ['IMG.JPG', null],
    ['00012.JPG', 12],
    ['front_05.jpg', 5],
    ['123abc.tiff', 123],
    ['KRT-00000009-Front.jpg', 9],
    ['krt-00000009-front.jpg', null],
    // A phone photo's timestamp is no card number: counting it would put the counter past exact integers.
    ['1704067200000_123456.jpg', null],
    ['KRT-100000000-front.jpg', null],
    ['0000000099999999.jpg', 99999999],
  ])('%s carries the number %s', (name, number) => {
    expect(cardNumberOf(name)).toBe(number)
  })

  it.each([
    [1, 'front', 'KRT-00000001-front.jpg'],
    [12, 'back', 'KRT-00000012-back.jpg'],
    [99999999, 'front', 'KRT-99999999-front.jpg'],
  ] as const)('card %i %s is written %s', (number, side, name) => {
    expect(cardFileName(number, side)).toBe(name)
  })

  it('shows the stray bytes of a name that is not UTF-8 as the replacement character, and nothing else', () => {
    // "K\xE4se" as the host gives it: the byte 0xE4 as U+10FFE4.
    expect(shownName('K\u{10FFE4}se')).toBe('K\uFFFDse')
    expect(shownName('Käse \u{10FF7F}')).toBe('Käse \u{10FF7F}')
  })

  it.each([0, 100000000, 2 ** 53, 1.5])('%s is refused as a card number to write', (number) => {
    expect(() => cardFileName(number, 'front')).toThrow(/not a card number/)
  })

  it.each([
    ['old-back-up.png', 'old-front-up.png'],
    ['KRT-00000001-front.jpg', 'KRT-00000001-back.jpg'],
    ['back-back.jpg', 'front-front.jpg'],
    ['scan_1.jpg', 'scan_1.jpg'],
  ])('the partner of %s is %s', (name, partner) => {
    expect(partnerName(name)).toBe(partner)
  })
})

describe('pairing sides into cards', () => {
  const side = (name: string): CardSideRecord => ({
    name,
    path: `/d/${name}`,
    image: '',
    modified: '',
    size: '',
    rotated: 0,
  })
  const shape = (cards: CardRecord[]) => cards.map((c) => [c.front?.name ?? '-', c.back?.name ?? '-'])

  it.each([
    ['back listed before its front', ['KRT-7-back.jpg', 'KRT-7-front.jpg'], [['KRT-7-front.jpg', 'KRT-7-back.jpg']]],
    [
      'cards keep the order of their first side',
      ['b-back.jpg', 'a-front.jpg', 'b-front.jpg', 'a-back.jpg'],
      [
        ['b-front.jpg', 'b-back.jpg'],
        ['a-front.jpg', 'a-back.jpg'],
      ],
    ],
    [
      'a front without back and a back without front',
      ['a-front.jpg', 'x-back.jpg'],
      [
        ['a-front.jpg', '-'],
        ['-', 'x-back.jpg'],
      ],
    ],
    ['a name without side words is a front', ['scan_1.jpg'], [['scan_1.jpg', '-']]],
    [
      'sides pair only with their own partner',
      ['a-front.png', 'a-back.jpg'],
      [
        ['a-front.png', '-'],
        ['-', 'a-back.jpg'],
      ],
    ],
    [
      'case matters',
      ['a-Front.jpg', 'a-Back.jpg'],
      [
        ['a-Front.jpg', '-'],
        ['a-Back.jpg', '-'],
      ],
    ],
  ])('%s', (_title, names, expected) => {
    expect(shape(pairSides(names.map(side)))).toEqual(expected)
  })
})
