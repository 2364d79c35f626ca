// Reading and driving the interface from the end-to-end tests: elements by test id, their texts, the app menu.
import { waitFor } from './harness.js'

export const byTestId = (app, testId) => app.browser.$(`[data-testid="${testId}"]`)

/** The visible texts of every element with the test id, white space folded. */
export async function texts(app, testId) {
  return app.browser.execute(
    (id) =>
      [...document.querySelectorAll(`[data-testid="${id}"]`)].map((el) => el.innerText.trim().replace(/\s+/g, ' ')),
    testId,
  )
}

export async function waitForTexts(app, testId, expected, what, timeoutMs = 20000) {
  let seen = []
  await waitFor(
    async () => JSON.stringify((seen = await texts(app, testId))) === JSON.stringify(expected),
    timeoutMs,
    what,
  ).catch((error) => {
    throw new Error(`${error.message}; seen ${JSON.stringify(seen)}`)
  })
}

/** Chooses an entry of the sidebar's app menu. */
export async function menu(app, entry) {
  await (await byTestId(app, 'app-menu')).click()
  await (await byTestId(app, 'app-menu-list')).waitForDisplayed({ timeout: 5000 })
  await (await app.browser.$(`//*[@role="menuitem" and normalize-space(.)="${entry}"]`)).click()
}
