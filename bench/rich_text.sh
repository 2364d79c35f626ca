#!/usr/bin/env bash
# Times the rich-text rules and the link splitting on 50 KB and 100 KB texts made of markup characters
# (underscores, opening brackets, links without an end): linear work doubles with the text.
# Runs ui/help/richText.bench.ts with Vitest's benchmark mode (tinybench) in the interface's test document.
# Usage: bench/rich_text.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/ui"
[[ -d node_modules ]] || npm ci --no-audit --no-fund >/dev/null
exec npx vitest bench --run help/richText.bench.ts
