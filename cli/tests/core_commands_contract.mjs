// The interface's table of core commands (CORE_COMMANDS in ui/host/protocol.ts) against the core's own, as
// `kartello-cli commands` prints it: the same commands in the same order, the same argument keys in the same order
// with the same wire types, and the same answers. The manual page's list of commands is held to it too.
// Usage: node core_commands_contract.mjs SOURCE_ROOT [RUNNER...] path/to/kartello-cli
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'

const [root, ...cli] = process.argv.slice(2)
if (!root || cli.length === 0) {
  console.error('usage: core_commands_contract.mjs SOURCE_ROOT [RUNNER...] path/to/kartello-cli')
  process.exit(2)
}

// The interface's TypeScript compiler reads the declaration as the interface build does.
let ts
try {
  ts = createRequire(join(root, 'ui', 'package.json'))('typescript')
} catch (error) {
  console.error(`cannot load TypeScript from ui/node_modules (run npm ci in ui/ first): ${error.message}`)
  process.exit(1)
}
const protocol = ts.transpileModule(readFileSync(join(root, 'ui/host/protocol.ts'), 'utf8'), {
  compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
}).outputText
// The shared facts the interface build puts in (__FACTS__), as it does.
globalThis.__FACTS__ = Object.fromEntries(
  Object.entries(JSON.parse(readFileSync(join(root, 'facts/facts.json'), 'utf8'))).map(([name, fact]) => [
    name,
    fact.value,
  ]),
)
const { CORE_COMMANDS: ui } = await import('data:text/javascript,' + encodeURIComponent(protocol))
const core = JSON.parse(execFileSync(cli[0], [...cli.slice(1), 'commands'], { encoding: 'utf8' }))

const failures = []
const names = (table) => Object.keys(table ?? {}).join(', ')
if (names(ui) !== names(core)) failures.push(`commands: the interface has [${names(ui)}], the core [${names(core)}]`)
for (const name of new Set([...Object.keys(ui ?? {}), ...Object.keys(core)])) {
  const [mine, theirs] = [JSON.stringify(ui?.[name]), JSON.stringify(core[name])]
  if (mine !== theirs) failures.push(`${name}: the interface declares ${mine}, the core ${theirs}`)
}

// The manual page names every command where it explains invoke, and no other.
const manual = readFileSync(join(root, 'packaging/kartello-cli.1'), 'utf8')
const invoke = /^\.SS invoke$([\s\S]*?)^\.S[SH] /m.exec(manual)?.[1] ?? ''
const listed = [...invoke.matchAll(/^\.BR? (\w+)/gm)].map((m) => m[1]).join(', ')
if (listed !== names(core)) failures.push(`manual page: invoke lists [${listed}], the core has [${names(core)}]`)

for (const failure of failures) console.error(`FAIL: ${failure}`)
if (failures.length === 0) console.log(`${Object.keys(core).length} core commands agree`)
process.exit(failures.length === 0 ? 0 : 1)
