import { afterEach, describe, expect, it, vi } from 'vitest'
import { isSafeLinkTarget, renderRichText, splitLinks, toEmbedVideoUrl } from './richText'
import { useFakeHost } from '../host/fake'
import { setHost } from '../host'

/** The rendered nodes as markup, links reduced to their address, for comparison. */
function html(text: string | null | undefined): string | null {
  const fragment = renderRichText(text)
  if (!fragment) return null
  const box = document.createElement('div')
  box.appendChild(fragment)
  for (const a of box.querySelectorAll('a')) {
    expect(a.getAttribute('target')).toBe('_blank')
    expect(a.className).toContain('underline')
    for (const name of ['target', 'rel', 'class']) a.removeAttribute(name)
  }
  return box.innerHTML
}

describe('renderRichText', () => {
  it.each([
    ['', null],
    [null, null],
    [undefined, null],
    ['plain words', 'plain words'],
    ['one\ntwo', 'one<br>two'],
    ['a **bold** word', 'a <b>bold</b> word'],
    ['my_card_file.jpg', 'my<i>card</i>file.jpg'],
    // The italic run reaches across line breaks.
    ['_a\nb_', '<i>a<br>b</i>'],
    // A run that holds no text makes no element; a line break inside one stays a line break.
    ['__', ''],
    ['a____b', 'ab'],
    ['****', ''],
    ['_**_**', ''],
    ['[__](https://e.com)', ''],
    ['_\n_', '<br>'],
    ['_ _', '<i> </i>'],
    ['**a** and **b**', '<b>a</b> and <b>b</b>'],
    ['one _two', 'one _two'],
    ['see [the site](https://example.com/x)', 'see <a href="https://example.com/x">the site</a>'],
    [
      '[mail](mailto:help@example.com) [call](tel:123)',
      '<a href="mailto:help@example.com">mail</a> <a href="tel:123">call</a>',
    ],
    // Rules 2 and 3 run before the link is formed.
    ['[**big** deal](https://e.com)', '<a href="https://e.com"><b>big</b> deal</a>'],
    ['[x](https://e.com/a_b_c)', '<a href="https://e.com/abc">x</a>'],
    // Overlapping marks close and reopen as a browser would.
    ['_a **b_ c**', '<i>a <b>b</b></i><b> c</b>'],
    // Not links: an empty label or target, or a ")" inside the target.
    ['[](https://e.com)', '[](https://e.com)'],
    ['[x]()', '[x]()'],
    // A label runs from the first "[" to the next "]", which must be followed by "("; a target to the next ")".
    ['[[x](https://e.com)', '<a href="https://e.com">[x</a>'],
    ['[a] [b](https://e.com)', '[a] <a href="https://e.com">b</a>'],
    ['[a](b [c](https://e.com)', '<span>a</span>'],
    // Only markup of the rules is formatting; anything else is text.
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['a\uE001b\uE002c', 'abc'],
  ])('%j', (text, expected) => {
    expect(html(text)).toBe(expected)
  })

  it('makes no element for 100 KB of underscores, and one per run that holds text', () => {
    const count = (text: string) => {
      const box = document.createElement('div')
      box.appendChild(renderRichText(text)!)
      return [box.querySelectorAll('*').length, box.textContent?.length]
    }
    expect(count('_'.repeat(100_000))).toEqual([0, 0])
    expect(count('_'.repeat(100_001))).toEqual([0, 1])
    expect(count('_a_ '.repeat(1_000))).toEqual([1_000, 2_000])
    // A bound for a busy machine, not a measure: the timing lives in richText.bench.ts.
  }, 60_000)

  it.each([
    ['[click](javascript:alert(1)//)', '<span>click</span>//)'],
    ['[x](file:///etc/passwd)', '<span>x</span>'],
    ['[x](data:text/html,hi)', '<span>x</span>'],
    ['[x](/changelog)', '<span>x</span>'],
  ])('shows a link of another kind as plain text: %j', (text, expected) => {
    expect(html(text)).toBe(expected)
  })
})

describe('splitLinks', () => {
  it('keeps a text without links as one segment', () => {
    expect(splitLinks('just **text**')).toEqual([{ before: 'just **text**', label: '', target: '', after: '' }])
    expect(splitLinks(undefined)).toEqual([{ before: '', label: '', target: '', after: '' }])
  })

  it('gives five pieces in order for two links with text around them', () => {
    const segments = splitLinks('Start [one](https://a.example) middle [two](https://b.example) end.')
    expect(segments).toEqual([
      { before: 'Start ', label: 'one', target: 'https://a.example', after: ' middle ' },
      { before: '', label: 'two', target: 'https://b.example', after: ' end.' },
    ])
    const pieces = segments.flatMap((s) => [s.before, s.label, s.after]).filter(Boolean)
    expect(pieces).toEqual(['Start ', 'one', ' middle ', 'two', ' end.'])
  })

  it('shows every piece once when the same link is written twice', () => {
    const text = 'A [site](https://s.example) B [site](https://s.example) C'
    const segments = splitLinks(text)
    expect(segments.map((s) => s.before + `[${s.label}](${s.target})` + s.after).join('')).toBe(text)
    expect(segments.map((s) => s.after)).toEqual([' B ', ' C'])
  })

  it('finds the shortest label and target on one line', () => {
    expect(splitLinks('[a]b](c) x')).toEqual([{ before: '', label: 'a]b', target: 'c', after: ' x' }])
    expect(splitLinks('[a\nb](c)')).toEqual([{ before: '[a\nb](c)', label: '', target: '', after: '' }])
    expect(splitLinks('[a](b\n)')).toEqual([{ before: '[a](b\n)', label: '', target: '', after: '' }])
    expect(splitLinks('[a](b\n[c](d)')).toEqual([{ before: '[a](b\n', label: 'c', target: 'd', after: '' }])
    expect(splitLinks('[[a](b) [](c)')).toEqual([
      { before: '', label: '[a', target: 'b', after: ' ' },
      { before: '', label: '', target: 'c', after: '' },
    ])
  })

  it('formats the texts around a link separately, so bold never reaches across it', () => {
    const [segment] = splitLinks('**a [l](https://e.com) b**')
    expect(html(segment.before)).toBe('**a ')
    expect(html(segment.after)).toBe(' b**')
  })
})

describe('toEmbedVideoUrl', () => {
  const site = 'https://www.youtube.com'
  it.each([
    ['https://www.youtube.com/watch?v=abc', 'https://www.youtube.com/embed/abc'],
    ['abc', 'https://www.youtube.com/embed/abc'],
    ['dQw4w9WgXcQ', 'https://www.youtube.com/embed/dQw4w9WgXcQ'],
    ['https://www.youtube.com/watch?v=a-b_C9', 'https://www.youtube.com/embed/a-b_C9'],
  ])('%s', (value, expected) => {
    expect(toEmbedVideoUrl(value, site)).toBe(expected)
  })

  // Whatever would make the frame load anything but the player of one video gives no frame.
  it.each([
    ['../../../x'],
    ['abc/../../account'],
    ['abc?autoplay=1&list=x'],
    ['https://www.youtube.com/watch?v=abc&t=5'],
    ['https://www.youtube.com/watch?v=https://www.youtube.com/watch?v=x'],
    ['javascript:alert(1)//https://www.youtube.com/watch?v=abc'],
    ['https://evil.example/watch?v=abc'],
    ['abc#x'],
    ['a%2F..'],
    [''],
  ])('refuses %s', (value) => {
    expect(toEmbedVideoUrl(value, site)).toBeNull()
  })
})

describe('link targets', () => {
  afterEach(() => setHost(null))

  it.each([
    ['https://e.com', true],
    ['http://e.com', true],
    ['mailto:a@b.c', true],
    ['tel:123', true],
    ['javascript:alert(1)', false],
    ['JAVASCRIPT:alert(1)', false],
    ['file:///etc', false],
    ['/help/1', false],
  ])('%s is safe: %s', (target, safe) => {
    expect(isSafeLinkTarget(target)).toBe(safe)
  })

  it('opens a rich-text link in the default browser when clicked', async () => {
    const fake = useFakeHost()
    const { mount, flushPromises } = await import('@vue/test-utils')
    const RichText = (await import('./RichText.vue')).default
    const wrapper = mount(RichText, { props: { text: 'Go to [the site](https://vendaro.example/x)' } })
    await flushPromises()
    await wrapper.get('a').trigger('click')
    await flushPromises()
    expect(fake.opened).toEqual(['https://vendaro.example/x'])
    expect(wrapper.text()).toBe('Go to the site')
    vi.restoreAllMocks()
  })
})
