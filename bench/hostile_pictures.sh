#!/usr/bin/env bash
# Peak memory (/usr/bin/time -v, maximum resident set size) and time of the hostile pictures: files that cost far
# more to decode than their size (a 30000 x 30000 PNG of under 1 MB, a JPEG whose header lies, 1200 dpi letter
# pages in progressive and baseline CMYK, a progressive JPEG of 495 scans, a 16-bit TIFF) and pages whose data
# ends early (a TIFF with short strips, a run-length BMP cut off). Each is cut by both finders through
# kartello-cli cut with 8 copies at once, and made into small copies 4 at once as the folder view does.
# Goal: every run at most 1.5 GB and 30 s, refused or bounded with its reason, no card from decoder fill.
# Usage: bench/hostile_pictures.sh [BUILD_DIR]   (default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work/huge.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
side = 30000
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 0, 0, 0, 0)))
    packer, row, out = zlib.compressobj(9), b'\x00' + b'\xff' * side, bytearray()
    for _ in range(side):
        out += packer.compress(row)
        if len(out) > 1 << 20:
            f.write(chunk(b'IDAT', bytes(out)))
            out = bytearray()
    f.write(chunk(b'IDAT', bytes(out + packer.flush())) + chunk(b'IEND', b''))
PY
files=(huge.png)
for kind in lying-jpeg:lying.jpg cmyk-progressive:cmyk-progressive.jpg cmyk-baseline:cmyk-baseline.jpg \
    many-scans:many-scans.jpg tiff-16bit:16bit.tif short-strips:short-strips.tif rle-cut:rle-cut.bmp; do
    "$build/bin/hostile_pictures" make "${kind%%:*}" "$work/${kind#*:}"
    files+=("${kind#*:}")
done

measure() {  # label, command...
    local label="$1"; shift
    local log="$work/time.log"
    /usr/bin/time -v -o "$log" "$@" >"$work/stdout" 2>"$work/stderr" || true
    local kb seconds
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
    printf '%-44s %7d MB %9s   %s\n' "$label" $((kb / 1024)) "$seconds" \
        "$(grep -v '^ *$' "$work/stdout" "$work/stderr" -h | sort | uniq -c | tr -s ' \n' ' ' | cut -c1-160)"
}
printf '%-44s %10s %9s   %s\n' "input" "peak RSS" "time" "answers (counted)"
for file in "${files[@]}"; do
    size=$(stat -c %s "$work/$file")
    pages=()
    for n in 1 2 3 4 5 6 7 8; do ln -sf "$work/$file" "$work/$n-$file"; pages+=("$work/$n-$file"); done
    for finder in standard precise; do
        rm -rf "$work/out"
        measure "$file ($size bytes) x8, $finder" "$build/bin/kartello-cli" cut "${pages[@]}" --out "$work/out" \
            --finder "$finder"
    done
    measure "$file small copies x4" "$build/bin/hostile_pictures" copies 256 "${pages[@]:0:4}"
done
