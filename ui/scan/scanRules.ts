// Pure rules of the scan dialog: how card lists become pairs, which footer controls show, when
// " Complete Scanning " is enabled, and how pages and committed cards are named.
import type { CropData } from '../host/protocol'
import { pairRecordsByPlace } from './pairByPlace'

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
  /** The page the card was cut from (its outline is drawn over that page's preview). */
  page?: string
}

export interface ScanPair {
  front?: ScanSide
  back?: ScanSide
}

export function joinPath(dir: string, name: string): string {
  return dir + '/' + name
}

function sideFromCard(card: CropData, scratch: string, rotated: number, page?: string): ScanSide {
  return {
    ...(page ? { page } : {}),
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
 * Rebuilds the flatbed results from the card lists of the last front and back pages. Fronts and backs pair by
 * their place on the glass (pairByPlace.ts): fronts in the finder's order, each with the back that lay where it
 * lay or none, then the backs that match no front. The previous results only lend the turns of same-named cards.
 */
export function pairFlatbed(
  fronts: CropData[],
  backs: CropData[],
  previous: ScanPair[],
  scratch: string,
  pages: Partial<Record<Side, string>> = {},
): ScanPair[] {
  const turnOf = (side: Side, name: string) => previous.find((p) => p[side]?.name === name)?.[side]?.rotated ?? 0
  return pairRecordsByPlace(fronts, backs).pairs.map(({ front, back }) => {
    const pair: ScanPair = {}
    if (front) pair.front = sideFromCard(front, scratch, turnOf('front', front.name), pages.front)
    if (back) pair.back = sideFromCard(back, scratch, turnOf('back', back.name), pages.back)
    return pair
  })
}

/** Pages of a two-sided feeder run in output order: each odd page with the page after it; a last page alone has no back. */
export function feederSheets<T = string>(pages: T[]): [T, T | null][] {
  const sheets: [T, T | null][] = []
  for (let i = 0; i < pages.length; i += 2) sheets.push([pages[i], pages[i + 1] ?? null])
  return sheets
}

/** How many pairs lack a side, for the question before a commit. */
export function missingSides(results: ScanPair[]): { noBack: number; noFront: number } {
  return {
    noBack: results.filter((p) => p.front && !p.back).length,
    noFront: results.filter((p) => p.back && !p.front).length,
  }
}

/** The question " Complete Scanning " asks about pairs that lack a side; null when every pair is whole. */
export function missingSidesQuestion(results: ScanPair[]): string[] | null {
  const { noBack, noFront } = missingSides(results)
  if (noBack === 0 && noFront === 0) return null
  const cards = (n: number) => (n === 1 ? '1 card has' : `${n} cards have`)
  const them = (n: number) => (n === 1 ? 'it' : 'them')
  const lines: string[] = []
  if (noBack > 0)
    lines.push(`${cards(noBack)} no back — commit ${them(noBack)} as ${noBack === 1 ? 'a front' : 'fronts'} only?`)
  if (noFront > 0)
    lines.push(`${cards(noFront)} no front — commit ${them(noFront)} as ${noFront === 1 ? 'a back' : 'backs'} only?`)
  return lines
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
