// Why a scan failed, in words a collector can act on. The scanning tool says what went wrong on its last
// standard-error line ("scanline: cannot open scanner ...: the scanner is busy ..."); that line is sorted into
// the few cases a user can do something about, and anything else is shown as the tool said it.

export type ScanFailureKind = 'unreachable' | 'jam' | 'empty' | 'cut' | 'other'

export interface ScanFailure {
  kind: ScanFailureKind
  /** The plain sentence shown under "Scan failed". */
  message: string
  /** What the tool or the cutting step said, for the log and for the curious. */
  detail: string
}

const MESSAGES: Record<Exclude<ScanFailureKind, 'other'>, string> = {
  unreachable:
    'The scanner is not connected or is busy. Check that it is switched on and plugged in, and that no other program is using it.',
  jam: 'The paper jammed in the feeder. Clear the jam and put the cards that did not go through back in the feeder.',
  empty: 'The feeder is empty. Put the cards in the feeder.',
  cut: 'The scanned page could not be cut into cards.',
}

// Checked in order: a jam or an empty feeder is named as such even when the line also says the scan failed.
const PATTERNS: [Exclude<ScanFailureKind, 'other' | 'cut'>, RegExp][] = [
  ['jam', /\bjam(med)?\b/i],
  ['empty', /no paper|no documents?\b|out of documents|feeder is empty|no docs\b/i],
  [
    'unreachable',
    /\bbusy\b|cannot open scanner|not available|no such device|not connected|device not found|invalid argument|access .*denied/i,
  ],
]

/** The tool's last error line without its "scanline: " lead. */
function withoutToolName(line: string): string {
  return line.replace(/^\s*(tools\/)?scanline:\s*/, '').trim()
}

/** Sorts the scanning tool's failure text into a case with a plain message. */
export function scanFailureOf(toolText: string): ScanFailure {
  const detail = withoutToolName(toolText)
  if (/could not be started/.test(detail))
    return { kind: 'other', message: 'The scanning program could not be started.', detail }
  for (const [kind, pattern] of PATTERNS) if (pattern.test(detail)) return { kind, message: MESSAGES[kind], detail }
  return {
    kind: 'other',
    message: detail ? `The scanner reported: ${detail}.` : 'The scanner reported an error.',
    detail,
  }
}

/** A page that was scanned but could not be cut into cards. */
export function cutFailureOf(reason: string): ScanFailure {
  return { kind: 'cut', message: MESSAGES.cut, detail: reason }
}
