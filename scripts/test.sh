#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test suite:
# the native suites (CTest), the interface's unit tests (Vitest) and the end-to-end tests of the real window.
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
