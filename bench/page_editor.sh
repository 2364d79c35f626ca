#!/usr/bin/env bash
# The on-page review opened on a scanned 300 dpi and 600 dpi sample page in the real application: the time from
# the click on "Edit Fronts on Page" to the page's first picture painted and to its outlines drawn (the first run
# is cold, later runs find the page's small copy in the host's cache).
# Needs a built application with its tests (build/bin/kartello and build/lib/sane, or KARTELLO_BINARY).
# Usage: bench/page_editor.sh [--runs N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/e2e"
[[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null
exec node "$root/bench/page_editor.mjs" "$@"
