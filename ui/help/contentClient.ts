// The content service client: one GET form for every request, the four endpoints, and the mappings from the
// service's REST answers (`data` holding records of `id` and `attributes`) to the records the screens read.
import { config } from '../config'

/** Where requests go and the credential they carry. The token is a secret: it is sent, never logged. */
export interface ContentSource {
  base: string
  token: string
  fetch?: typeof fetch
}

export function configuredSource(): ContentSource {
  return { base: config.contentUrl, token: config.contentToken }
}

export type QueryPairs = [string, string][]

const KEPT = /[A-Za-z0-9*\-._]/

/** Form encoding: letters, digits and "*-._" as they are, a space as "+", every other byte as %XX (upper case). */
export function formEncode(text: string): string {
  let out = ''
  for (const ch of text) {
    if (KEPT.test(ch)) out += ch
    else if (ch === ' ') out += '+'
    else for (const byte of new TextEncoder().encode(ch)) out += '%' + byte.toString(16).toUpperCase().padStart(2, '0')
  }
  return out
}

/** The request address: base + "/api" + path + "?" + the encoded pairs, then "&" and `extra` as it stands. */
export function contentAddress(base: string, path: string, query: QueryPairs, extra?: string): string {
  const pairs = query.map(([key, value]) => `${formEncode(key)}=${formEncode(value)}`).join('&')
  return `${base}/api${path}?${pairs}${extra ? `&${extra}` : ''}`
}

/**
 * GET from the content service; the body is parsed as JSON whatever the status. A failed request or parse is
 * logged as "Error StrapiApi" and answers undefined.
 */
export async function requestContent(
  path: string,
  query: QueryPairs,
  extra?: string,
  source: ContentSource = configuredSource(),
): Promise<unknown> {
  try {
    if (!source.base) throw new Error('no content service address is configured')
    const response = await (source.fetch ?? fetch)(contentAddress(source.base, path, query, extra), {
      method: 'GET',
      headers: { Authorization: `Bearer ${source.token}` },
    })
    return await response.json()
  } catch (error) {
    console.error('Error StrapiApi', error instanceof Error ? error.message : error)
    return undefined
  }
}

export const endpoints = {
  appHelpArticles: {
    path: '/app-help-articles',
    query: [
      ['populate[0]', 'content'],
      ['populate[1]', 'content.image,content.video,content.poster'],
    ] as QueryPairs,
  },
  changeLog: {
    path: '/changelog-desktop-apps',
    query: [['sort', 'date:DESC']] as QueryPairs,
    extra:
      'populate[0]=section,improvement&populate[1]=section.video,section.images&populate[2]=section.video.file,section.video.poster',
  },
  sidebarAds: { path: '/sidebar-ads', query: [['populate', '*']] as QueryPairs },
  macWelcomeScreen: { path: '/mac-welcome-screen', query: [['populate', '*']] as QueryPairs },
} as const

// ---- records ----

export interface Media {
  data?: { id?: number; attributes?: { url?: string } } | null
}

export interface ContentBlock {
  id: number
  __component: string
  title?: string
  text?: string
  image?: Media
  video?: Media
  poster?: Media
  youtubeLink?: string
}

export interface HelpArticle {
  id: number
  articleTitle: string
  linkTitle: string
  content: ContentBlock[]
}

export interface SidebarAd {
  id: number
  description: string
  link: string
  icon: string
}

export interface WelcomeArticleRef {
  id: number
  attributes: { linkTitle: string }
}

export interface MacWelcomeScreen {
  title?: string
  blurb?: string
  titleIcon?: string
  app_help_articles?: WelcomeArticleRef[]
}

export interface ChangelogSection {
  id?: number
  title?: string | null
  images?: Media | null
  video?: { id?: number; file?: Media | null; poster?: Media | null } | null
  youtubeLink?: string | null
  description?: string | null
  /** Set by the changelog page when the user starts this section's video. */
  showControls?: boolean
}

export interface ChangelogRecord {
  id: number
  attributes: {
    date: string
    title: string
    section?: ChangelogSection[] | null
    improvement?: { id?: number; bullet: string }[] | null
  }
  /** Set by the changelog page: the improvements list is open. */
  open?: boolean
}

export type BlockKind = 'section' | 'image' | 'video' | 'youtube' | null

/** A block's type: the first test its type name passes, in this order; none shows nothing. */
export function blockKind(component: string | undefined): BlockKind {
  const name = component ?? ''
  if (name.includes('.content-section')) return 'section'
  if (name.includes('.inline-image')) return 'image'
  if (name.includes('.video')) return 'video'
  if (name.includes('.youtube-video')) return 'youtube'
  return null
}

/** A media record's address: the base address followed by its path. An address that is already absolute stays. */
export function mediaUrl(media: Media | null | undefined, base: string = config.contentUrl): string {
  const url = media?.data?.attributes?.url
  if (!url) return ''
  return /^https?:\/\//i.test(url) ? url : base + url
}

// ---- decoding: answers are checked field by field; an answer without the expected fields is an error ----

export type JsonObject = Record<string, unknown>

export function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function dataList(answer: unknown): JsonObject[] {
  const data = isJsonObject(answer) ? answer.data : undefined
  if (!Array.isArray(data)) throw new Error(answerProblem(answer, 'the answer holds no list of records'))
  return data.map((record, index) => {
    if (!isJsonObject(record)) throw new Error(`record ${index + 1} is not an object`)
    return record
  })
}

function attributesOf(record: JsonObject, what: string): JsonObject {
  if (!isJsonObject(record.attributes)) throw new Error(`${what} has no attributes`)
  return record.attributes
}

function idOf(record: JsonObject, what: string): number {
  if (typeof record.id !== 'number' || !Number.isInteger(record.id)) throw new Error(`${what} has no integer id`)
  return record.id
}

function text(value: unknown, what: string): string {
  if (typeof value !== 'string') throw new Error(`${what} is not a text`)
  return value
}

/** A text that may be missing (absent or null gives undefined). */
function optionalText(value: unknown, what: string): string | undefined {
  return value === undefined || value === null ? undefined : text(value, what)
}

/** A list that may be missing (absent or null gives an empty one), each entry an object. */
function objectList(value: unknown, what: string): JsonObject[] {
  if (value === undefined || value === null) return []
  if (!Array.isArray(value)) throw new Error(`${what} is not a list`)
  return value.map((entry, index) => {
    if (!isJsonObject(entry)) throw new Error(`${what}: entry ${index + 1} is not an object`)
    return entry
  })
}

/** A media's `data.attributes.url`; undefined when the media or its `data` is missing. */
function mediaPath(media: unknown, what: string): string | undefined {
  if (media === undefined || media === null) return undefined
  if (!isJsonObject(media)) throw new Error(`${what} is not a media record`)
  if (media.data === undefined || media.data === null) return undefined
  if (!isJsonObject(media.data) || !isJsonObject(media.data.attributes)) throw new Error(`${what} has no address`)
  return text(media.data.attributes.url, `${what}'s address`)
}

/** The service's own error text when it sent one (an error status comes with a JSON error body). */
export function answerProblem(answer: unknown, fallback: string): string {
  const error = isJsonObject(answer) ? answer.error : undefined
  if (isJsonObject(error)) return `${error.status ?? ''} ${error.name ?? ''}: ${error.message ?? ''}`.trim()
  if (answer === undefined) return 'no answer'
  return fallback
}

export function toHelpArticles(answer: unknown): HelpArticle[] {
  return dataList(answer).map((record, index) => {
    const what = `article ${index + 1}`
    const attributes = attributesOf(record, what)
    return {
      id: idOf(record, what),
      articleTitle: text(attributes.articleTitle, `${what}'s articleTitle`),
      linkTitle: text(attributes.linkTitle, `${what}'s linkTitle`),
      // The blocks' own fields are optional and each screen reads them with care; only their shape is checked here.
      content: objectList(attributes.content, `${what}'s content`) as unknown as ContentBlock[],
    }
  })
}

/** `base` is prefixed to icon paths; the built-in content passes "" so its addresses stand as they are. */
export function toSidebarAds(answer: unknown, base: string): SidebarAd[] {
  return dataList(answer).map((record, index) => {
    const what = `news entry ${index + 1}`
    const attributes = attributesOf(record, what)
    const icon = mediaPath(attributes.icon, `${what}'s icon`)
    return {
      id: idOf(record, what),
      description: optionalText(attributes.description, `${what}'s description`) ?? '',
      link: optionalText(attributes.link, `${what}'s link`) ?? '',
      icon: icon !== undefined ? base + icon : '',
    }
  })
}

/** undefined when the answer holds no record (the store then keeps what it has). */
export function toMacWelcomeScreen(answer: unknown, base: string): MacWelcomeScreen | undefined {
  const record = isJsonObject(answer) ? answer.data : undefined
  if (!record) {
    if (answer === undefined || (isJsonObject(answer) && answer.error))
      throw new Error(answerProblem(answer, 'no record'))
    return undefined
  }
  if (!isJsonObject(record)) throw new Error('the welcome record is not an object')
  const attributes = attributesOf(record, 'the welcome record')
  const related = attributes.app_help_articles
  const articles = objectList(isJsonObject(related) ? related.data : undefined, "the welcome record's articles")
  const icon = mediaPath(attributes.titleIcon, "the welcome record's title icon")
  return {
    title: optionalText(attributes.title, "the welcome record's title"),
    blurb: optionalText(attributes.blurb, "the welcome record's blurb"),
    // The relation's list as the service sent it, once each entry is known to name an article.
    app_help_articles: articles.map((article, index) => {
      const what = `welcome article ${index + 1}`
      idOf(article, what)
      text(attributesOf(article, what).linkTitle, `${what}'s linkTitle`)
      return article as unknown as WelcomeArticleRef
    }),
    titleIcon: icon ? base + icon : '',
  }
}

/** The list unchanged; an answer without a list gives an empty one. */
export function toChangeLog(answer: unknown): ChangelogRecord[] {
  if (answer === undefined) throw new Error('no answer')
  if (!isJsonObject(answer) || !Array.isArray(answer.data)) return []
  // Kept exactly as the service sent it; the changelog page reads every field with care, so records need only be objects.
  answer.data.forEach((record, index) => {
    if (!isJsonObject(record)) throw new Error(`changelog record ${index + 1} is not an object`)
  })
  return answer.data as ChangelogRecord[]
}

/** An article page's id: the number formed by the leading decimal digits, or null without any ("getting-started"). */
export function articleIdOf(param: unknown): number | null {
  const text = Array.isArray(param) ? String(param[0] ?? '') : String(param ?? '')
  const digits = /^\d+/.exec(text)
  return digits ? Number(digits[0]) : null
}
