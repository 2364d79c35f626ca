#!/usr/bin/env bash
# Builds the interface (when present) and every native target into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [[ -f ui/package.json ]]; then
  (cd ui && { [[ -d node_modules ]] && [[ node_modules -nt package-lock.json ]] || npm ci --no-audit --no-fund; } && npm run build)
fi

# The build the tests run: they point the updater at a local service and stand-in programs (see host/).
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKARTELLO_TEST_HOOKS=ON "$@"
cmake --build build -j"$(nproc)"
