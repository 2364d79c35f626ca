// Small copies of card pictures for the folder view. A card file is a full-size JPEG; showing thousands of them
// through <img> makes the window decode each at full size on its main thread and keep the decoded pixels in
// its memory cache. Instead the host makes the copy of a file on disk (see HostApi.thumbnailSrc): it decodes the
// JPEG already scaled down, off the window's threads, and answers a small JPEG. Pictures that are not files on
// disk (inline data of freshly cut cards) are decoded once here, scaled down off the screen and kept as a small
// JPEG.
//
// The copy belongs to the side record it was made for, so the screen keeps the picture as it was first loaded
// and turns it by `rotated` (the file on disk may have been turned since). A new record (the folder re-read)
// gets a new copy, made from the file as it now lies on disk. Only the copies of the sides shown lately are
// kept, and those of turned sides (KEPT_COPIES).
//
// Copies are made a few at a time, in the order asked (the view asks from the top of the screen down), and a
// request whose picture has left the screen before its turn came is dropped: scrolling fast through a large
// folder only asks for what stays in sight.
import { toRaw } from 'vue'
import { ASSET_PREFIX, host } from '../host'
import type { CardSideRecord } from '../state/types'

/**
 * The box copies are made for, a step at or above the grid's picture box; a copy fits it in device pixels, so it
 * is sharp on high-density screens too.
 */
let BOX_WIDTH = 96
let BOX_HEIGHT = 144
const BOX_STEPS = [144, 216, 288]
const QUALITY = 0.85
/** Copies in the making at once. */
export const MAX_AT_ONCE = 4

/**
 * Copies are kept for the sides shown lately (most recent last). Beyond this many, the oldest copies of sides
 * not turned are let go, to be made again if shown again: the file on disk is then still the picture first
 * loaded. Without a bound, scrolling through thousands of cards kept every copy for as long as its record lived.
 */
export const KEPT_COPIES = 600
const copies = new Map<CardSideRecord, Promise<Blob | null>>()

function keep(record: CardSideRecord, copy: Promise<Blob | null>) {
  copies.delete(record)
  copies.set(record, copy)
  if (copies.size <= KEPT_COPIES) return
  for (const old of copies.keys()) {
    if (copies.size <= KEPT_COPIES) break
    // A turned side keeps its copy: the file on disk no longer matches the picture first loaded.
    if (old.rotated === 0 && !pending.has(old)) copies.delete(old)
  }
}

/**
 * The grid's pictures are now `height` px high. Larger pictures need larger copies: the copies made for a smaller
 * box are let go (but those of turned sides, which cannot be made again from the file), smaller ones stay sharp.
 */
export function setPictureHeight(height: number): void {
  const step = BOX_STEPS.find((h) => h >= height) ?? BOX_STEPS[BOX_STEPS.length - 1]
  if (step <= BOX_HEIGHT) return
  BOX_HEIGHT = step
  BOX_WIDTH = Math.round((step * 2) / 3)
  for (const [record] of copies) if (record.rotated === 0 && !pending.has(record)) copies.delete(record)
}

/** Device pixels per CSS pixel the copies are made for (at most 3). */
function density(): number {
  return Math.min(3, Math.max(1, window.devicePixelRatio || 1))
}

let supported: boolean | undefined
function canScale(): boolean {
  supported ??=
    typeof createImageBitmap === 'function' &&
    typeof fetch === 'function' &&
    typeof HTMLCanvasElement !== 'undefined' &&
    document.createElement('canvas').getContext('2d') !== null
  return supported
}

/** A side shown from a file on disk (a display reference), whose copy the host makes. */
function onDisk(record: CardSideRecord): boolean {
  return record.image.startsWith(ASSET_PREFIX) && record.path !== ''
}

async function read(source: string): Promise<Blob> {
  const response = await fetch(source)
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`)
  return response.blob()
}

async function makeCopy(record: CardSideRecord): Promise<Blob | null> {
  if (onDisk(record)) return read(host().thumbnailSrc(record.path, BOX_WIDTH * density(), BOX_HEIGHT * density()))
  if (!canScale()) return null
  const bitmap = await createImageBitmap(await read(record.image))
  try {
    const scale = Math.min(1, (BOX_WIDTH * density()) / bitmap.width, (BOX_HEIGHT * density()) / bitmap.height)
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

interface Job {
  record: CardSideRecord
  /** Requests still waiting for this copy; when none is left before it starts, the job is dropped. */
  waiting: number
  start: () => void
  drop: () => void
}

const queue: Job[] = []
let running = 0

function pump() {
  while (running < MAX_AT_ONCE && queue.length > 0) {
    const job = queue.shift()!
    if (job.waiting === 0) {
      job.drop()
      continue
    }
    running++
    job.start()
  }
}

const pending = new WeakMap<CardSideRecord, Job>()

/** Thrown to a request that was withdrawn before its copy was started. */
export class Withdrawn extends Error {}

/**
 * The small copy of a side's picture; null when none can be made (the view then shows the picture itself).
 * `signal` withdraws the request: a copy nobody waits for any more is not started.
 */
export function thumbnailOf(side: CardSideRecord, signal?: AbortSignal): Promise<Blob | null> {
  const record = toRaw(side)
  if (!record.image || (!onDisk(record) && !canScale())) return Promise.resolve(null)
  let copy = copies.get(record)
  if (!copy) {
    copy = new Promise<Blob | null>((resolve, reject) => {
      const job: Job = {
        record,
        waiting: 0,
        start: () => {
          pending.delete(record)
          makeCopy(record)
            .catch((error: unknown) => {
              console.error('making a small copy of a card picture failed:', record.path, error)
              return null
            })
            .then(resolve)
            .finally(() => {
              running--
              pump()
            })
        },
        drop: () => {
          pending.delete(record)
          copies.delete(record)
          reject(new Withdrawn())
        },
      }
      pending.set(record, job)
      queue.push(job)
    })
    // Withdrawn copies are answered to their requests below; nobody else waits on this one.
    copy.catch(() => {})
  }
  keep(record, copy)
  const job = pending.get(record)
  if (job) {
    job.waiting++
    signal?.addEventListener('abort', () => job.waiting--, { once: true })
    queueMicrotask(pump)
  }
  return copy
}
