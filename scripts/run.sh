#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Kartello window.
# Without a display (no DISPLAY) the window runs on a virtual display: once it has painted, a screenshot is
# written to build/screenshot.png, and the app keeps running until Ctrl-C
# (or stops right after the screenshot with KARTELLO_SCREENSHOT_ONLY=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/build.sh

# Demo scanners beside any real one (KARTELLO_SANE_DEMO=0 leaves them out).
source scripts/sane-demo.sh

app="$root/build/bin/kartello"
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$app" "$@"
fi

screenshot="${KARTELLO_SCREENSHOT:-$root/build/screenshot.png}"
work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb chooses a free display and reports its number on descriptor 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
echo "No display found: Kartello runs on the virtual display $DISPLAY"

KARTELLO_REPORT_FIRST_PAINT=1 NO_AT_BRIDGE=1 "$app" "$@" >"$work/app.log" 2>&1 &
pids+=($!)
app_pid=$!
for _ in $(seq 600); do
  grep -q "first paint" "$work/app.log" && break
  kill -0 "$app_pid" 2>/dev/null || { echo "Kartello ended before its first paint:" >&2; cat "$work/app.log" >&2; exit 1; }
  sleep 0.1
done
grep -q "first paint" "$work/app.log" || { echo "Kartello did not paint within 60 s" >&2; exit 1; }
grep "first paint" "$work/app.log"

# Give the page a moment past its first paint to read the settings and list the library.
sleep "${KARTELLO_SCREENSHOT_DELAY:-3}"
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
echo "Screenshot of the window: $screenshot"

if [[ "${KARTELLO_SCREENSHOT_ONLY:-0}" == 1 ]]; then
  exit 0
fi
echo "Kartello is running; press Ctrl-C to stop it."
tail -n +1 -f "$work/app.log" --pid="$app_pid" || true
