// "kartello.conf": every choice of ours, as one compact JSON object beside "vendaro.conf" (which keeps its own
// fixed content). Each choice is changed on its own; the others in the file are kept as they are.
import { host } from '../host'

export const OWN_SETTINGS_FILE = 'kartello.conf'

export type OwnSettings = Record<string, unknown>

async function ownSettingsPath(): Promise<string> {
  return `${await host().path.configDir()}/${OWN_SETTINGS_FILE}`
}

/** The file's object; an empty one when it is missing. Throws when it cannot be read or holds no object. */
export async function readOwnSettings(): Promise<OwnSettings> {
  const path = await ownSettingsPath()
  if (!(await host().fs.exists(path))) return {}
  // A byte order mark some editors add is not part of the JSON.
  const parsed: unknown = JSON.parse((await host().fs.readTextFile(path)).replace(/^\uFEFF/, ''))
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error('it holds no object')
  return parsed as OwnSettings
}

// Changes are made one after another, so that two quick changes never write over each other.
let pending: Promise<unknown> = Promise.resolve()

/**
 * Applies `change` to the file's object and writes it back. A file that cannot be read is started afresh
 * (its choices were lost already), so the choice being made is kept.
 */
export function updateOwnSettings(change: (settings: OwnSettings) => void): Promise<void> {
  const run = pending.then(async () => {
    let settings: OwnSettings
    try {
      settings = await readOwnSettings()
    } catch {
      settings = {}
    }
    change(settings)
    await host().fs.writeTextFile(await ownSettingsPath(), JSON.stringify(settings))
  })
  pending = run.catch(() => {})
  return run
}
