import { describe, expect, it } from 'vitest'
import { parseToolTemplates, readNativeFacts } from './nativeFacts'

describe('native facts', () => {
  it('reads the launch table as the page sees it: fixed texts, and null where the page gives the argument', () => {
    const config = `
        .open_address_pattern = R"(^x)",
        .tools =
            {
                {"tools/a", {{true, "--list"}}},
                // A comment between the entries.
                {"tools/b",
                 {{true, "--scan"},
                  {false, R"(\\S*)", {{ScopeRoot::Document, ScopeMatch::NamedFile, "Kartello/tempscan"}}},
                  {true, ""},
                  {false, R"(\\S*)"}}},
            },
        .updater = {}`
    expect(parseToolTemplates(config)).toEqual({ 'tools/a': ['--list'], 'tools/b': ['--scan', null, '', null] })
  })

  it('stops the build when the table cannot be read', () => {
    for (const config of ['.tools = {},\n .updater = {}', '.tools = {{"tools/a", {}}},\n .updater = {}', 'nothing']) {
      expect(() => parseToolTemplates(config)).toThrow(/host_config/)
    }
  })

  it('gives the interface build the facts the native build states', () => {
    const facts = readNativeFacts()
    expect(facts.version).toMatch(/^\d+\.\d+\.\d+$/)
    expect(Number.isInteger(facts.detectionOriginPx)).toBe(true)
    expect(new RegExp(facts.openAddressPattern).test('https://example.com/page')).toBe(true)
    expect(new RegExp(facts.openAddressPattern).test('file:///etc/passwd')).toBe(false)
    expect(facts.toolTemplates['tools/scanline']).toContain(null)
  })
})
