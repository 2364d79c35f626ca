// The Debian package and its release: scripts/release.sh builds it from the existing build through
// scripts/package.sh --check (lintian without errors, the desktop entry check and the AppStream check), signs it
// and writes the manifest entry. The package holds exactly the expected files and, unpacked into a temporary root,
// starts its real window and finds its scanner tools in its private libexec folder.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, join } from 'node:path'
import {
  appWindow,
  callHost,
  collectEvents,
  repoRoot,
  screenshot,
  startApp,
  waitFor,
  waitForEvents,
} from '../harness.js'

const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
const EXPECTED = [
  ['usr/bin/kartello', 0o755],
  ['usr/bin/kartello-cli', 0o755],
  ['usr/libexec/kartello/kartello-update-install', 0o755],
  ['usr/libexec/kartello/scanline', 0o755],
  ['usr/libexec/kartello/scanlist', 0o755],
  ['usr/share/applications/com.kartello.windows.desktop', 0o644],
  ['usr/share/doc/kartello/changelog.gz', 0o644],
  ['usr/share/doc/kartello/copyright', 0o644],
  ...ICON_SIZES.map((s) => [`usr/share/icons/hicolor/${s}x${s}/apps/com.kartello.windows.png`, 0o644]),
  ['usr/share/icons/hicolor/scalable/apps/com.kartello.windows.svg', 0o644],
  ['usr/share/man/man1/kartello-cli.1.gz', 0o644],
  ['usr/share/man/man1/kartello.1.gz', 0o644],
  ['usr/share/metainfo/com.kartello.windows.metainfo.xml', 0o644],
].sort(([a], [b]) => (a < b ? -1 : 1))

describe('the Debian package', () => {
  let deb
  let work
  let manifest
  before(() => {
    work = mkdtempSync(join(tmpdir(), 'kartello-package-'))
    execFileSync('minisign', ['-G', '-W', '-p', join(work, 'release.pub'), '-s', join(work, 'release.key')], {
      stdio: 'ignore',
    })
    // Fails on a lintian error, an invalid desktop entry or invalid AppStream data.
    const written = execFileSync(
      join(repoRoot, 'scripts/release.sh'),
      ['--key', join(work, 'release.key'), '--url', 'https://downloads.example/kartello/', '--notes', 'Sharper crops'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] },
    )
      .trim()
      .split('\n')
      .at(-1)
    manifest = JSON.parse(readFileSync(join(repoRoot, written), 'utf8'))
    deb = join(repoRoot, 'build/release', basename(manifest.platforms['linux-x86_64'].url))
  })
  after(() => rmSync(work, { recursive: true, force: true }))

  it('holds exactly the programs, tools, desktop entry, icons, metainfo, manual pages and documents, owned by root', () => {
    // "-rwxr-xr-x root/root 12345 2026-12-17 03:18 ./usr/bin/kartello"
    const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((line) => line.split(/\s+/))
      .filter(([mode]) => mode.startsWith('-'))
      .map(([mode, owner, , , , path]) => [path.replace(/^\.\//, ''), mode, owner])
      .sort(([a], [b]) => (a < b ? -1 : 1))
    const modeText = (mode) =>
      '-' + [6, 3, 0].map((s) => ['r', 'w', 'x'].map((c, i) => ((mode >> (s + 2 - i)) & 1 ? c : '-')).join('')).join('')
    assert.deepEqual(
      files,
      EXPECTED.map(([path, mode]) => [path, modeText(mode), 'root/root']),
    )
  })

  it('names its library dependencies and the programs it starts', () => {
    const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim()
    assert.equal(field('Package'), 'kartello')
    assert.equal(field('Architecture'), 'amd64')
    const depends = field('Depends').split(/,\s*/)
    for (const wanted of ['pkexec', 'xdg-utils']) assert.ok(depends.includes(wanted), `${wanted} in ${depends}`)
    for (const library of ['libwebkit2gtk-4.1-0', 'libsane1', 'libcurl4', 'libsodium23', 'libc6'])
      assert.ok(
        depends.some((d) => d.startsWith(`${library} `) || d === library),
        `${library} in ${depends}`,
      )
  })

  it('is released signed, with a manifest entry that names it', () => {
    const version = execFileSync('dpkg-deb', ['-f', deb, 'Version'], { encoding: 'utf8' }).trim()
    const entry = manifest.platforms['linux-x86_64']
    assert.equal(manifest.version, version)
    assert.equal(manifest.notes, 'Sharper crops')
    assert.match(manifest.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/)
    assert.equal(entry.url, `https://downloads.example/kartello/kartello_${version}_amd64.deb`)
    assert.equal(entry.size, statSync(deb).size)
    writeFileSync(join(work, 'manifest.minisig'), Buffer.from(entry.signature, 'base64'))
    // minisign itself accepts the signature the manifest carries, made with the given key.
    execFileSync('minisign', ['-V', '-p', join(work, 'release.pub'), '-m', deb, '-x', join(work, 'manifest.minisig')], {
      stdio: 'ignore',
    })
  })

  it('unpacked anywhere, starts its real window and runs its scanner tools from its libexec folder', async () => {
    const root = join(work, 'root')
    execFileSync('dpkg-deb', ['-x', deb, root])
    const sane = join(work, 'sane')
    mkdirSync(sane)
    writeFileSync(join(sane, 'dll.conf'), 'test\n')
    writeFileSync(join(sane, 'test.conf'), 'number_of_devices 1\n')
    const app = await startApp({ binary: join(root, 'usr/bin/kartello'), env: { SANE_CONFIG_DIR: sane } })
    try {
      assert.equal((await appWindow(app)).name, 'Kartello')
      await collectEvents(app)
      const started = await callHost(app, 'process.spawn', { program: 'tools/scanlist', args: ['--list'] })
      assert.ok(started.ok, JSON.stringify(started))
      const { id } = started.value
      const seen = await waitForEvents(
        app,
        (list) => list.some((e) => e.type === 'process.exit' && e.id === id),
        'scanlist to end',
        60000,
      )
      const mine = seen.filter((e) => e.id === id)
      assert.deepEqual(
        mine.filter((e) => e.type === 'process.stdout').map((e) => e.line.replace(/\r?\n$/, '')),
        ['id=test:0,name=Noname frontend-tester,isfeeder=True,isduplex=False'],
      )
      assert.equal(mine.find((e) => e.type === 'process.exit').code, 0)
      await waitFor(
        async () =>
          app.browser.execute(
            () => document.querySelector('[data-testid="main-layout"]')?.getAttribute('data-loaded') === 'true',
          ),
        30000,
        'the library to load',
      )
      await screenshot(app, 'package-unpacked-window')
    } finally {
      await app.stop()
    }
  })
})
