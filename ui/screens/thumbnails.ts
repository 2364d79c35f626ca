// Small copies of card pictures for the folder view. A card file is a full-size JPEG; showing thousands of them
// through <img> makes the window decode each at full size on its main thread and keep the decoded pixels in
// its memory cache. Instead each picture is decoded once, scaled down off the screen and kept as a small JPEG.
//
// The copy belongs to the side record it was made for, so the screen keeps the picture as it was first loaded
// and turns it by `rotated` (the file on disk may have been turned since). A new record (the folder re-read)
// gets a new copy, made from the file as it now lies on disk.
import { toRaw } from 'vue'
import type { CardSideRecord } from '../library/types'

/** The grid's picture box; a copy fits it in device pixels, so it is sharp on high-density screens too. */
const BOX_WIDTH = 96
const BOX_HEIGHT = 144
const QUALITY = 0.85

const copies = new WeakMap<CardSideRecord, Promise<Blob | null>>()

let supported: boolean | undefined
function canScale(): boolean {
  supported ??=
    typeof createImageBitmap === 'function' &&
    typeof fetch === 'function' &&
    typeof HTMLCanvasElement !== 'undefined' &&
    document.createElement('canvas').getContext('2d') !== null
  return supported
}

async function makeCopy(source: string): Promise<Blob | null> {
  const response = await fetch(source)
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`)
  const bitmap = await createImageBitmap(await response.blob())
  try {
    const density = Math.min(3, Math.max(1, window.devicePixelRatio || 1))
    const scale = Math.min(1, (BOX_WIDTH * density) / bitmap.width, (BOX_HEIGHT * density) / bitmap.height)
    const canvas = document.createElement('canvas')
    canvas.width = Math.max(1, Math.round(bitmap.width * scale))
    canvas.height = Math.max(1, Math.round(bitmap.height * scale))
    const g = canvas.getContext('2d')!
    g.imageSmoothingQuality = 'high'
    g.drawImage(bitmap, 0, 0, canvas.width, canvas.height)
    return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', QUALITY))
  } finally {
    // The full-size pixels are released at once rather than when the collector gets to them.
    bitmap.close()
  }
}

/**
 * The small copy of a side's picture, made on first request; null when none can be made (the view then shows
 * the picture itself).
 */
export function thumbnailOf(side: CardSideRecord): Promise<Blob | null> {
  if (!canScale() || !side.image) return Promise.resolve(null)
  const record = toRaw(side)
  let copy = copies.get(record)
  if (!copy) {
    copy = makeCopy(record.image).catch((error: unknown) => {
      console.error('making a small copy of a card picture failed:', record.path, error)
      return null
    })
    copies.set(record, copy)
  }
  return copy
}
