#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test suite:
# the native suites (CTest), the interface's unit tests (Vitest), the end-to-end tests of the real window, and
# the core and kartello-cli cross-built for Windows, under Wine (KARTELLO_WINDOWS=0 leaves those out), and last
# the format and lint check, so that a layout slip never hides a test result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh

echo "== native suites (ctest) =="
ctest --test-dir build --output-on-failure -j"$(nproc)"

if [[ -f ui/package.json ]]; then
  echo "== interface unit tests (vitest) =="
  (cd ui && npm test)
fi

if [[ -f e2e/package.json ]]; then
  echo "== end-to-end tests of the real application =="
  (cd e2e && { [[ -d node_modules ]] && [[ node_modules -nt package-lock.json ]] || npm ci --no-audit --no-fund; } && npm test)
fi

if [[ ${KARTELLO_WINDOWS:-1} != 0 ]]; then
  echo "== the core and kartello-cli for Windows, under Wine =="
  started=$SECONDS
  scripts/build-windows.sh -DKARTELLO_NATIVE_CLI="$root/build/bin/kartello-cli"
  ctest --test-dir build-windows --output-on-failure -j"$(nproc)"
  echo "Windows build and tests took $((SECONDS - started)) s"
fi

echo "== format and lint =="
scripts/check-style.sh
