// Time of the rich-text rules and the link splitting on large texts made of markup characters, at two sizes each:
// linear work takes about twice as long for twice the text. Texts that make many elements are left out, as the
// test document's own element insertion would dominate them.
// Run with bench/rich_text.sh.
import { bench, describe } from 'vitest'
import { renderRichText, splitLinks } from './richText'

const texts: [string, (size: number) => string][] = [
  ['underscores', (size) => '_'.repeat(size)],
  ['opening brackets', (size) => '['.repeat(size)],
  ['links without an end', (size) => '[a]('.repeat(size / 4)],
]

for (const [name, make] of texts) {
  describe(name, () => {
    for (const size of [50_000, 100_000]) {
      const text = make(size)
      bench(`renderRichText ${size / 1000} KB`, () => {
        document.createElement('div').appendChild(renderRichText(text)!)
      })
      bench(`splitLinks ${size / 1000} KB`, () => {
        splitLinks(text)
      })
    }
  })
}
