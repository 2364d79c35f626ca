import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { setHost } from '../host'
import { useStrapiHome } from '../help/strapiHome'
import { scanDialogKey, type ScanDialogState } from '../state/sharedState'
import ScanImagesDialog from './ScanImagesDialog.vue'
import { settle, setupScanEnv, type Env } from './scanTestEnv'

let wrapper: VueWrapper | null = null
let dialog: ScanDialogState

function show(env: Env) {
  dialog = env.dialog
  wrapper = mount(ScanImagesDialog, {
    props: { flow: env.flow },
    global: { provide: { [scanDialogKey as symbol]: dialog } },
    attachTo: document.body,
  })
}

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? ''
const buttons = () =>
  [...document.querySelectorAll<HTMLButtonElement>('[data-testid="scan-footer"] button')]
    .filter(
      (b) =>
        b.getAttribute('role') !== 'tab' &&
        b.getAttribute('role') !== 'switch' &&
        b.getAttribute('role') !== 'checkbox',
    )
    .filter((b) => !b.closest('[data-testid="scan-hint"]'))
    .map((b) => b.textContent!.trim())
function button(label: string): HTMLButtonElement {
  const found = [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent!.trim() === label)
  if (!found) throw new Error(`no button "${label}" in: ${text()}`)
  return found
}
async function escape() {
  document.activeElement!.dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }),
  )
  await flushPromises()
  await settle()
}
async function click(el: HTMLElement) {
  el.click()
  await flushPromises()
  await settle()
  await flushPromises()
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  setHost(null)
  vi.restoreAllMocks()
})

describe('flatbed dialog', () => {
  it('walks fronts then backs with the footer of each step', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 2 }], [{ cards: 2 }])
    show(env)
    await flushPromises()
    expect(text()).toContain('Scan front sides first')
    expect(text()).toContain('Flip the cards and scan backs')
    expect(text()).toContain('Scan with your scanner cover open to get better results')
    expect(buttons()).toEqual(['Scan Images'])
    expect(button('Back Side').disabled).toBe(true)

    await click(button('Scan Images'))
    expect(document.querySelectorAll('[data-testid="scan-pair"]')).toHaveLength(2)
    expect(buttons()).toEqual(['Rescan Fronts', 'Complete Scanning'])
    expect(button('Complete Scanning').disabled).toBe(true)
    expect(text()).toContain('Switch to back side to scan back images')
    await click(button('Got it'))
    expect(text()).not.toContain('Switch to back side to scan back images')
    expect(document.querySelector<HTMLImageElement>('[data-testid="scan-preview"]')?.src).toMatch(
      /^data:image\/jpeg;base64,/,
    )

    await click(button('Back Side'))
    expect(buttons()).toEqual(['Scan Images', 'Complete Scanning'])
    await click(button('Scan Images'))
    expect(buttons()).toEqual(['Rescan Backs', 'Complete Scanning'])
    expect(text()).toContain('Keep Scanning')
    expect(text()).toContain('Complete scanning with “keep scanning” checked to scan new images')
    expect(button('Complete Scanning').disabled).toBe(false)
    expect(document.querySelectorAll('[data-testid="thumb-back"] img')).toHaveLength(2)
  })

  it('draws a turned card turned, and front only hides the backs and changes the advice', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 1 }])
    show(env)
    await flushPromises()
    button('Scan Images') // present before the switch
    await click(document.querySelector<HTMLElement>('[role="switch"]')!)
    expect(text()).toContain('Click “Scan Images” to scan front side of the cards')
    expect(text()).toContain('To scan more cards, click “Complete Scanning” with “Keep Scanning” checked')
    expect(document.querySelector('[role="tablist"]')).toBeNull()
    await click(button('Scan Images'))
    expect(buttons()).toEqual(['Rescan Images', 'Complete Scanning'])
    expect(document.querySelector('[data-testid="thumb-back"]')).toBeNull()
    await click(document.querySelector<HTMLElement>('[aria-label="Rotate Image"]')!)
    await click(document.querySelector<HTMLElement>('[aria-label="Rotate Image"]')!)
    expect(document.querySelector<HTMLImageElement>('[data-testid="thumb-front"] img')!.style.transform).toBe(
      'rotate(180deg)',
    )
  })

  it('Escape over the crop editor closes only the editor; the next Escape asks before discarding the batch', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 2 }])
    show(env)
    await flushPromises()
    await click(button('Scan Images'))
    await click(document.querySelector<HTMLElement>('[data-testid="thumb-front"] [aria-label="Edit Image"]')!)
    expect(document.querySelector('[data-testid="crop-editor"]')).not.toBeNull()
    await escape()
    expect(document.querySelector('[data-testid="crop-editor"]')).toBeNull()
    expect(dialog.open).toBe(true)
    expect(document.querySelectorAll('[data-testid="scan-pair"]')).toHaveLength(2)
    await escape()
    expect(dialog.open).toBe(true)
    expect(document.querySelector('[data-testid="discard-question"]')?.textContent).toContain(
      'These 2 cards have not been added to the folder yet',
    )
    // Escape on the question answers it with "keep".
    await escape()
    expect(document.querySelector('[data-testid="discard-question"]')).toBeNull()
    expect(dialog.open).toBe(true)
    await escape()
    await click(button('Discard 2 Cards'))
    expect(dialog).toEqual({ open: false, scanner: null })
    expect(env.flow.state.results).toEqual([])
  })

  it('a click outside with a batch asks; "Keep Cards" leaves the batch in place', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 1 }])
    show(env)
    await flushPromises()
    await click(button('Scan Images'))
    const backdrop = document.querySelector<HTMLElement>('.app-dialog-backdrop')!
    backdrop.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }))
    await flushPromises()
    await settle()
    expect(text()).toContain('This card has not been added to the folder yet')
    await click(button('Keep Cards'))
    expect(dialog.open).toBe(true)
    expect(document.querySelectorAll('[data-testid="scan-pair"]')).toHaveLength(1)
  })

  it('a failed scan says why in the preview column and "Try Again" scans again', async () => {
    const env = setupScanEnv('flatbed')
    show(env)
    await flushPromises()
    await click(button('Scan Images')) // no page scripted: the tool reports an empty feeder
    const notice = document.querySelector('[data-testid="scan-failure"]')!
    expect(notice.getAttribute('role')).toBe('alert')
    expect(notice.textContent).toContain('Scan failed')
    expect(notice.textContent).toContain('The feeder is empty.')
    expect(buttons()).toEqual(['Scan Images'])
    env.runs.push([{ cards: 2 }])
    await click(button('Try Again'))
    expect(document.querySelector('[data-testid="scan-failure"]')).toBeNull()
    expect(document.querySelectorAll('[data-testid="scan-pair"]')).toHaveLength(2)
  })

  it('the magnifier shows a pair large, front beside back; Escape closes only the large view', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 1 }], [{ cards: 1 }])
    show(env)
    await flushPromises()
    await click(button('Scan Images'))
    await click(button('Back Side'))
    await click(button('Scan Images'))
    env.flow.rotate(0, 'back')
    await click(document.querySelector<HTMLElement>('[data-testid="view-large"]')!)
    const viewer = document.querySelector('[data-testid="card-viewer"]')!
    const front = viewer.querySelector<HTMLImageElement>('[data-testid="viewer-front"] img')!
    const back = viewer.querySelector<HTMLImageElement>('[data-testid="viewer-back"] img')!
    expect(front.src).toBe(env.flow.state.results[0].front!.image)
    expect(back.src).toBe(env.flow.state.results[0].back!.image)
    expect(back.style.transform).toContain('rotate(90deg)')
    await click(viewer.querySelector<HTMLElement>('[aria-label="Zoom in"]')!)
    expect(viewer.querySelector('[data-testid="viewer-zoom"]')!.textContent).toBe('125%')
    await escape()
    expect(document.querySelector('[data-testid="card-viewer"]')).toBeNull()
    expect(dialog.open).toBe(true)
  })

  it('closing clears the batch and the shared state; a commit leaves the summary behind', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 2 }], [{ cards: 2 }])
    show(env)
    await flushPromises()
    await click(button('Scan Images'))
    await click(button('Back Side'))
    await click(button('Scan Images'))
    await click(button('Complete Scanning'))
    await settle()
    expect(dialog).toEqual({ open: false, scanner: null })
    expect(document.querySelector('[data-testid="scan-summary"]')?.textContent).toContain('2 added to folder')
    expect(text()).toContain('Now what? Import to Vendaro for automatic card documenting and marketplace listing')
    await click(document.querySelector<HTMLElement>('[data-testid="scan-summary"] button')!)
    expect(document.querySelector('[data-testid="scan-summary"]')).toBeNull()
  })
})

describe('support menu', () => {
  it('lists the help articles and shows one over the dialog body until "Back to Scan Images"', async () => {
    const env = setupScanEnv('flatbed')
    useStrapiHome().appHelpArticles = [
      { id: 1, articleTitle: 'Getting good scans', linkTitle: 'Scanning tips', content: [] },
      { id: 2, articleTitle: 'Feeding cards', linkTitle: 'Using a feeder', content: [] },
    ]
    show(env)
    await flushPromises()
    await click(button('Support'))
    const panel = document.querySelector('[data-testid="support-panel"]')!
    expect(panel.textContent).toContain('Help Categories')
    expect([...panel.querySelectorAll('li')].map((li) => li.textContent!.trim())).toEqual([
      'Scanning tips',
      'Using a feeder',
    ])
    await click(button('Using a feeder'))
    expect(document.querySelector('[data-testid="support-article"]')?.textContent).toContain('Feeding cards')
    await click(button('Back to Scan Images'))
    expect(document.querySelector('[data-testid="support-article"]')).toBeNull()
    expect(buttons()).toEqual(['Scan Images'])
  })
})

describe('feeder dialog', () => {
  it('starts, continues and completes; no edit buttons', async () => {
    const env = setupScanEnv('autofeed')
    env.runs.push([{ cards: 1 }, { cards: 1 }])
    show(env)
    await flushPromises()
    expect(text()).toContain('Continuously feed cards into the autofeed scanner')
    expect(text()).toContain('Front & Back sides will be scanned simultaneously')
    expect(text()).not.toContain('Scan with your scanner cover open')
    expect(buttons()).toEqual(['Start Scan'])
    await click(button('Start Scan'))
    expect(buttons()).toEqual(['Continue Scanning', 'Complete Scanning'])
    expect(document.querySelectorAll('[data-testid="scan-pair"]')).toHaveLength(1)
    expect(document.querySelector('[aria-label="Edit Image"]')).toBeNull()
    expect(document.querySelector('[role="switch"]')).toBeNull()
  })
})

describe('pairs, numbers and the hands', () => {
  const enter = async () => {
    const target = document.querySelector<HTMLElement>(
      '[data-testid="scan-results"], [data-testid="scan-empty-flatbed"]',
    )!
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    await flushPromises()
    await settle()
    await flushPromises()
  }
  const row = (n: number, skip = -1) =>
    Array.from({ length: n + (skip >= 0 ? 1 : 0) }, (_, i) => ({
      left: 900 * i,
      top: 10,
      width: 600,
      height: 840,
    })).filter((_, i) => i !== skip)

  it('names the scanner, shows the missing back and every pair with the number it will get', async () => {
    const env = setupScanEnv('flatbed', { fileIdx: 41 })
    env.runs.push([{ cards: 3, boxes: row(3) }], [{ cards: 2, boxes: row(2, 1) }])
    show(env)
    await flushPromises()
    expect(document.querySelector('[data-testid="scan-dialog"]')!.textContent).toContain('Scan Images — Fixture')
    await click(button('Scan Images'))
    // Before the backs are scanned no back counts as missing.
    expect(document.querySelectorAll('[data-missing="true"]')).toHaveLength(0)
    await click(button('Back Side'))
    await click(button('Scan Images'))
    const pairs = [...document.querySelectorAll('[data-testid="scan-pair"]')].map((cell) => ({
      index: cell.querySelector('[data-testid="pair-index"]')!.textContent!.trim(),
      number: cell.querySelector('[data-testid="pair-number"]')!.textContent!.trim(),
      names: [...cell.querySelectorAll('[data-testid="thumb-name"]')].map((n) => n.textContent!.trim()),
      missing: [...cell.querySelectorAll('[data-missing="true"]')].map((n) => n.getAttribute('data-testid')),
    }))
    expect(pairs).toEqual([
      { index: '1', number: 'KRT-00000041', names: ['KRT-00000041-front.jpg', 'KRT-00000041-back.jpg'], missing: [] },
      { index: '2', number: 'KRT-00000042', names: ['KRT-00000042-front.jpg', ''], missing: ['thumb-back'] },
      { index: '3', number: 'KRT-00000043', names: ['KRT-00000043-front.jpg', 'KRT-00000043-back.jpg'], missing: [] },
    ])

    // The commit asks first; "Not Yet" leaves the batch, "Commit" files it.
    await click(button('Complete Scanning'))
    expect(document.querySelector('[data-testid="missing-question"]')!.textContent).toContain(
      '1 card has no back — commit it as a front only?',
    )
    await click(button('Not Yet'))
    expect(document.querySelector('[data-testid="missing-question"]')).toBeNull()
    expect(env.store.folders[0].cards).toHaveLength(0)
    await click(button('Complete Scanning'))
    await click(button('Commit'))
    expect(env.store.folders[0].cards).toHaveLength(3)
  })

  it('draws an outline with its pair number over each card of the previewed page', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 2, boxes: row(2) }], [{ cards: 1, boxes: [row(2)[1]] }])
    show(env)
    await flushPromises()
    await click(button('Scan Images'))
    await click(button('Back Side'))
    await click(button('Scan Images'))
    // happy-dom loads no picture: tell the preview its page size as a loaded picture would.
    const img = document.querySelector<HTMLImageElement>('[data-testid="scan-preview"]')!
    Object.defineProperty(img, 'naturalWidth', { value: 2550 })
    Object.defineProperty(img, 'naturalHeight', { value: 3300 })
    img.dispatchEvent(new Event('load'))
    await flushPromises()
    const outlines = [...document.querySelectorAll('[data-testid="scan-outline"]')].map((g) => ({
      pair: g.getAttribute('data-pair'),
      x: g.querySelector('rect')!.getAttribute('x'),
      label: g.querySelector('text')!.textContent!.trim(),
    }))
    // The back page holds one card, lying where the second front lay: it is pair 2, in page pixels.
    expect(outlines).toEqual([{ pair: '2', x: String(900 + 50), label: '2' }])
  })

  it('goes fronts, backs, commit with four presses of Enter, the focus always on the next step', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 4 }], [{ cards: 4 }])
    show(env)
    await flushPromises()
    await enter()
    expect(env.flow.frontsScanned).toBe(true)
    expect(document.activeElement?.textContent?.trim()).toBe('Back Side')
    // Enter on the focused tab is the browser's own click.
    ;(document.activeElement as HTMLElement).click()
    await flushPromises()
    await settle()
    expect(env.flow.state.currentSide).toBe('back')
    expect(document.activeElement?.textContent?.trim()).toBe('Scan Images')
    await enter()
    expect(env.flow.state.results.filter((p) => p.front && p.back)).toHaveLength(4)
    expect(document.activeElement?.textContent?.trim()).toBe('Complete Scanning')
    await enter()
    expect(env.store.folders[0].cards).toHaveLength(4)
  })

  it('shows hints in a strip of their own, not over a control', async () => {
    const env = setupScanEnv('flatbed')
    env.runs.push([{ cards: 1 }])
    show(env)
    await flushPromises()
    await click(button('Scan Images'))
    const hint = document.querySelector('[data-testid="scan-hint"]')!
    expect(hint).not.toBeNull()
    // In the layout, before the footer: not positioned over anything.
    expect(hint.closest('.absolute')).toBeNull()
    expect(hint.compareDocumentPosition(document.querySelector('[data-testid="scan-footer"]')!)).toBe(
      Node.DOCUMENT_POSITION_FOLLOWING,
    )
  })
})

describe('focus', () => {
  it('Shift+Tab on the first control wraps to the last, Tab on the last to the first', async () => {
    const env = setupScanEnv('flatbed')
    show(env)
    await flushPromises()
    await settle()
    const tab = async (shiftKey: boolean) => {
      document.activeElement!.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }),
      )
      await flushPromises()
    }
    expect(document.activeElement?.textContent?.trim()).toBe('Scan Images')
    await tab(false)
    const first = document.activeElement
    expect(first?.textContent?.trim()).toBe('Support')
    await tab(true)
    expect(document.activeElement?.textContent?.trim()).toBe('Scan Images')
  })
})
