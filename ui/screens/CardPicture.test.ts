import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setHost } from '../host'
import { useFakeHost, type FakeHost } from '../host/fake'
import type { CardSideRecord } from '../state/types'
import CardPicture from './CardPicture.vue'

const DIR = '/home/user/Documents/Kartello/Box'
let fake: FakeHost
let revoked: string[]

beforeEach(() => {
  fake = useFakeHost()
  revoked = []
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => fake.display(String(input)))
  const revoke = URL.revokeObjectURL.bind(URL)
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => {
    revoked.push(url)
    revoke(url)
  })
})
afterEach(() => {
  vi.restoreAllMocks()
  setHost(null)
})

const side = (name: string, rotated = 0): CardSideRecord => {
  const path = `${DIR}/${name}`
  fake.addFile(path, name)
  return { name, path, image: fake.api.convertFileSrc(path), modified: '', size: '1.0', rotated }
}

describe('a card picture', () => {
  it.each([
    ['another side is shown in its box', 'switch'],
    ['its box leaves the screen', 'unmount'],
  ])('lets go of the picture at once when %s', async (_when, how) => {
    const wrapper = mount(CardPicture, { props: { side: side('a.jpg'), width: 96, height: 144 } })
    await flushPromises()
    const first = wrapper.find('img').element
    const shown = first.getAttribute('src')!
    expect(shown).toMatch(/^blob:/)
    if (how === 'switch') await wrapper.setProps({ side: side('b.jpg') })
    else wrapper.unmount()
    // The element may live on until it is collected; it holds no picture meanwhile.
    expect(first.hasAttribute('src')).toBe(false)
    expect(revoked).toEqual([shown])
    if (how === 'switch') {
      await flushPromises()
      expect(wrapper.find('img').attributes('src')).toMatch(/^blob:/)
      expect(wrapper.find('img').attributes('src')).not.toBe(shown)
    }
  })

  it.each([
    [0, ['96px', '144px'], 'translate(-50%, -50%)'],
    [90, ['144px', '96px'], 'translate(-50%, -50%) rotate(90deg)'],
    [180, ['96px', '144px'], 'translate(-50%, -50%) rotate(180deg)'],
    [270, ['144px', '96px'], 'translate(-50%, -50%) rotate(270deg)'],
  ])('turned %i degrees is fitted into its box and drawn turned', async (rotated, size, transform) => {
    const wrapper = mount(CardPicture, { props: { side: side('a.jpg', rotated), width: 96, height: 144 } })
    await flushPromises()
    const img = wrapper.find('img').element
    expect([img.style.width, img.style.height]).toEqual(size)
    expect(img.style.transform).toBe(transform)
    wrapper.unmount()
  })
})
