// A signed update package for the updater tests: a fresh minisign key, a small Debian package, its signature and a
// tampered copy; and a stand-in privilege prompt that records what it was asked to run and runs it with a stand-in
// package installer, which keeps a copy of the package it was given instead of installing it.
import { execFileSync } from 'node:child_process'
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export function makeSignedPackage(work) {
  execFileSync('minisign', ['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')], { stdio: 'ignore' })
  const tree = join(work, 'package-tree')
  mkdirSync(join(tree, 'DEBIAN'), { recursive: true })
  mkdirSync(join(tree, 'usr/share/doc/kartello'), { recursive: true })
  writeFileSync(
    join(tree, 'DEBIAN/control'),
    'Package: kartello\nVersion: 1.1.0\nArchitecture: amd64\nMaintainer: Tests <tests@kartello.com>\n' +
      'Description: stand-in update\n stand-in update for the tests\n',
  )
  writeFileSync(join(tree, 'usr/share/doc/kartello/release'), '1.1.0\n')
  const deb = join(work, 'kartello_1.1.0_amd64.deb')
  execFileSync('dpkg-deb', ['--root-owner-group', '--build', tree, deb], { stdio: 'ignore' })
  execFileSync('minisign', ['-S', '-s', join(work, 'key.sec'), '-m', deb], { stdio: 'ignore' })
  const good = readFileSync(deb)
  const tampered = Buffer.from(good)
  tampered[Math.floor(tampered.length / 2)] ^= 0xff
  return {
    good,
    tampered,
    signature: readFileSync(`${deb}.minisig`).toString('base64'),
    publicKey: readFileSync(join(work, 'key.pub')).toString('base64'),
  }
}

/**
 * Writes a stand-in privilege prompt `pkexec` into `dir` (the app finds it through KARTELLO_TEST_PKEXEC in a test
 * build): it appends its arguments (one a line) to `log` and runs what it was asked to, as the real one would, with
 * a stand-in package installer that appends its own arguments to `aptLog` and copies the package it was given (its
 * last argument) to `copy` instead of installing it, and a folder of its own in `dir` for the privileged copy.
 */
export function standInPkexec(dir, log, copy, aptLog) {
  mkdirSync(dir, { recursive: true })
  const apt = join(dir, 'apt-get')
  writeFileSync(
    apt,
    `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${aptLog}'; done\n` +
      `for a in "$@"; do last=$a; done\ncp -- "$last" '${copy}'\n`,
  )
  chmodSync(apt, 0o755)
  const file = join(dir, 'pkexec')
  writeFileSync(
    file,
    `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n` +
      `KARTELLO_TEST_APT_GET='${apt}' KARTELLO_TEST_UPDATE_ROOT='${join(dir, 'root-only')}' exec "$@"\n`,
  )
  chmodSync(file, 0o755)
  return file
}
