// The interface's side of the host updater: a check turned into a result, the manual check of the sidebar
// menu, and an installation that settles when the host reports it done or failed.
import { errorText, host } from '../host'
import type { UpdatesDialogState } from '../state/sharedState'

export interface UpdateManifest {
  version: string
  date?: string
  body?: string
}

export interface UpdateCheckResult {
  shouldUpdate: boolean
  manifest: UpdateManifest | null
}

/** One check; fails with the updater's error text. */
export async function checkForUpdate(): Promise<UpdateCheckResult> {
  const notice = await host().updater.check()
  switch (notice.status) {
    case 'UPDATE_AVAILABLE': {
      const manifest: UpdateManifest = { version: notice.version }
      if (notice.date !== undefined) manifest.date = notice.date
      if (notice.body !== undefined) manifest.body = notice.body
      return { shouldUpdate: true, manifest }
    }
    case 'UPTODATE':
      return { shouldUpdate: false, manifest: null }
    case 'ERROR':
      throw notice.error
    default:
      throw `unexpected answer to an update check: ${notice.status}`
  }
}

/** "Check for Updates...": on success the dialog opens with the result; a failure opens nothing and is logged. */
export async function checkForUpdatesFromMenu(dialog: UpdatesDialogState): Promise<void> {
  try {
    const result = await checkForUpdate()
    dialog.isNewVersion = result.shouldUpdate
    dialog.manifestValue = result.manifest
    dialog.open = true
  } catch (error) {
    console.error('update check failed:', errorText(error))
  }
}

/**
 * Asks the host to install the offered version. Resolves on "DONE", fails with the text of "ERROR". Only
 * notices after the installation's "PENDING" count, so a check's answer arriving meanwhile is not taken for it.
 */
export function installUpdate(): Promise<void> {
  const api = host()
  return new Promise<void>((resolve, reject) => {
    let started = false
    const stop = api.onEvent((event) => {
      if (event.type !== 'updater') return
      if (event.status === 'PENDING') started = true
      else if (!started) return
      else if (event.status === 'DONE') {
        stop()
        resolve()
      } else if (event.status === 'ERROR') {
        stop()
        reject(event.error)
      }
    })
    api.updater.install().catch((error: unknown) => {
      stop()
      reject(error)
    })
  })
}
