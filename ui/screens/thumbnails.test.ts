import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setHost } from '../host'
import { useFakeHost, type FakeHost } from '../host/fake'
import type { CardSideRecord } from '../state/types'

// Files on disk are read through the in-memory host, whose small copies say what they were made from. Inline
// pictures go through the window's image tools, stood in for: every decode reports the size of a card, and
// every canvas encodes what was drawn into it.
const DIR = '/home/user/Documents/Kartello/Box'
let fake: FakeHost
let inline: Record<string, string>
let fetched: string[]
const decoded: string[] = []
const closed: string[] = []

beforeEach(() => {
  vi.resetModules()
  fake = useFakeHost()
  inline = {}
  fetched = []
  decoded.length = 0
  closed.length = 0
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url)
    if (url.startsWith('asset:')) return fake.display(url)
    if (!(url in inline)) return { ok: false, status: 404, statusText: 'Not Found' }
    return { ok: true, blob: async () => new Blob([inline[url]]) }
  })
  vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
    const text = await blob.text()
    decoded.push(text)
    return { width: 744, height: 1039, text, close: () => closed.push(text) }
  })
  let drawn = ''
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => ({ drawImage: (b: { text: string }) => (drawn = b.text) }) as unknown as CanvasRenderingContext2D,
  )
  HTMLCanvasElement.prototype.toBlob = function (this: HTMLCanvasElement, done: BlobCallback) {
    done(new Blob([`${drawn} at ${this.width}x${this.height}`]))
  }
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  setHost(null)
})

/** A side shown from a file on disk, as the library lists it. */
const onDisk = (name: string): CardSideRecord => {
  const path = `${DIR}/${name}`
  return { name, path, image: fake.api.convertFileSrc(path), modified: '', size: '1.0', rotated: 0 }
}
/** A freshly cut side, shown from inline data. */
const inlineSide = (image: string): CardSideRecord => ({
  name: 'a.jpg',
  path: '',
  image,
  modified: '',
  size: '1.0',
  rotated: 0,
})

const text = async (copy: Promise<Blob | null>) => (await copy)?.text() ?? null

describe('small copies of card pictures on disk', () => {
  it('are the host copies, made once per side record, keeping the picture first loaded', async () => {
    const { thumbnailOf } = await import('./thumbnails')
    fake.addFile(`${DIR}/a.jpg`, 'upright')
    const record = onDisk('a.jpg')
    expect(await text(thumbnailOf(record))).toBe('small copy 96x144 of upright')
    // The file is turned on disk; the same record keeps its first copy, a new record gets the file as it is now.
    fake.addFile(`${DIR}/a.jpg`, 'turned')
    expect(await text(thumbnailOf(record))).toBe('small copy 96x144 of upright')
    expect(await text(thumbnailOf(onDisk('a.jpg')))).toBe('small copy 96x144 of turned')
    const address = fake.api.thumbnailSrc(`${DIR}/a.jpg`, 96, 144)
    expect(fetched).toEqual([address, address])
    // Nothing is decoded in the window.
    expect(decoded).toEqual([])
  })

  it('are kept for the sides shown lately and for turned sides; an older unturned one is made again when shown', async () => {
    const { thumbnailOf, KEPT_COPIES } = await import('./thumbnails')
    fake.addFile(`${DIR}/a.jpg`, 'first')
    fake.addFile(`${DIR}/t.jpg`, 'first')
    const plain = onDisk('a.jpg')
    const turned = onDisk('t.jpg')
    await Promise.all([thumbnailOf(plain), thumbnailOf(turned)])
    turned.rotated = 90
    fake.addFile(`${DIR}/a.jpg`, 'now')
    fake.addFile(`${DIR}/t.jpg`, 'now')
    const others = Array.from({ length: KEPT_COPIES }, (_, i) => onDisk(`o${i}.jpg`))
    for (const other of others) fake.addFile(other.path, 'other')
    await Promise.all(others.map((other) => thumbnailOf(other)))
    // The most recent ones stay; the old unturned copy went and is made from the file as it is now.
    const fetchedBefore = fetched.length
    await thumbnailOf(others[KEPT_COPIES - 1])
    expect(fetched.length).toBe(fetchedBefore)
    expect(await text(thumbnailOf(turned))).toBe('small copy 96x144 of first')
    expect(await text(thumbnailOf(plain))).toBe('small copy 96x144 of now')
  })

  it.each([
    [1, '96x144'],
    [1.5, '144x216'],
    [2, '192x288'],
    [3, '288x432'],
    [4, '288x432'], // at most three device pixels a pixel
    [0, '96x144'],
  ])('are asked for the grid box in device pixels (ratio %s: %s)', async (ratio, box) => {
    vi.stubGlobal('devicePixelRatio', ratio)
    const { thumbnailOf } = await import('./thumbnails')
    fake.addFile(`${DIR}/a.jpg`, 'card')
    expect(await text(thumbnailOf(onDisk('a.jpg')))).toBe(`small copy ${box} of card`)
    expect(fetched).toEqual([
      fake.api.thumbnailSrc(`${DIR}/a.jpg`, ...(box.split('x').map(Number) as [number, number])),
    ])
  })

  it('are made a few at a time, in the order asked, skipping requests withdrawn meanwhile', async () => {
    const { thumbnailOf, MAX_AT_ONCE, Withdrawn } = await import('./thumbnails')
    // Every read waits until the test lets it finish.
    const finish: Record<string, () => void> = {}
    vi.stubGlobal('fetch', (url: string) => {
      const name = decodeURIComponent(url).replace(/^.*\/(p\d)\.jpg\?.*$/, '$1')
      fetched.push(name)
      return new Promise((resolve) => {
        finish[name] = () => resolve({ ok: true, blob: async () => new Blob([name]) })
      })
    })
    const names = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6']
    const requests = names.map((name) => {
      const withdraw = new AbortController()
      return { withdraw, copy: thumbnailOf(onDisk(`${name}.jpg`), withdraw.signal) }
    })
    requests[1].withdraw.abort()
    // p2 was withdrawn before its turn: it is dropped, and p5 is made instead.
    await vi.waitFor(() => expect(fetched).toHaveLength(MAX_AT_ONCE))
    expect(fetched).toEqual(['p1', 'p3', 'p4', 'p5'])
    await expect(requests[1].copy).rejects.toBeInstanceOf(Withdrawn)
    finish.p1()
    expect(await text(requests[0].copy)).toBe('p1')
    await vi.waitFor(() => expect(fetched).toEqual(['p1', 'p3', 'p4', 'p5', 'p6']))
  })

  it.each([
    ['a missing file', `${DIR}/missing.jpg`],
    ['a file outside the display scope', '/home/user/.config/card.jpg'],
  ])('answer none for %s, so the view shows the picture itself', async (_what, path) => {
    const { thumbnailOf } = await import('./thumbnails')
    fake.addFile('/home/user/.config/card.jpg', 'secret')
    const record = { ...onDisk('x.jpg'), path, image: fake.api.convertFileSrc(path) }
    expect(await thumbnailOf(record)).toBeNull()
    expect(fetched).toEqual([fake.api.thumbnailSrc(path, 96, 144)])
  })
})

describe('small copies of inline pictures', () => {
  it('are scaled into the grid box in the window, once per side record, releasing the full-size pixels', async () => {
    const { thumbnailOf } = await import('./thumbnails')
    inline['data:a'] = 'upright'
    const record = inlineSide('data:a')
    expect(await text(thumbnailOf(record))).toBe('upright at 96x134')
    inline['data:a'] = 'turned'
    expect(await text(thumbnailOf(record))).toBe('upright at 96x134')
    expect(await text(thumbnailOf(inlineSide('data:a')))).toBe('turned at 96x134')
    expect(fetched).toEqual(['data:a', 'data:a'])
    expect(closed).toEqual(['upright', 'turned'])
  })

  it('answer none when they cannot be read or there is no picture', async () => {
    const { thumbnailOf } = await import('./thumbnails')
    expect(await thumbnailOf(inlineSide('data:missing'))).toBeNull()
    expect(await thumbnailOf(inlineSide(''))).toBeNull()
    expect(await thumbnailOf({ ...onDisk('a.jpg'), image: '' })).toBeNull()
  })

  it('answer none where the window cannot scale pictures, while files on disk still get host copies', async () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => null)
    const { thumbnailOf } = await import('./thumbnails')
    inline['data:a'] = 'upright'
    fake.addFile(`${DIR}/a.jpg`, 'card')
    expect(await thumbnailOf(inlineSide('data:a'))).toBeNull()
    expect(await text(thumbnailOf(onDisk('a.jpg')))).toBe('small copy 96x144 of card')
  })
})
