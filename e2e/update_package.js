// A signed update package for the updater tests: a fresh minisign key, a ZIP holding a setup program that records
// that it ran (and which application it should start again), its signature, and a tampered copy.
import { execFileSync } from 'node:child_process'
import { chmodSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export function makeSignedPackage(work, marker) {
  execFileSync('minisign', ['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')], { stdio: 'ignore' })
  writeFileSync(join(work, 'setup.sh'), `#!/bin/sh\necho "$KARTELLO_RELAUNCH" > '${marker}'\n`)
  chmodSync(join(work, 'setup.sh'), 0o755)
  execFileSync('zip', ['-j', '-q', join(work, 'package.zip'), join(work, 'setup.sh')])
  execFileSync('minisign', ['-S', '-s', join(work, 'key.sec'), '-m', join(work, 'package.zip')], { stdio: 'ignore' })
  const good = readFileSync(join(work, 'package.zip'))
  const tampered = Buffer.from(good)
  tampered[Math.floor(tampered.length / 2)] ^= 0xff
  return {
    good,
    tampered,
    signature: readFileSync(join(work, 'package.zip.minisig')).toString('base64'),
    publicKey: readFileSync(join(work, 'key.pub')).toString('base64'),
  }
}
