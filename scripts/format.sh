#!/usr/bin/env bash
# Formats the whole tree in place: clang-format for C++, ESLint's fixes and Prettier for the interface and the
# tree's JavaScript. Running it twice changes nothing the second time.
# Ends non-zero when ESLint still reports something it cannot fix (after everything else is formatted).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/style-common.sh

node_tools
cxx_files | xargs -0 -r "$clang_format" -i --style=file
lint=0
npx --no-install eslint --fix . || lint=$?
npx --no-install prettier --write --log-level warn .
exit "$lint"
