import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { CardSideRecord } from '../library/types'

// The window's image tools, stood in for: every fetch answers the current "file" content, every decode
// reports the size asked for, and every canvas encodes what was drawn into it.
let fileContent: Record<string, string>
let fetched: string[]
const closed: string[] = []

beforeEach(() => {
  vi.resetModules()
  fileContent = {}
  fetched = []
  closed.length = 0
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url)
    if (!(url in fileContent)) return { ok: false, status: 404, statusText: 'Not Found' }
    return { ok: true, blob: async () => new Blob([fileContent[url]]) }
  })
  vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
    const text = await blob.text()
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
})

const side = (image: string): CardSideRecord => ({ name: 'a.jpg', path: '/a.jpg', image, modified: '', size: '1.0', rotated: 0 })

describe('small copies of card pictures', () => {
  it('are made once per side record, scaled into the grid box, keeping the picture first loaded', async () => {
    const { thumbnailOf } = await import('./thumbnails')
    fileContent['asset://a'] = 'upright'
    const record = side('asset://a')
    expect(await (await thumbnailOf(record))!.text()).toBe('upright at 96x134')
    // The file is turned on disk; the same record keeps its first copy, a new record gets the file as it is now.
    fileContent['asset://a'] = 'turned'
    expect(await (await thumbnailOf(record))!.text()).toBe('upright at 96x134')
    expect(await (await thumbnailOf(side('asset://a')))!.text()).toBe('turned at 96x134')
    expect(fetched).toEqual(['asset://a', 'asset://a'])
    // The full-size pixels are let go at once.
    expect(closed).toEqual(['upright', 'turned'])
  })

  it('are made a few at a time, in the order asked, skipping requests withdrawn meanwhile', async () => {
    const { thumbnailOf, MAX_AT_ONCE, Withdrawn } = await import('./thumbnails')
    // Every read waits until the test lets it finish.
    const finish: Record<string, () => void> = {}
    vi.stubGlobal('fetch', (url: string) => {
      fetched.push(url)
      return new Promise((resolve) => {
        finish[url] = () => resolve({ ok: true, blob: async () => new Blob([url]) })
      })
    })
    const names = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6']
    const requests = names.map((name) => {
      const withdraw = new AbortController()
      return { withdraw, copy: thumbnailOf(side(name), withdraw.signal) }
    })
    requests[1].withdraw.abort()
    // p2 was withdrawn before its turn: it is dropped, and p5 is made instead.
    await vi.waitFor(() => expect(fetched).toHaveLength(MAX_AT_ONCE))
    expect(fetched).toEqual(['p1', 'p3', 'p4', 'p5'])
    await expect(requests[1].copy).rejects.toBeInstanceOf(Withdrawn)
    finish.p1()
    expect(await (await requests[0].copy)!.text()).toBe('p1 at 96x134')
    await vi.waitFor(() => expect(fetched).toEqual(['p1', 'p3', 'p4', 'p5', 'p6']))
  })

  it('answer none for a picture that cannot be read, so the view shows the picture itself', async () => {
    const { thumbnailOf } = await import('./thumbnails')
    expect(await thumbnailOf(side('asset://missing'))).toBeNull()
    expect(await thumbnailOf(side(''))).toBeNull()
  })
})
