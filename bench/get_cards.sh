#!/usr/bin/env bash
# Builds the card extraction benchmark (Release) and prints its table:
# (a) the step-by-step reference, (b) get_cards_2, (c) decoding the page + encoding the card files.
# Usage: bench/get_cards.sh [--reps N] [--samples DIR] [--no-600]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KARTELLO_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKARTELLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target get_cards_bench -j"$(nproc)" >/dev/null
"$build/bin/get_cards_bench" table "$@"
