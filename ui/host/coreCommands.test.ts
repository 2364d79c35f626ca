// Core commands are typed by their declaration: a call with keys or values the command does not take fails the
// type check of the interface build (each `@ts-expect-error` below must meet an error, or the build fails), and
// the in-memory host refuses it at run time with the dispatcher's text.
import { describe, expect, expectTypeOf, it } from 'vitest'
import { FakeHost } from './fake'
import type { CropData, HostApi, HostOpName } from './index'

const PAGE = { path: '/p.jpg', border: 0, margin: 20, filePrefix: 'front', outPath: '/out' }

describe('core commands typed by their declaration', () => {
  it.each([
    [
      'print_value',
      () =>
        // @ts-expect-error -- the keys are printLabel and printVal
        new FakeHost().api.invoke('print_value', { value: 'x' }),
      'invalid args `printLabel` for command `print_value`: command print_value missing required key printLabel',
    ],
    [
      'rotate_image',
      () =>
        // @ts-expect-error -- rotate is a number
        new FakeHost().api.invoke('rotate_image', { path: '/a.jpg', rotate: '90' }),
      'invalid args `rotate` for command `rotate_image`: invalid type: "90", expected u64',
    ],
    [
      'get_cards_2',
      () =>
        // @ts-expect-error -- outPath is missing
        new FakeHost().api.invoke('get_cards_2', { path: '/p.jpg', border: 0, margin: 20, filePrefix: 'front' }),
      'invalid args `outPath` for command `get_cards_2`: command get_cards_2 missing required key outPath',
    ],
    [
      'crop_image',
      () =>
        new FakeHost().api.invoke('crop_image', {
          inputPath: '/a',
          outputPath: '/b',
          // @ts-expect-error -- x is a whole number
          x: null,
          y: 0,
          width: 1,
          height: 1,
          borderSize: 0,
        }),
      'invalid args `x` for command `crop_image`: invalid type: null, expected u32',
    ],
    [
      'an unknown command',
      () =>
        // @ts-expect-error -- no such command
        new FakeHost().api.invoke('get_cards', PAGE),
      'unknown host operation: get_cards',
    ],
  ])('a wrong call of %s does not compile and is refused', async (_name, call, rejection) => {
    await expect(call()).rejects.toBe(rejection)
  })

  it('answers the declared type: cards from the finders, null from the others', async () => {
    const fake = new FakeHost()
    const card: CropData = { name: 'front0.jpg', left: 1, top: 2, width: 3, height: 4 }
    fake.onCommand('get_cards_precise', (args) => [{ ...card, name: `${args.filePrefix}0.jpg` }])
    fake.onCommand('show_in_folder', () => {})
    const cards = fake.api.invoke('get_cards_precise', PAGE)
    expectTypeOf(cards).resolves.toEqualTypeOf<CropData[]>()
    await expect(cards).resolves.toEqual([card])
    const shown = fake.api.invoke('show_in_folder', { path: '/a.jpg' })
    expectTypeOf(shown).resolves.toEqualTypeOf<null>()
    await expect(shown).resolves.toBeNull()
    // @ts-expect-error -- a finder answers cards, not a text
    fake.onCommand('get_cards_2', () => 'front0.jpg')
    // @ts-expect-error -- rotate_image takes no filePrefix
    fake.onCommand('rotate_image', (args) => void args.filePrefix)
  })

  it('offers a method for every host operation', () => {
    // 'fs.readDir' needs api.fs.readDir, and so on for every operation of the protocol.
    type Method<K> = K extends `${infer Group}.${infer Name}`
      ? Group extends keyof HostApi
        ? Name extends keyof HostApi[Group]
          ? true
          : false
        : false
      : false
    type WithoutMethod = { [K in HostOpName]: Method<K> extends true ? never : K }[HostOpName]
    expectTypeOf<WithoutMethod>().toEqualTypeOf<never>()
  })
})
