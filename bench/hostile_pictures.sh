#!/usr/bin/env bash
# Peak memory (/usr/bin/time -v, maximum resident set size) of one decode of each hostile picture: a 30000 x 30000
# PNG of under 1 MB and a small JPEG whose header claims 30000 x 30000, cut by get_cards_2 through kartello-cli,
# and a small copy of the PNG as the folder view makes it. Both must be refused before any pixel is decoded.
# Usage: bench/hostile_pictures.sh [BUILD_DIR]   (default build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"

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
"$build/bin/hostile_pictures" lying-jpeg "$work/lying.jpg"

peak() {  # label, command...
    local label="$1"; shift
    local log="$work/time.log"
    /usr/bin/time -v -o "$log" "$@" >"$work/stdout" 2>"$work/stderr" || true
    local kb; kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    printf '%-40s %8d MB   %s\n' "$label" $((kb / 1024)) "$(cat "$work/stdout" "$work/stderr" | tr '\n' ' ' | cut -c1-150)"
}
printf '%-40s %11s   %s\n' "input" "peak RSS" "answer"
for page in huge.png lying.jpg; do
    peak "get_cards_2 $page ($(stat -c %s "$work/$page") bytes)" "$build/bin/kartello-cli" invoke get_cards_2 \
        "{\"path\":\"$work/$page\",\"border\":0,\"margin\":20,\"filePrefix\":\"front\",\"outPath\":\"$work/out\"}"
done
peak "small copy of huge.png" "$build/bin/hostile_pictures" copy "$work/huge.png"
peak "small copy of lying.jpg" "$build/bin/hostile_pictures" copy "$work/lying.jpg"
