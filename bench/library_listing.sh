#!/usr/bin/env bash
# Start-up with a large library, in the real application: by default 100 folders holding 20,000 card files.
# Measures the time from launching (virtual display, WebDriver and the app) until the folder list is complete,
# against the same start with an empty library; the difference is the cost of listing. First starts run without
# the host's listing cache, repeated starts with it. Checks what was listed and reports the web process's memory.
# Needs a built application (build/bin/kartello, or KARTELLO_BINARY).
# Usage: bench/library_listing.sh [--runs N] [--folders N] [--files-per-folder N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/e2e"
[[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null
exec node "$root/bench/library_listing.mjs" "$@"
