// Pure rules of the scan dialog: how card lists become pairs, which footer controls show, when
// " Complete Scanning " is enabled, and how pages and committed cards are named.
import type { CropData } from '../host/protocol'

export type Side = 'front' | 'back'

export interface CropRect {
  left: number
  top: number
  width: number
  height: number
}

/** One side of a scanned pair; the file lives in the scratch folder until the commit. */
export interface ScanSide {
  /** Flatbed: the card file name; feeder: the name of the page the card came from. */
  name: string
  /** The card file in the scratch folder. */
  path: string
  /** The card file's content inline, once loaded ('' until then). */
  image: string
  /** Kibibyte text, once loaded. */
  size: string
  /** Degrees clockwise, applied to the committed copy. */
  rotated: number
  /** Flatbed only: the card's box on its page, the crop editor's starting rectangle. */
  left?: number
  top?: number
  width?: number
  height?: number
  /** Flatbed only: the box on the page the user last re-cut the card from. */
  cut?: CropRect
}

export interface ScanPair {
  front?: ScanSide
  back?: ScanSide
}

export function joinPath(dir: string, name: string): string {
  return dir + '/' + name
}

function sideFromCard(card: CropData, scratch: string, rotated: number): ScanSide {
  return {
    name: card.name,
    path: joinPath(scratch, card.name),
    image: '',
    size: '',
    rotated,
    left: card.left,
    top: card.top,
    width: card.width,
    height: card.height,
  }
}

/**
 * Rebuilds the flatbed results from the card lists of the last front and back pages. Fronts and backs pair
 * by name ("front2.jpg" with "back2.jpg"); the previous results only lend the turns of same-named cards.
 */
export function pairFlatbed(fronts: CropData[], backs: CropData[], previous: ScanPair[], scratch: string): ScanPair[] {
  if (fronts.length > 0) {
    return fronts.map((front) => {
      const backName = front.name.replace('front', 'back')
      const back = backs.find((b) => b.name === backName)
      const before = previous.find((p) => p.front?.name === front.name)
      const pair: ScanPair = { front: sideFromCard(front, scratch, before?.front?.rotated ?? 0) }
      if (back) pair.back = sideFromCard(back, scratch, before?.back?.rotated ?? 0)
      return pair
    })
  }
  return backs.map((back) => {
    const before = previous.find((p) => p.back?.name === back.name)
    return { back: sideFromCard(back, scratch, before?.back?.rotated ?? 0) }
  })
}

/** Whether " Complete Scanning " is enabled after a flatbed scan. */
export function completeEnabledAfterScan(results: ScanPair[], frontOnly: boolean): boolean {
  const anyFront = results.some((p) => p.front)
  if (frontOnly) return anyFront
  return anyFront && results.some((p) => p.back)
}

export type FlatbedControl =
  | 'keepScanning'
  /** " Scan Images " before the fronts are scanned: scans the current side. */
  | 'scan'
  | 'rescanFronts'
  | 'rescanImages'
  /** " Scan Images " on the back side before any back scan. */
  | 'scanBacks'
  | 'rescanBacks'
  | 'complete'

export interface FlatbedFooterState {
  frontsScanned: boolean
  backsScanned: boolean
  frontOnly: boolean
  currentSide: Side
}

/** The controls on the right of the flatbed footer, left to right. */
export function flatbedControls(s: FlatbedFooterState): FlatbedControl[] {
  if (!s.frontsScanned) return ['scan']
  const out: FlatbedControl[] = []
  if (s.currentSide === 'front') {
    if (s.backsScanned || s.frontOnly) out.push('keepScanning')
    out.push(s.frontOnly ? 'rescanImages' : 'rescanFronts')
  } else if (!s.backsScanned) {
    if (s.frontOnly) out.push('keepScanning')
    out.push('scanBacks')
  } else {
    out.push('keepScanning', 'rescanBacks')
  }
  out.push('complete')
  return out
}

export type FeederControl = 'pause' | 'continue' | 'start' | 'complete'

export function feederControls(s: {
  feederRunning: boolean
  hasResult: boolean
  completeShown: boolean
}): FeederControl[] {
  const out: FeederControl[] = [s.feederRunning ? 'pause' : s.hasResult ? 'continue' : 'start']
  if (s.completeShown) out.push('complete')
  return out
}

/** The card prefix of a feeder page: "scan_3.jpg" gives "crop_3". */
export function feederPrefix(pageName: string): string {
  return pageName.replace('scan', 'crop').replace('.jpg', '')
}

/** The next turn of a card: a quarter clockwise. */
export function nextTurn(rotated: number): number {
  return (rotated + 90) % 360
}
