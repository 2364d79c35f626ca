#!/usr/bin/env bash
# Usage: compare_with_native.sh NATIVE_CLI SAMPLES_DIR -- RUNNER... OTHER_CLI
# Cuts every sample page (SAMPLES_DIR/*.jpg and SAMPLES_DIR/hard/*.jpg) at both border settings with the native
# kartello-cli and with another build of it (kartello-cli.exe under Wine), and checks that both give the same
# answer (standard output, standard error, exit status) and byte-identical card files.
set -uo pipefail
native=${1:?usage: compare_with_native.sh NATIVE_CLI SAMPLES_DIR -- RUNNER... OTHER_CLI}
samples=${2:?usage: compare_with_native.sh NATIVE_CLI SAMPLES_DIR -- RUNNER... OTHER_CLI}
[[ ${3:-} == -- ]] || { echo "usage: compare_with_native.sh NATIVE_CLI SAMPLES_DIR -- RUNNER... OTHER_CLI" >&2; exit 2; }
shift 3
other=("$@")
[[ -x $native ]] || { echo "no native kartello-cli at $native" >&2; exit 1; }
pages=("$samples"/*.jpg "$samples"/hard/*.jpg)
[[ -f ${pages[0]} ]] || { echo "no sample pages in $samples" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One cut in a folder of its own, with relative paths, so that both builds see the same arguments.
cut() {
    local folder=$1 page=$2 border=$3
    shift 3
    mkdir -p "$folder/cards"
    cp "$page" "$folder/page.jpg"
    (cd "$folder" && "$@" invoke get_cards_2 \
        "{\"path\":\"page.jpg\",\"border\":$border,\"margin\":20,\"filePrefix\":\"card\",\"outPath\":\"cards\"}" \
        >stdout.txt 2>stderr.txt; echo $? >status.txt)
    rm "$folder/page.jpg"
}

cases=0
for page in "${pages[@]}"; do
    for border in 0 1; do
        name=$(basename "$(dirname "$page")")-$(basename "$page" .jpg)-border$border
        cut "$work/native/$name" "$page" "$border" "$native" &
        cut "$work/other/$name" "$page" "$border" "${other[@]}" &
        cases=$((cases + 1))
        # A few cuts at a time: the 600 dpi pages are large.
        while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
    done
done
wait

failures=0
for folder in "$work"/native/*; do
    name=$(basename "$folder")
    if ! diff -r "$folder" "$work/other/$name" >"$work/diff.txt"; then
        echo "FAIL: $name differs"
        head -n 20 "$work/diff.txt"
        failures=$((failures + 1))
    fi
done
cards=$(find "$work/native" -name '*.jpg' | wc -l)
[[ $cards -gt 0 ]] || { echo "FAIL: no card was cut at all"; failures=$((failures + 1)); }
if ((failures)); then
    echo "$failures of $cases cuts differ"
    exit 1
fi
echo "$cases cuts of ${#pages[@]} pages, $cards card files: same answers, byte-identical cards"
