// A small JSON file of its own in the user's configuration folder (the settings file, and any beside it): read so
// that a damaged file is never lost, and written so that no change is lost or overtaken and a failure is shown.
import { ref } from 'vue'
import { errorText, host } from '../host'

/** The last failed save, shown in the window until a later save of that file succeeds or the user dismisses it. */
export const configSaveFailure = ref<{ file: string; reason: string } | null>(null)

// Copies of damaged files are numbered "<name>.bad", "<name>.bad.2", ... up to this many (the host admits four digits).
const MOST_DAMAGED_COPIES = 9999

export class ConfigFile {
  // Set while a damaged file could not be copied aside: it is then not overwritten, so it is never lost.
  private damagedNotKept = false
  // Saves run one after another: two writes of one file may otherwise land in either order.
  private saving: Promise<void> = Promise.resolve()

  constructor(readonly name: string) {}

  async path(name = this.name): Promise<string> {
    return `${await host().path.configDir()}/${name}`
  }

  /**
   * The file's JSON value, or undefined when there is no file or it is damaged: not JSON (a UTF-8 byte-order mark
   * ahead of it is fine) or refused by `check`, which throws for a value of the wrong shape. A damaged file is
   * first copied aside under a name no earlier copy has.
   */
  async read(check: (value: unknown) => void = () => {}): Promise<unknown> {
    this.damagedNotKept = false
    const path = await this.path()
    if (!(await host().fs.exists(path))) return undefined
    try {
      const value: unknown = JSON.parse((await host().fs.readTextFile(path)).replace(/^\uFEFF/, ''))
      check(value)
      return value
    } catch (error) {
      console.error(`${this.name}: ${errorText(error)}`)
      await this.keepDamaged()
      return undefined
    }
  }

  /** Writes the text that `contents` gives when this save's turn comes, so the latest state is what stays. */
  write(contents: () => string): Promise<void> {
    const run = this.saving.then(() => this.writeNow(contents()))
    this.saving = run.catch(() => {})
    return run
  }

  private async writeNow(text: string): Promise<void> {
    try {
      if (this.damagedNotKept) {
        await this.keepDamaged()
        if (this.damagedNotKept)
          throw new Error(`${this.name} is not saved: the unreadable file could not be kept aside`)
      }
      await host().fs.writeTextFile(await this.path(), text)
    } catch (error) {
      const reason = errorText(error)
      console.error(`saving ${this.name} failed: ${reason}`)
      configSaveFailure.value = { file: this.name, reason }
      throw error
    }
    if (configSaveFailure.value?.file === this.name) configSaveFailure.value = null
  }

  private async keepDamaged(): Promise<void> {
    try {
      const aside = await this.freeDamagedName()
      await host().fs.copyFile(await this.path(), await this.path(aside))
      this.damagedNotKept = false
      console.error(`${this.name} could not be read; it was kept as ${aside} and the defaults are used`)
    } catch (error) {
      this.damagedNotKept = true
      console.error(
        `${this.name} could not be read nor kept aside (${errorText(error)}); the defaults are used and the file is left as it is`,
      )
    }
  }

  private async freeDamagedName(): Promise<string> {
    for (let n = 1; n <= MOST_DAMAGED_COPIES; n++) {
      const name = n === 1 ? `${this.name}.bad` : `${this.name}.bad.${n}`
      if (!(await host().fs.exists(await this.path(name)))) return name
    }
    throw new Error(`${MOST_DAMAGED_COPIES} damaged copies of ${this.name} are kept already`)
  }
}
