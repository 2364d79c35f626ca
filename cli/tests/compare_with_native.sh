#!/usr/bin/env bash
# Usage: compare_with_native.sh NATIVE_CLI SAMPLES_DIR -- RUNNER... OTHER_CLI
# Cuts every sample page (SAMPLES_DIR/*.jpg and SAMPLES_DIR/hard/*.jpg; without any, two pages drawn here) at
# both border settings with the native kartello-cli and with another build of it (kartello-cli.exe under Wine),
# and checks that both give the same answer (standard output, standard error, exit status) and byte-identical
# card files.
set -uo pipefail
native=${1:?usage: compare_with_native.sh NATIVE_CLI SAMPLES_DIR -- RUNNER... OTHER_CLI}
samples=${2:?usage: compare_with_native.sh NATIVE_CLI SAMPLES_DIR -- RUNNER... OTHER_CLI}
[[ ${3:-} == -- ]] || { echo "usage: compare_with_native.sh NATIVE_CLI SAMPLES_DIR -- RUNNER... OTHER_CLI" >&2; exit 2; }
shift 3
other=("$@")
[[ -x $native ]] || { echo "no native kartello-cli at $native" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
pages=("$samples"/*.jpg "$samples"/hard/*.jpg)
shopt -u nullglob
if ((${#pages[@]} == 0)); then
    # A checkout without the sample pages beside it: pages drawn here instead, a flatbed page of two cards on a
    # white lid and a feeder page of one card on a dark lid.
    echo "no sample pages in $samples: comparing on drawn pages"
    mkdir -p "$work/drawn"
    convert -size 1275x1650 xc:white -fill '#304070' -draw "rectangle 150,150 525,675" \
        -draw "rectangle 700,160 1075,685" -quality 92 "$work/drawn/flatbed.jpg" || exit 1
    convert -size 900x1200 xc:'#101010' -fill '#d0c090' -draw "rectangle 200,250 575,775" -quality 92 \
        "$work/drawn/feeder.jpg" || exit 1
    pages=("$work/drawn"/*.jpg)
fi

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
