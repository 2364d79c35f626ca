#!/usr/bin/env bash
# Bulk work on a large folder in the real application: select all and delete N cards (2N files) to the Trash,
# undo it, move them all to another folder, and a file added from outside; with the frame times while each runs
# and the memory of the processes afterwards. Needs a built application (build/bin/kartello, or KARTELLO_BINARY).
# Usage: bench/library_batch.sh [--cards N] [--runs N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/e2e"
[[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null
exec node "$root/bench/library_batch.mjs" "$@"
