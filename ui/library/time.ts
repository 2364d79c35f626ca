// The time and size texts of the library: local "YYYY-MM-DD HH:mm:ss" (so that text order is time order),
// English relative ages, and kibibytes with one decimal.
import dayjs from 'dayjs'
import relativeTime from 'dayjs/plugin/relativeTime'

// The plugin's default thresholds and rounding are exactly the age table of the library.
dayjs.extend(relativeTime)

export const TIME_FORMAT = 'YYYY-MM-DD HH:mm:ss'

// The text of the last second formatted: the files of a folder are mostly written within the same seconds,
// and a large library formats tens of thousands of them.
let lastSecond = Number.NaN
let lastText = ''

/** A moment (milliseconds since the epoch, or a Date) as local "YYYY-MM-DD HH:mm:ss". */
export function formatTime(moment: number | Date): string {
  const second = Math.floor(+moment / 1000)
  if (second !== lastSecond) {
    lastText = dayjs(moment).format(TIME_FORMAT)
    lastSecond = second
  }
  return lastText
}

/** The age of a moment as relative English text: "a few seconds ago", "3 days ago", "in an hour". */
export function timeAgo(moment: number | Date, now: number | Date = Date.now()): string {
  return dayjs(moment).from(dayjs(now))
}

/** The age of a "YYYY-MM-DD HH:mm:ss" local time text. */
export function timeAgoOfText(modified: string, now: number | Date = Date.now()): string {
  return timeAgo(dayjs(modified).valueOf(), now)
}

/** Bytes as kibibytes with exactly one decimal, without the unit: 512 gives "0.5". */
export function sizeText(bytes: number): string {
  return (bytes / 1024).toFixed(1)
}
