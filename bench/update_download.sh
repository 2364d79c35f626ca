#!/usr/bin/env bash
# The updater's memory while it downloads a large package, in the real application: a local update service on
# 127.0.0.1 offers a signed package of the given size (random bytes; the manifest names a signature of other
# bytes, so the installation ends at the signature check and the app keeps running to be measured). Prints the
# app process's peak resident size (VmHWM) before the download and after it. Needs a built application.
# Usage: bench/update_download.sh [--mb N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/e2e"
[[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null
exec node "$root/bench/update_download.mjs" "$@"
