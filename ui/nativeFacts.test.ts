import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { FACTS_FILE, parseNativeFacts, readNativeFacts } from './nativeFacts'

const stated = JSON.parse(readFileSync(FACTS_FILE, 'utf8')) as Record<string, { value: unknown }>

function withFact(name: string, value: unknown): string {
  return JSON.stringify({ ...stated, [name]: value === undefined ? undefined : { value, about: 'changed' } })
}

describe('native facts', () => {
  it('gives the interface build the facts the native build states', () => {
    const facts = readNativeFacts()
    expect(facts.version).toMatch(/^\d+\.\d+\.\d+$/)
    expect(Number.isInteger(facts.detectionOriginPx)).toBe(true)
    expect(new RegExp(facts.openAddressPattern).test('https://example.com/page')).toBe(true)
    expect(new RegExp(facts.openAddressPattern).test('file:///etc/passwd')).toBe(false)
    expect(facts.toolTemplates['tools/scanline']).toContain(null)
    expect(facts.scratchFolderName).not.toContain('/')
  })

  it('hands the build what the file states, also when it changes', () => {
    const facts = parseNativeFacts(withFact('toolTemplates', { 'tools/a': ['--list'], 'tools/b': ['--scan', null] }))
    expect(facts.toolTemplates).toEqual({ 'tools/a': ['--list'], 'tools/b': ['--scan', null] })
    expect(parseNativeFacts(withFact('scratchFolderName', 'scratch')).scratchFolderName).toBe('scratch')
  })

  it.each([
    ['version', undefined],
    ['version', 1],
    ['scratchFolderName', ''],
    ['detectionOriginPx', '50'],
    ['thumbnailMaxSide', 10.5],
    ['toolTemplates', {}],
    ['toolTemplates', { 'tools/a': [] }],
    ['toolTemplates', { 'tools/a': [1] }],
    ['toolTemplates', ['tools/a']],
  ])('stops the build when "%s" is %j', (name, value) => {
    expect(() => parseNativeFacts(withFact(name, value), 'facts.json')).toThrow(`facts.json: "${name}"`)
  })
})
