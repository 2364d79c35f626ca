#!/usr/bin/env bash
# How long kartello-cli takes to answer a trivial command (start-up: loading its libraries, then one dispatch):
# the median and spread of 20 runs of `kartello-cli invoke print_value`, and the shared libraries it loads.
# Goal: median at most 30 ms. Uses hyperfine when installed, a timed shell loop otherwise.
# Usage: bench/print_value.sh [BUILD_DIR]   (default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/bin/kartello-cli"
args=(invoke print_value '{"printLabel":"count","printVal":7}')

echo "shared libraries loaded: $(ldd "$cli" | wc -l)"
"$cli" "${args[@]}" >/dev/null  # warm the page cache
if command -v hyperfine >/dev/null; then
    hyperfine --runs 20 --warmup 3 --style basic "$cli ${args[*]@Q}"
    exit
fi
times=()
for _ in $(seq 20); do
    start=$(date +%s%N)
    "$cli" "${args[@]}" >/dev/null
    times+=($((($(date +%s%N) - start) / 1000)))
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
    printf "print_value, 20 runs: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n", (t[10] + t[11]) / 2000, t[1] / 1000, t[NR] / 1000 }'
