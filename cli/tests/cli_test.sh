#!/usr/bin/env bash
# kartello-cli as scripts and people use it: exit status, standard output and standard error.
set -uo pipefail
# The command that runs kartello-cli: its path, or a runner and the path (Wine and kartello-cli.exe).
(($#)) || { echo "usage: cli_test.sh [RUNNER...] path/to/kartello-cli" >&2; exit 2; }
cli=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect NAME STATUS STDOUT STDERR -- command...   (exact comparison of both streams)
expect() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  "$@" >out.txt 2>err.txt
  local got=$?
  [[ $got == "$status" ]] || fail "$name: exit status $got, expected $status"
  [[ "$(cat out.txt)" == "$out" ]] || fail "$name: stdout was [$(cat out.txt)], expected [$out]"
  [[ "$(cat err.txt)" == "$err" ]] || fail "$name: stderr was [$(cat err.txt)], expected [$err]"
}

# Two cards side by side on a white page, and one card on a dark page.
convert -size 1275x1650 xc:white -fill '#304070' -draw "rectangle 150,150 525,675" \
  -draw "rectangle 700,160 1075,685" -quality 92 page.jpg
mkdir -p other
convert -size 900x1200 xc:'#101010' -fill '#d0c090' -draw "rectangle 200,250 575,775" -quality 92 other/page.jpg
echo "not an image" > notes.txt

# --- invoke: the dispatcher's contract ---
expect "print_value" 0 $'count : 7\nnull' "" -- "${cli[@]}" invoke print_value '{"printLabel":"count","printVal":7}'
expect "unknown name" 1 "" "command Get_Cards_2 not found" -- "${cli[@]}" invoke Get_Cards_2 '{}'
expect "float for u32" 1 "" \
  'invalid args `x` for command `crop_image`: invalid type: floating point `12.0`, expected u32' -- \
  "${cli[@]}" invoke crop_image '{"inputPath":"a.jpg","outputPath":"b.jpg","x":12.0}'
expect "unreadable header" 0 $'error : unsupported image format "txt"\nnull' "" -- \
  "${cli[@]}" invoke rotate_image '{"path":"notes.txt","rotate":90}'
"${cli[@]}" invoke print_value '{"printLabel":' >out.txt 2>err.txt && fail "bad JSON accepted"
grep -q "not valid JSON" err.txt || fail "bad JSON: stderr was [$(cat err.txt)]"
[[ -s out.txt ]] && fail "bad JSON: stdout not empty"
"${cli[@]}" invoke print_value >/dev/null 2>&1; [[ $? == 2 ]] || fail "invoke without JSON is a usage error"

mkdir cards1
"${cli[@]}" invoke get_cards_2 '{"path":"page.jpg","border":1,"margin":20,"filePrefix":"front","outPath":"cards1"}' >out.txt 2>err.txt \
  || fail "get_cards_2 rejected: $(cat err.txt)"
python3 - out.txt <<'PY' || fail "get_cards_2 answer"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
cards = json.loads(lines[-1])
assert [c["name"] for c in cards] == ["front0.jpg", "front1.jpg"], cards
assert all(list(c) == ["name", "left", "top", "width", "height"] for c in cards), cards
assert cards[0]["left"] < cards[1]["left"], cards
PY
[[ -f cards1/front0.jpg && -f cards1/front1.jpg ]] || fail "card files not written"
# Names beyond ASCII travel as UTF-8 in both directions (on Windows only with the UTF-8 code page).
mkdir -p Käse/Karten
cp page.jpg Käse/Seite.jpg
"${cli[@]}" invoke get_cards_2 '{"path":"Käse/Seite.jpg","border":0,"margin":0,"filePrefix":"Rücken","outPath":"Käse/Karten"}' \
  >out.txt 2>err.txt || fail "non-ASCII path rejected: $(cat err.txt)"
[[ $(tail -n 1 out.txt) == '[{"name":"Rücken0.jpg",'* ]] || fail "non-ASCII answer: $(cat out.txt)"
[[ -f Käse/Karten/Rücken0.jpg && -f Käse/Karten/Rücken1.jpg ]] || fail "non-ASCII card files: $(ls -R Käse)"
w0=$(identify -format '%w' Käse/Karten/Rücken0.jpg); h0=$(identify -format '%h' Käse/Karten/Rücken0.jpg)
expect "rotate non-ASCII" 0 "null" "" -- "${cli[@]}" invoke rotate_image '{"path":"Käse/Karten/Rücken0.jpg","rotate":90}'
[[ $(identify -format '%wx%h' Käse/Karten/Rücken0.jpg) == "${h0}x${w0}" ]] || fail "rotate non-ASCII: not turned"
[[ $(ls -A Käse/Karten | wc -l) == 2 ]] || fail "rotate non-ASCII left files behind: $(ls -A Käse/Karten)"
"${cli[@]}" cut Käse/Seite.jpg --out Käse/Schnitt >/dev/null 2>err.txt || fail "cut into a non-ASCII folder: $(cat err.txt)"
[[ -f Käse/Schnitt/Seite-0.jpg && -f Käse/Schnitt/Seite-1.jpg ]] || fail "cut non-ASCII: $(ls -R Käse)"

# --- cut ---
"${cli[@]}" cut page.jpg other/page.jpg --out out/a --border --margin 20 >out.txt 2>err.txt
[[ $? == 0 ]] || fail "cut of two good pages: exit $? $(cat err.txt)"
for f in page-0.jpg page-1.jpg page-2-0.jpg; do [[ -f out/a/$f ]] || fail "cut: $f missing ($(ls out/a))"; done
[[ $(ls out/a | wc -l) == 3 ]] || fail "cut: unexpected files $(ls out/a)"
grep -q "^2 pages, 3 cards, 0 failed, .* s; cards in out/a$" out.txt || fail "cut summary: $(cat out.txt)"
# The frame makes each card 40 pixels larger than the cut; without --border it is not there.
"${cli[@]}" cut page.jpg --out out/b --prefix front >/dev/null 2>&1 || fail "cut with prefix"
[[ -f out/b/front0.jpg && -f out/b/front1.jpg ]] || fail "single page keeps the prefix as given: $(ls out/b)"
framed=$(identify -format '%w' out/a/page-0.jpg); plain=$(identify -format '%w' out/b/front0.jpg)
[[ $((framed - plain)) == 40 ]] || fail "border: framed $framed, plain $plain"

"${cli[@]}" cut page.jpg notes.txt missing.jpg --out out/c --json >out.txt 2>err.txt
[[ $? == 1 ]] || fail "a failed page must fail the run"
python3 - out.txt <<'PY' || fail "cut --json: $(cat out.txt)"
import json, sys
pages = json.load(open(sys.argv[1]))
assert [p["page"] for p in pages] == ["page.jpg", "notes.txt", "missing.jpg"], pages
assert len(pages[0]["cards"]) == 2 and pages[0]["error"] is None, pages[0]
assert pages[1]["cards"] == [] and "unsupported image format" in pages[1]["error"], pages[1]
assert "No such file" in pages[2]["error"], pages[2]
PY
grep -q "^3 pages, 2 cards, 2 failed" err.txt || fail "cut --json summary on stderr: $(cat err.txt)"
# A file cut off part-way still gives the cards in its decoded rows: they are listed with the damage, and the
# run fails without the page counting as one that gave nothing.
head -c $(($(stat -c %s page.jpg) * 7 / 10)) page.jpg >cut.jpg
"${cli[@]}" cut cut.jpg --out out/d >out.txt 2>err.txt
[[ $? == 1 ]] || fail "a damaged page must fail the run"
grep -q "^cut.jpg: 2 cards (cut-0.jpg .* cut-1.jpg); damaged: .*only its first [0-9]* of 1650 rows" out.txt ||
  fail "cut of a damaged page: $(cat out.txt)"
grep -q "^1 page, 2 cards, 0 failed, 1 damaged, " out.txt || fail "damaged page summary: $(cat out.txt)"
# The same for a PNG, whose decoder once filled the missing rows without a word.
# (with some noise, so that its data comes in many chunks, as a scanner's does)
convert page.jpg -attenuate 0.2 +noise Gaussian page.png || fail "convert the page"
for format in png; do
  head -c $(($(stat -c %s page.$format) * 7 / 10)) page.$format >cut-$format.$format
  for finder in standard precise; do
    "${cli[@]}" cut cut-$format.$format --out out/e-$format-$finder --finder $finder >out.txt 2>err.txt
    [[ $? == 1 ]] || fail "a damaged $format page must fail the run ($finder)"
    grep -q "^cut-$format.$format: [1-3] cards\? (.*); damaged: .*only its first [0-9]* of 1650 rows" out.txt ||
      fail "cut of a damaged $format page ($finder): $(cat out.txt)"
    grep -q "^1 page, [1-3] cards\?, 0 failed, 1 damaged, " out.txt || fail "damaged $format page summary: $(cat out.txt)"
  done
done

expect "cut without --out" 2 "" $'kartello-cli cut: --out DIR is required\n(see kartello-cli --help)' -- "${cli[@]}" cut page.jpg
expect "cut bad margin" 2 "" \
  $'kartello-cli cut: --margin needs a whole number of pixels, 0 or more, not "2x"\n(see kartello-cli --help)' -- \
  "${cli[@]}" cut page.jpg --out x --margin 2x
"${cli[@]}" --help >out.txt 2>&1 || fail "--help exit status"
for word in invoke commands cut --out --prefix --border --margin --json; do
  grep -q -- "$word" out.txt || fail "--help does not explain $word"
done
# The help lists every core command with its arguments, as `commands` gives them.
"${cli[@]}" commands >commands.json 2>err.txt || fail "commands: exit status $? $(cat err.txt)"
python3 - commands.json out.txt <<'PY' || fail "--help and commands disagree"
import json, sys
table = json.load(open(sys.argv[1]))
# An entry may go on in lines indented deeper than its name.
entries = []
for line in open(sys.argv[2]).read().splitlines():
    if entries and line.startswith(" " * 10) and line.strip():
        entries[-1] += " " + line.strip()
    else:
        entries.append(line)
assert len(table) >= 7, table
for name, command in table.items():
    entry = next((e for e in entries if e.split()[:1] == [name]), None)
    assert entry is not None, name + " not in --help"
    listed = ", ".join(f"{key}: {kind}" for key, kind in command["args"].items())
    assert " ".join(entry.split()) == f"{name} {listed} -> {command['answer']}", entry
PY
expect "commands takes no arguments" 2 "" "$(printf 'kartello-cli commands: takes no arguments\n\n'; "${cli[@]}" --help)" -- \
  "${cli[@]}" commands x

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all cli checks passed"
