#!/usr/bin/env bash
# Opening and scrolling a folder of 2,000 cards (4,000 full-size card JPEGs) in the real application.
# Measures the time from selecting the folder to the first screen of thumbnails shown, the frame times while
# scrolling to its end, and the web process's memory before and after. Needs a built application
# (build/bin/kartello, or KARTELLO_BINARY).
# Usage: bench/folder_view.sh [--cards N] [--runs N] [--other-cards N (cards in other folders of the library)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/e2e"
[[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null
exec node "$root/bench/folder_view.mjs" "$@"
