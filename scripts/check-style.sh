#!/usr/bin/env bash
# Checks, writing nothing, that the tree is as scripts/format.sh leaves it and that ESLint finds nothing.
# Every check runs, so one report lists all that is wrong.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/style-common.sh

node_tools
failed=0
echo "-- clang-format"
cxx_files | xargs -0 -r "$clang_format" --dry-run -Werror --style=file || failed=1
echo "-- prettier"
npx --no-install prettier --check --log-level warn . || failed=1
echo "-- eslint"
npx --no-install eslint --max-warnings 0 . || failed=1
if ((failed)); then
  echo "Style check failed: scripts/format.sh fixes the layout; lint findings need a change by hand." >&2
fi
exit "$failed"
