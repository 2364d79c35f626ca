#!/usr/bin/env bash
# Builds the cut_card benchmark (Release) and prints its table: every ground truth card of the sample pages cut at
# its true corners, its size against the true size, and the command's time against decoding the page + encoding
# the card. Usage: bench/cut_card.sh [--reps N] [--samples DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KARTELLO_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKARTELLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target cut_card_bench -j3 >/dev/null
"$build/bin/cut_card_bench" "$@"
