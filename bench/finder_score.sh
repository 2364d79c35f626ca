#!/usr/bin/env bash
# Builds the finder scoring benchmark (Release), generates its page set once and prints one table:
# baseline, get_cards_2 and get_cards_precise on the generated pages, the real-scanner pages (edge bands, flush
# items, empty pages, turns to 90 degrees, cards on a scanned lid) and the sample pages (real scans among them).
# Usage: bench/finder_score.sh [--reps N] [extra page folders...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KARTELLO_BENCH_BUILD:-$root/build-bench}"
# The page set belongs to the generator's source: a changed generator gets a fresh set.
generator="$(cat "$root"/core/tests/scan_generator.* | sha1sum | cut -c1-12)"
pages="${KARTELLO_BENCH_PAGES:-$build/finder-pages/$generator/generated}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKARTELLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target finder_score -j3 >/dev/null
[[ -d "$pages" ]] || "$build/bin/finder_score" generate "$pages" >/dev/null
samples="$root/../shared/samples"
artefacts="$(dirname "$pages")/artefacts"
[[ -d "$artefacts" ]] || "$build/bin/finder_score" generate-artefacts "$artefacts" "$samples/real/empty-lid.png" >/dev/null
dirs=("$pages" "$artefacts")
[[ -d "$samples" ]] && dirs+=("$samples" "$samples/hard")
[[ -d "$samples/real" ]] && dirs+=("$samples/real")
"$build/bin/finder_score" table "${dirs[@]}" "$@"
