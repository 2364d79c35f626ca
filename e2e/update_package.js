// A signed update package for the updater tests: a fresh minisign key, a small Debian package, its signature and a
// tampered copy; and a stand-in privilege helper that, first on PATH, records what it was asked to run and keeps a
// copy of the package it was given instead of installing it.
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
 * Writes `pkexec` into `dir`: it appends its arguments (one a line) to `log`, copies the package it was given (its
 * last argument) to `copy`, and succeeds. Put `dir` first on the app's PATH.
 */
export function standInPkexec(dir, log, copy) {
  mkdirSync(dir, { recursive: true })
  const file = join(dir, 'pkexec')
  writeFileSync(
    file,
    `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n` +
      `for a in "$@"; do last=$a; done\ncp -- "$last" '${copy}'\n`,
  )
  chmodSync(file, 0o755)
  return file
}
