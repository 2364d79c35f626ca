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

/**
 * The rich-text rules, in this order over the whole text: line feeds become line breaks; _run_ becomes italics;
 * **run** becomes bold; [label](target) becomes a link. Absent or empty text gives null.
 */
export function renderRichText(text: string | null | undefined, doc: Document = document): DocumentFragment | null {
  if (!text) return null
  const targets: string[] = []
  const marked = text
    .replace(MARKS, '')
    .replace(/\n/g, BR)
    .replace(/_([\s\S]*?)_/g, (_m, run: string) => I_OPEN + run + I_CLOSE)
    .replace(/\*\*([\s\S]*?)\*\*/g, (_m, run: string) => B_OPEN + run + B_CLOSE)
    .replace(/\[([^\]]+)\]\(([^)]+)\)/g, (_m, label: string, target: string) => {
      // Marks inside a target were made by rules 2 and 3; the address keeps only its characters.
      targets.push(target.replace(MARKS, ''))
      return A_OPEN + label + A_CLOSE
    })

  const fragment = doc.createDocumentFragment()
  const open: { kind: Kind; el: HTMLElement }[] = []
  const current = (): Node => open.at(-1)?.el ?? fragment

  const start = (kind: Kind, el: HTMLElement) => {
    current().appendChild(el)
    open.push({ kind, el })
  }
  const element = (kind: Kind): HTMLElement => {
    if (kind !== 'a') return doc.createElement(kind)
    const target = targets.shift() ?? ''
    if (!isSafeLinkTarget(target)) return doc.createElement('span')
    const a = doc.createElement('a')
    a.href = target.trim()
    a.target = '_blank'
    a.rel = 'noopener noreferrer'
    a.className = RICH_LINK_CLASS
    return a
  }
  // Closing an element that has others open inside it closes those too and reopens them after it, as a
  // browser does with overlapping formatting.
  const end = (kind: Kind) => {
    const at = open.map((o) => o.kind).lastIndexOf(kind)
    if (at < 0) return
    const inner = open.splice(at).slice(1)
    for (const o of inner) start(o.kind, o.el.cloneNode(false) as HTMLElement)
  }

  let plain = ''
  const flush = () => {
    if (plain) current().appendChild(doc.createTextNode(plain))
    plain = ''
  }
  for (const ch of marked) {
    switch (ch) {
      case BR:
        flush()
        current().appendChild(doc.createElement('br'))
        break
      case I_OPEN:
        flush()
        start('i', element('i'))
        break
      case B_OPEN:
        flush()
        start('b', element('b'))
        break
      case A_OPEN:
        flush()
        start('a', element('a'))
        break
      case I_CLOSE:
        flush()
        end('i')
        break
      case B_CLOSE:
        flush()
        end('b')
        break
      case A_CLOSE:
        flush()
        end('a')
        break
      default:
        plain += ch
    }
  }
  flush()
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

/** The links of a help section in order, with the text around each; a text without links is one segment. */
export function splitLinks(text: string | null | undefined): LinkSegment[] {
  const source = text ?? ''
  const links = [...source.matchAll(/\[(.*?)\]\((.*?)\)/g)]
  if (links.length === 0) return [{ before: source, label: '', target: '', after: '' }]
  return links.map((m, i) => {
    const end = m.index + m[0].length
    const next = links[i + 1]?.index ?? source.length
    return {
      before: i === 0 ? source.slice(0, m.index) : '',
      label: m[1],
      target: m[2],
      after: source.slice(end, next),
    }
  })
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
