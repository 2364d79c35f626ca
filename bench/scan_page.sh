#!/usr/bin/env bash
# A flatbed page of four cards scanned in the real application through the real scanner tool and the fixture SANE
# backend: the time from pressing "Scan Images" to the four cut cards shown, for a 300 and a 600 dpi page.
# Needs a built application with its tests (build/bin/kartello and build/lib/sane, or KARTELLO_BINARY).
# Usage: bench/scan_page.sh [--runs N] [--dpi 300,600]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/e2e"
[[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null
exec node "$root/bench/scan_page.mjs" "$@"
