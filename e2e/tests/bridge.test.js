// The bridge: core commands reach the dispatcher in order; host services answer as the shared contract says; events
// reach the page.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync, mkdirSync, readFileSync, symlinkSync, existsSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { startApp, callHost, projectVersion, repoRoot } from '../harness.js'

// The host operations' contract, shared with the interface's tests of its in-memory host.
const contract = JSON.parse(readFileSync(join(repoRoot, 'ui/host/contract.cases.json'), 'utf8'))
const inDocuments = (value, documents) =>
  typeof value === 'string'
    ? value.replaceAll('{documents}', documents)
    : Array.isArray(value)
      ? value.map((item) => inDocuments(item, documents))
      : value !== null && typeof value === 'object'
        ? Object.fromEntries(Object.entries(value).map(([key, item]) => [key, inDocuments(item, documents)]))
        : value

/** `actual` has every key that `expected` gives, with equal values; arrays match item by item. */
function assertMatches(actual, expected, what) {
  if (Array.isArray(expected)) {
    assert.ok(Array.isArray(actual) && actual.length === expected.length, `${what}: ${JSON.stringify(actual)}`)
    expected.forEach((item, i) => assertMatches(actual[i], item, `${what} [${i}]`))
  } else if (expected !== null && typeof expected === 'object') {
    assert.ok(actual !== null && typeof actual === 'object', `${what}: ${JSON.stringify(actual)}`)
    for (const [key, item] of Object.entries(expected)) assertMatches(actual[key], item, `${what} .${key}`)
  } else {
    assert.deepEqual(actual, expected, what)
  }
}

describe('the bridge between page and host', () => {
  let app
  before(async () => {
    app = await startApp()
  })
  after(async () => {
    await app?.stop()
  })

  it('resolves a core command with its JSON answer', async () => {
    assert.deepEqual(await callHost(app, 'print_value', { printLabel: 'cards', printVal: 7 }), {
      ok: true,
      value: null,
    })
    // A scanned page with one dark card on white: the answer is the card records.
    const page = join(app.documents, 'page.jpg')
    execFileSync('convert', [
      '-size',
      '1200x1000',
      'xc:white',
      '-fill',
      '#203040',
      '-draw',
      'rectangle 300,200 700,760',
      page,
    ])
    const answer = await callHost(app, 'get_cards_2', {
      path: page,
      border: 0,
      margin: 20,
      filePrefix: 'front',
      outPath: app.documents,
    })
    assert.equal(answer.ok, true, JSON.stringify(answer))
    assert.ok(answer.value.length >= 1, JSON.stringify(answer.value))
    // In the page the record's keys keep their wire order (read there: WebDriver's own transfer reorders them).
    const keys = await app.browser.executeAsync(
      (args, done) =>
        window.__kartelloBridge.call('get_cards_2', args).then(
          (text) => done(Object.keys(JSON.parse(text)[0])),
          (e) => done(String(e)),
        ),
      { path: page, border: 0, margin: 20, filePrefix: 'again', outPath: app.documents },
    )
    assert.deepEqual(keys, ['name', 'left', 'top', 'width', 'height'])
    assert.deepEqual(Object.keys(answer.value[0]).sort(), ['height', 'left', 'name', 'top', 'width'])
    assert.equal(answer.value[0].name, 'front0.jpg')
    assert.ok(existsSync(join(app.documents, 'front0.jpg')))
  })

  it("rejects bad core commands with the dispatcher's exact text", async () => {
    const cases = [
      [
        'get_cards_2',
        {},
        'invalid args `path` for command `get_cards_2`: command get_cards_2 missing required key path',
      ],
      ['Get_Cards_2', {}, 'command Get_Cards_2 not found'],
      ['no.such.operation', {}, 'command no.such.operation not found'],
    ]
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await callHost(app, cmd, args), { ok: false, rejection: text }, cmd)
    }
  })

  it('runs core commands one at a time in arrival order', async () => {
    // Sent without awaiting: the answers come back in the order sent.
    const order = await app.browser.executeAsync((done) => {
      const seen = []
      const send = (i) =>
        window.__kartelloBridge
          .call(i % 2 ? 'print_value' : 'rotate_image', i % 2 ? { printLabel: 'n', printVal: i } : {})
          .then(
            () => seen.push(i),
            () => seen.push(i),
          )
      Promise.all([0, 1, 2, 3, 4, 5].map(send)).then(() => done(seen))
    })
    assert.deepEqual(order, [0, 1, 2, 3, 4, 5])
  })

  it('answers identity and folders', async () => {
    const info = await callHost(app, 'app.info')
    assert.deepEqual(info.value, {
      name: 'Kartello',
      version: projectVersion,
      identifier: 'com.kartello.windows',
      description:
        'Kartello is the native Mac application pupose built for scanning sports cards, TCG cards and any other type of trading cards',
    })
    assert.equal((await callHost(app, 'path.documentDir')).value, app.documents)
    assert.equal((await callHost(app, 'path.configDir')).value, app.config)
  })

  it('answers every step of the host contract, on disk', async () => {
    for (const [i, raw] of contract.files.entries()) {
      const step = inDocuments(raw, app.documents)
      const what = `step ${i}: ${step.cmd} ${JSON.stringify(step.args)}`
      const result = await callHost(app, step.cmd, step.args)
      if (step.rejects !== undefined) {
        assert.equal(result.ok, false, what)
        assert.ok(result.rejection.includes(step.rejects), `${what}: ${result.rejection}`)
      } else {
        assert.equal(result.ok, true, `${what}: ${result.rejection}`)
        if (step.matches !== undefined) assertMatches(result.value, step.matches, what)
        else assert.deepEqual(result.value, step.answer, what)
      }
    }
    assert.equal(existsSync(join(app.documents, 'Contract')), false)
  })

  it('reports every metadata field', async () => {
    const file = join(app.documents, 'card.txt')
    writeFileSync(file, '12345')
    const link = join(app.documents, 'card-link.txt')
    symlinkSync(file, link)
    const before = Date.now()
    const { ok, value } = await callHost(app, 'metadata.metadata', { path: link })
    assert.equal(ok, true)
    assert.deepEqual(Object.keys(value).sort(), [
      'accessedAtMs',
      'createdAtMs',
      'fileAttributes',
      'isDir',
      'isFile',
      'isSymlink',
      'modifiedAtMs',
      'permissions',
      'size',
    ])
    assert.equal(value.size, 5)
    assert.equal(value.isFile, true)
    assert.equal(value.isDir, false)
    assert.equal(value.isSymlink, true)
    assert.deepEqual(value.permissions, { readonly: false })
    assert.equal(value.fileAttributes, 0)
    assert.ok(Math.abs(value.modifiedAtMs - before) < 60000, `modifiedAtMs ${value.modifiedAtMs}`)

    mkdirSync(join(app.documents, 'dir'))
    const batch = await callHost(app, 'metadata.batch', {
      paths: [join(app.documents, 'dir'), '/etc/passwd', join(app.documents, 'none')],
    })
    assert.equal(batch.value.length, 3)
    assert.equal(batch.value[0].isDir, true)
    assert.equal(batch.value[1], null)
    assert.equal(batch.value[2], null)
  })
})
