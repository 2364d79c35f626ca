// The interface's folders depend on one another one way only: the import graph of what the application loads,
// taken folder by folder, has no cycle. Files at the top (the entry, the router, the build's configuration) count
// one by one. Tests and the fake host are not part of what the application loads and may reach across.
import { existsSync, readFileSync, statSync } from 'node:fs'
import { dirname, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'
import { parse } from 'vue/compiler-sfc'
import { describe, expect, it } from 'vitest'

const uiRoot = dirname(fileURLToPath(import.meta.url))
const ENTRY = 'main.ts'

type Edge = [from: string, to: string]

/** The relative import specifiers of a .ts or .vue source: type-only, re-exports and dynamic imports included. */
function importsOf(file: string, source: string): string[] {
  const { descriptor } = file.endsWith('.vue') ? parse(source, { filename: file }) : { descriptor: null }
  const scripts = descriptor
    ? [descriptor.script, descriptor.scriptSetup].flatMap((b) => (b ? [b.content] : []))
    : [source]
  return scripts
    .flatMap((code) => ts.preProcessFile(code, true, true).importedFiles.map((f) => f.fileName))
    .filter((specifier) => specifier.startsWith('.'))
}

function resolveImport(from: string, specifier: string): string {
  const base = resolve(dirname(from), specifier)
  for (const candidate of [base, `${base}.ts`, `${base}.vue`, `${base}/index.ts`]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate
  }
  throw new Error(`${relative(uiRoot, from)} imports ${specifier}, which is no file`)
}

/** Every import edge (paths relative to the interface folder) of the files the entry reaches. */
function applicationEdges(): Edge[] {
  const edges: Edge[] = []
  const seen = new Set<string>()
  const pending = [resolve(uiRoot, ENTRY)]
  while (pending.length > 0) {
    const file = pending.pop()!
    if (seen.has(file)) continue
    seen.add(file)
    if (!/\.(ts|vue)$/.test(file)) continue
    for (const specifier of importsOf(file, readFileSync(file, 'utf8'))) {
      const target = resolveImport(file, specifier)
      edges.push([relative(uiRoot, file), relative(uiRoot, target)])
      pending.push(target)
    }
  }
  return edges
}

/** A file's node: its top folder, or the file itself when it sits at the top. */
function nodeOf(file: string): string {
  const parts = file.split(sep)
  return parts.length > 1 ? `${parts[0]}/` : file
}

/**
 * The groups of nodes that reach one another, each with the file edges that join its members; empty when the
 * nodes depend on one another one way only.
 */
function cycles(edges: Edge[]): { nodes: string[]; edges: string[] }[] {
  const next = new Map<string, Set<string>>()
  for (const [from, to] of edges) {
    if (nodeOf(from) === nodeOf(to)) continue
    if (!next.has(nodeOf(from))) next.set(nodeOf(from), new Set())
    next.get(nodeOf(from))!.add(nodeOf(to))
  }
  const reach = (start: string): Set<string> => {
    const found = new Set<string>()
    const pending = [...(next.get(start) ?? [])]
    while (pending.length > 0) {
      const node = pending.pop()!
      if (found.has(node)) continue
      found.add(node)
      pending.push(...(next.get(node) ?? []))
    }
    return found
  }
  const reached = new Map([...next.keys()].map((node) => [node, reach(node)]))
  const groups = new Map<string, string[]>()
  for (const [node, nodes] of reached) {
    const group = [node, ...[...nodes].filter((other) => other !== node && reached.get(other)?.has(node))].sort()
    if (group.length > 1) groups.set(group.join(' '), group)
  }
  return [...groups.values()].sort().map((nodes) => ({
    nodes,
    edges: edges
      .filter(([from, to]) => nodeOf(from) !== nodeOf(to) && nodes.includes(nodeOf(from)) && nodes.includes(nodeOf(to)))
      .map(([from, to]) => `${from} -> ${to}`)
      .sort(),
  }))
}

describe('folder dependencies', () => {
  it.each<[string, Edge[], string[][]]>([
    [
      'one way',
      [
        ['scan/a.ts', 'library/b.ts'],
        ['library/b.ts', 'host/c.ts'],
        ['scan/a.ts', 'host/c.ts'],
      ],
      [],
    ],
    [
      'within one folder',
      [
        ['library/a.ts', 'library/b.ts'],
        ['library/b.ts', 'library/a.ts'],
      ],
      [],
    ],
    [
      'two folders',
      [
        ['library/a.ts', 'scan/b.ts'],
        ['scan/c.ts', 'library/d.ts'],
      ],
      [['library/', 'scan/']],
    ],
    [
      'three folders, beside one that is outside the cycle',
      [
        ['a/x.ts', 'b/x.ts'],
        ['b/x.ts', 'c/x.ts'],
        ['c/x.ts', 'a/y.ts'],
        ['d/x.ts', 'a/x.ts'],
      ],
      [['a/', 'b/', 'c/']],
    ],
    [
      'top files one by one',
      [
        ['main.ts', 'screens/a.vue'],
        ['screens/a.vue', 'config.ts'],
      ],
      [],
    ],
    [
      'a top file in a cycle',
      [
        ['router.ts', 'screens/a.vue'],
        ['screens/b.ts', 'router.ts'],
      ],
      [['router.ts', 'screens/']],
    ],
  ])('finds the cycles of a graph: %s', (_name, edges, expected) => {
    expect(cycles(edges).map((cycle) => cycle.nodes)).toEqual(expected)
  })

  it('reads every kind of import, in scripts and components', () => {
    const component = `<template><p>import x from './not/this'</p></template>
<script lang="ts">import { a } from './a'</script>
<script setup lang="ts">
import type { B } from '../b'
import {
  c,
} from '../c.vue'
import 'vue'
</script>`
    expect(importsOf('x.vue', component)).toEqual(['./a', '../b', '../c.vue'])
    const script = `import './style.css'\nexport { d } from './d'\nexport * from './e'\nconst f = () => import('./f')`
    expect(importsOf('x.ts', script)).toEqual(['./style.css', './d', './e', './f'])
  })

  it('has no cycle between the folders of the application', () => {
    const edges = applicationEdges()
    // The entry reaches every folder; a graph that lost its way would be trivially free of cycles.
    for (const folder of ['screens/', 'library/', 'scan/', 'help/', 'host/']) {
      expect(
        edges.some(([, to]) => nodeOf(to) === folder),
        folder,
      ).toBe(true)
    }
    expect(cycles(edges)).toEqual([])
  })
})
