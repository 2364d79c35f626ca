#!/usr/bin/env bash
# Installs what is missing, builds, and cuts scanned pages into card images.
# With no arguments the sample pages in ../shared/samples are cut; otherwise the pages named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh

pages=("$@")
if ((${#pages[@]} == 0)); then
  pages=("$root"/../shared/samples/*.jpg)
fi
out="${KARTELLO_OUT:-$root/build/cards}"
build/bin/kartello-cli cut "${pages[@]}" --out "$out" --border --margin 20
echo "Cards written to $out"
