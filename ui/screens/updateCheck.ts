// The manual update check of the sidebar menu: one question to the host's updater, turned into a result.
import { host } from '../host'

export interface UpdateCheckResult {
  shouldUpdate: boolean
  manifest: { version: string; date?: string; body?: string } | null
}

/** Fails with the updater's error text when the check could not be made. */
export async function manualUpdateCheck(): Promise<UpdateCheckResult> {
  const notice = await host().updater.check()
  switch (notice.status) {
    case 'UPDATE_AVAILABLE':
      return { shouldUpdate: true, manifest: { version: notice.version, date: notice.date, body: notice.body } }
    case 'UPTODATE':
      return { shouldUpdate: false, manifest: null }
    case 'ERROR':
      throw notice.error
    default:
      throw `unexpected answer to an update check: ${notice.status}`
  }
}
