// The three text tools of the help, news and changelog screens: the rich-text rules (built as DOM nodes, never
// as markup, so content from the service cannot inject elements), link splitting, and video addresses.
import { config } from '../config'
import { errorText, host } from '../host'

// Formatting found by the rules is marked with private-use characters first, then turned into nodes. Such
// characters in the text itself are dropped beforehand, so the text cannot fake a mark.
const BR = '\uE000'
const I_OPEN = '\uE001'
const I_CLOSE = '\uE002'
const B_OPEN = '\uE003'
const B_CLOSE = '\uE004'
const A_OPEN = '\uE005'
const A_CLOSE = '\uE006'
const MARKS = /[\uE000-\uE006]/g

/** Link targets the window may hand to the default program; any other target shows as plain text. */
export function isSafeLinkTarget(target: string): boolean {
  return /^(https?:\/\/|mailto:|tel:)/i.test(target.trim())
}

export const RICH_LINK_CLASS = 'rich-link text-[#0086FF] underline'

type Kind = 'i' | 'b' | 'a'

/** The next place at or after `from` where `pattern` (a global regular expression) matches, or -1. */
type Finder = (from: number) => number

// Successive questions never ask from further back, so an answer is reused until it lies behind `from`: each
// search covers new ground only, and a whole pass over the text stays linear.
function finder(text: string, pattern: RegExp): Finder {
  let found = -2
  return (from) => {
    if (found === -1 || found >= from) return found
    pattern.lastIndex = from
    found = pattern.exec(text)?.index ?? -1
    return found
  }
}

// Rule 4 without backtracking: from a "[", the label can only end at the next "]" (it holds none) and the target
// at the next ")" (it holds none), so each candidate is decided at once. Targets are collected in order.
function markLinks(text: string, targets: string[]): string {
  const nextOpen = finder(text, /\[/g)
  const nextClose = finder(text, /\]/g)
  const nextParen = finder(text, /\)/g)
  const parts: string[] = []
  let copied = 0
  for (let open = nextOpen(0); open >= 0;) {
    const close = nextClose(open + 1)
    const end = close > open + 1 && text[close + 1] === '(' ? nextParen(close + 2) : -1
    if (end > close + 2) {
      parts.push(text.slice(copied, open), A_OPEN, text.slice(open + 1, close), A_CLOSE)
      // Marks inside a target were made by rules 2 and 3; the address keeps only its characters.
      targets.push(text.slice(close + 2, end).replace(MARKS, ''))
      copied = end + 1
      open = nextOpen(end + 1)
    } else {
      open = nextOpen(open + 1)
    }
  }
  parts.push(text.slice(copied))
  return parts.join('')
}

const OPENS = new Map<string, Kind>([
  [I_OPEN, 'i'],
  [B_OPEN, 'b'],
  [A_OPEN, 'a'],
])
const CLOSES = new Map<string, Kind>([
  [I_CLOSE, 'i'],
  [B_CLOSE, 'b'],
  [A_CLOSE, 'a'],
])

/**
 * The rich-text rules, in this order over the whole text: line feeds become line breaks; _run_ becomes italics;
 * **run** becomes bold; [label](target) becomes a link. Absent or empty text gives null. A run that holds no
 * text makes no element. Linear in the length of the text.
 */
export function renderRichText(text: string | null | undefined, doc: Document = document): DocumentFragment | null {
  if (!text) return null
  const targets: string[] = []
  const marked = markLinks(
    text
      .replace(MARKS, '')
      .replace(/\n/g, BR)
      .replace(/_([\s\S]*?)_/g, (_m, run: string) => I_OPEN + run + I_CLOSE)
      .replace(/\*\*([\s\S]*?)\*\*/g, (_m, run: string) => B_OPEN + run + B_CLOSE),
    targets,
  )
  let nextTarget = 0

  const fragment = doc.createDocumentFragment()
  // The open runs, outermost first. Their elements are made only when text arrives, so the ones that exist
  // always form the front of the list. At most one run of each kind is open at a time.
  const open: { kind: Kind; target: string; el: HTMLElement | null }[] = []

  const element = (kind: Kind, target: string): HTMLElement => {
    if (kind !== 'a') return doc.createElement(kind)
    if (!isSafeLinkTarget(target)) return doc.createElement('span')
    const a = doc.createElement('a')
    a.href = target.trim()
    a.target = '_blank'
    a.rel = 'noopener noreferrer'
    a.className = RICH_LINK_CLASS
    return a
  }
  // Where text goes: the innermost open run, its element and those of the runs around it made first.
  const textParent = (): Node => {
    let parent: Node = fragment
    for (const run of open) {
      if (!run.el) {
        run.el = element(run.kind, run.target)
        parent.appendChild(run.el)
      }
      parent = run.el
    }
    return parent
  }
  // A line break alone makes no element around it: it goes into the innermost element that exists.
  const breakParent = (): Node => {
    let parent: Node = fragment
    for (const run of open) if (run.el) parent = run.el
    return parent
  }
  // Closing a run that has others open inside it closes those too and reopens them after it, as a browser does
  // with overlapping formatting.
  const end = (kind: Kind) => {
    let at = open.length - 1
    while (at >= 0 && open[at].kind !== kind) at--
    if (at < 0) return
    const inner = open.splice(at).slice(1)
    for (const run of inner) open.push({ kind: run.kind, target: run.target, el: null })
  }

  for (const piece of marked.split(/([\uE000-\uE006])/)) {
    if (piece === '') continue
    const opens = OPENS.get(piece)
    const closes = CLOSES.get(piece)
    if (piece === BR) breakParent().appendChild(doc.createElement('br'))
    else if (opens) open.push({ kind: opens, target: opens === 'a' ? (targets[nextTarget++] ?? '') : '', el: null })
    else if (closes) end(closes)
    else textParent().appendChild(doc.createTextNode(piece))
  }
  return fragment
}

export interface LinkSegment {
  /** Text ahead of the link (raw; shown by the rich-text rules). */
  before: string
  /** Empty when the segment has no link. */
  label: string
  target: string
  /** Text from the end of the link to the next link or the end of the text (raw). */
  after: string
}

// "[" label "](" target ")" on one line, shortest label and target, each link after the end of the previous one.
// From a "[", the label ends at the first "](" and the target at the next ")"; when that fails, a longer label
// fails too, so each candidate is decided at once and the scan stays linear.
function findLinks(source: string): { start: number; close: number; end: number }[] {
  const nextOpen = finder(source, /\[/g)
  const nextClose = finder(source, /\]\(/g)
  const nextParen = finder(source, /\)/g)
  const nextLineEnd = finder(source, /[\n\r\u2028\u2029]/g)
  const links: { start: number; close: number; end: number }[] = []
  for (let start = nextOpen(0); start >= 0;) {
    const lineEnd = nextLineEnd(start + 1)
    const close = nextClose(start + 1)
    const paren = close >= 0 ? nextParen(close + 2) : -1
    const onLine = (at: number) => at >= 0 && (lineEnd < 0 || at < lineEnd)
    if (onLine(close) && onLine(paren)) {
      links.push({ start, close, end: paren + 1 })
      start = nextOpen(paren + 1)
    } else {
      start = nextOpen(start + 1)
    }
  }
  return links
}

/** The links of a help section in order, with the text around each; a text without links is one segment. */
export function splitLinks(text: string | null | undefined): LinkSegment[] {
  const source = text ?? ''
  const links = findLinks(source)
  if (links.length === 0) return [{ before: source, label: '', target: '', after: '' }]
  return links.map((link, i) => ({
    before: i === 0 ? source.slice(0, link.start) : '',
    label: source.slice(link.start + 1, link.close),
    target: source.slice(link.close + 2, link.end - 1),
    after: source.slice(link.end, links[i + 1]?.start ?? source.length),
  }))
}

/** A video id as the video site gives them; anything else could make the player frame load another page. */
const VIDEO_ID = /^[A-Za-z0-9_-]+$/

/**
 * A watch address becomes the embed address (first occurrence of the prefix); any other value is a bare id.
 * Only an exact embed address with a plain video id is given; anything else gives null and no player frame.
 */
export function toEmbedVideoUrl(value: string, site: string = config.youtubeUrl): string | null {
  const watch = `${site}/watch?v=`
  const embed = `${site}/embed/`
  const url = value.includes(watch) ? value.replace(watch, () => embed) : embed + value
  return url.startsWith(embed) && VIDEO_ID.test(url.slice(embed.length)) ? url : null
}

/** What a player frame may do: run the player and show it full screen, nothing that reaches the app. */
export const VIDEO_FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-presentation'

/** Opens an address with the system's default program; a refusal is logged and nothing else happens. */
export function openExternal(address: string): void {
  if (!isSafeLinkTarget(address)) {
    console.error('not opening a link of this kind:', address)
    return
  }
  host()
    .shell.open(address.trim())
    .catch((error: unknown) => console.error('opening the link failed:', errorText(error)))
}
