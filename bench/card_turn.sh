#!/usr/bin/env bash
# Builds the card-turn benchmark (Release) and runs it; extra arguments go to Google Benchmark,
# e.g. --benchmark_repetitions=5.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KARTELLO_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKARTELLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target card_turn_bench -j"$(nproc)" >/dev/null
echo "== as a fresh process allocates"
"$build/bin/card_turn_bench" "$@"
# get_cards_2 fixes glibc's mmap threshold at 8 MB, so that page-sized buffers go back to the system.
echo "== as the application allocates once it has cut a page"
MALLOC_MMAP_THRESHOLD_=8388608 "$build/bin/card_turn_bench" "$@"
