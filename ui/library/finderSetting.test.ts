import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setHost } from '../host'
import { FAKE_CONFIG, useFakeHost, type FakeHost } from '../host/fake'
import { loadFinder, saveFinder } from './finderSetting'

const FILE = `${FAKE_CONFIG}/kartello.conf`
let fake: FakeHost

beforeEach(() => {
  fake = useFakeHost()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  setHost(null)
  vi.restoreAllMocks()
})

describe('the card finder setting', () => {
  it.each([
    ['no file (a fresh account)', null, 'precise'],
    ['precise', '{"finder":"precise"}', 'precise'],
    ['standard', '{"finder":"standard"}', 'standard'],
    ['a byte order mark first', '\uFEFF{"finder":"precise"}', 'precise'],
    ['an unknown finder', '{"finder":"fast"}', 'standard'],
    ['not JSON', '{"finder":', 'standard'],
    ['not an object', '"precise"', 'standard'],
  ])('reads %s as %s', async (_case, content, expected) => {
    if (content !== null) fake.addFile(FILE, content)
    expect(await loadFinder()).toBe(expected)
  })

  it('writes compact JSON into its own file and reads it back', async () => {
    await saveFinder('precise')
    expect(fake.text(FILE)).toBe('{"finder":"precise"}')
    expect(fake.has(`${FAKE_CONFIG}/vendaro.conf`)).toBe(false)
    expect(await loadFinder()).toBe('precise')
  })
})
