// The one notice at the foot of the main area ("12 cards moved to the Trash  Undo"): it stays for a while, and
// its action can be taken until it goes. A new notice replaces the one showing.
import { reactive } from 'vue'

export interface Notice {
  id: number
  text: string
  /** The action's button label (e.g. "Undo"), or empty for none. */
  action: string
  run: (() => Promise<void> | void) | null
}

/** How long a notice with an action stays, in milliseconds. */
export const NOTICE_MS = 10_000

export const notice = reactive<{ current: Notice | null }>({ current: null })

let nextId = 1
let timer: ReturnType<typeof setTimeout> | undefined

export function showNotice(text: string, action = '', run: Notice['run'] = null, ms = NOTICE_MS): void {
  clearTimeout(timer)
  const id = nextId++
  notice.current = { id, text, action, run }
  timer = setTimeout(() => {
    if (notice.current?.id === id) notice.current = null
  }, ms)
}

export function dismissNotice(): void {
  clearTimeout(timer)
  notice.current = null
}

/** Takes the notice's action once; the notice goes. */
export async function runNotice(): Promise<void> {
  const current = notice.current
  if (!current?.run) return
  dismissNotice()
  await current.run()
}
