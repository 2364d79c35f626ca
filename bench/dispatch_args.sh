#!/usr/bin/env bash
# Builds the argument-decoding benchmark (Release) and runs it; extra arguments go to Google Benchmark,
# e.g. --benchmark_repetitions=5.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KARTELLO_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKARTELLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target dispatch_args_bench -j"$(nproc)" >/dev/null
"$build/bin/dispatch_args_bench" "$@"
