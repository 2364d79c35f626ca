#!/usr/bin/env bash
# Usage: wine-run.sh WINEPREFIX PROGRAM.exe [ARGS...]
# Runs a Windows program under Wine in the given prefix (made on first use), without a display and without
# Wine's own diagnostics, and exits with the program's exit status.
set -euo pipefail
export WINEPREFIX=${1:?usage: wine-run.sh WINEPREFIX PROGRAM.exe [ARGS...]}
shift
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    # Tests start in parallel: one of them makes the prefix, the others wait for it.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    [[ -f $WINEPREFIX/system.reg ]] || { wineboot --init >/dev/null 2>&1 && wineserver --wait; }
    flock -u 9
    exec 9>&-
fi
# A Wine server that stays up for half a minute after its last program: tests start one after the other, and a
# program started while the server is shutting down would fail.
wineserver -p30 >/dev/null 2>&1 || true
exec wine "$@"
