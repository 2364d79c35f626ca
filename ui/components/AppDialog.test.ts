import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import AppDialog from './AppDialog.vue'

// Three dialogs, each opened from inside the one before (a form, a question over it, a note over that).
const closed: string[] = []
const open = ref<Record<string, boolean>>({})
const Nested = defineComponent(() => () => {
  const dialog = (name: string, inner?: () => unknown) =>
    h(AppDialog, { open: open.value[name] ?? false, title: name, onClose: () => closed.push(name) }, () => [
      h('p', { 'data-testid': `body-${name}` }, name),
      inner?.(),
    ])
  return dialog('form', () => dialog('question', () => dialog('note')))
})

const layers = (selector: string) =>
  [...document.querySelectorAll<HTMLElement>(selector)].map((element) => Number(element.style.zIndex))

let wrapper: ReturnType<typeof mount> | undefined
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  closed.length = 0
})

async function show(...names: string[]) {
  open.value = Object.fromEntries(names.map((name) => [name, true]))
  wrapper = mount(Nested, { attachTo: document.body })
  await flushPromises()
}

describe('nested dialogs', () => {
  it.each([
    [['form'], [40], [50]],
    [
      ['form', 'question'],
      [40, 51],
      [50, 52],
    ],
    [
      ['form', 'question', 'note'],
      [40, 51, 53],
      [50, 52, 54],
    ],
  ])('open %j: backdrops at %j, panels at %j, each above everything under it', async (names, backdrops, panels) => {
    await show(...names)
    expect(layers('.app-dialog-backdrop')).toEqual(backdrops)
    expect(layers('.app-dialog-panel')).toEqual(panels)
    // Every backdrop lies over the panel of the dialog it was opened from, and under menus (60) and tooltips.
    for (let i = 1; i < names.length; i++) expect(backdrops[i]).toBeGreaterThan(panels[i - 1])
    expect(Math.max(...panels)).toBeLessThan(60)
  })

  it('Escape closes only the top dialog', async () => {
    await show('form', 'question')
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(closed).toEqual(['question'])
  })

  it('a click outside the top dialog closes only that one', async () => {
    await show('form', 'question')
    const backdrops = document.querySelectorAll<HTMLElement>('.app-dialog-backdrop')
    const top = backdrops[backdrops.length - 1]
    top.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }))
    top.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }))
    top.click()
    await flushPromises()
    expect(closed).toEqual(['question'])
  })
})

describe('the dialog shell', () => {
  // Every dialog of the interface is built on AppDialog, so that every one takes part in its layering.
  it('is the only place that builds a dialog root', () => {
    const sources = import.meta.glob('../**/*.vue', { query: '?raw', import: 'default', eager: true }) as Record<
      string,
      string
    >
    const roots = Object.entries(sources)
      .filter(
        ([file, source]) =>
          !file.endsWith('/AppDialog.vue') && /\b(DialogRoot|DialogContent|DialogOverlay|DialogPortal)\b/.test(source),
      )
      .map(([file]) => file)
    expect(Object.keys(sources).length).toBeGreaterThan(10)
    expect(roots).toEqual([])
  })
})
