#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test suite: first the format and lint check (it needs
# no build, so a layout slip shows at once), then the native suites and the end-to-end tests of the real window
# (CTest; labels unit, slow, e2e), the interface's unit tests (Vitest), and the core and kartello-cli cross-built for
# Windows, under Wine (KARTELLO_WINDOWS=0 leaves those out). The Windows part builds and runs beside the Linux tests;
# its output is shown when it ends. Every part runs even when an earlier one failed; the exit status says whether
# all passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$SECONDS
failed=()

part() {
  local name=$1 began=$SECONDS
  shift
  echo "== $name =="
  if "$@"; then
    echo "== $name: passed in $((SECONDS - began)) s =="
  else
    echo "== $name: FAILED after $((SECONDS - began)) s =="
    failed+=("$name")
  fi
}

scripts/install-deps.sh
part "format and lint" scripts/check-style.sh
scripts/build.sh

windows_log=$root/build/windows-test.log
if [[ ${KARTELLO_WINDOWS:-1} != 0 ]]; then
  # Beside the Linux tests, a little behind them in the processor queue.
  (
    began=$SECONDS
    if nice -n 5 scripts/build-windows.sh -DKARTELLO_NATIVE_CLI="$root/build/bin/kartello-cli" &&
      nice -n 5 ctest --test-dir build-windows --output-on-failure -j"$(nproc)"; then
      echo "== Windows: passed in $((SECONDS - began)) s =="
    else
      echo "== Windows: FAILED after $((SECONDS - began)) s =="
      exit 1
    fi
  ) >"$windows_log" 2>&1 &
  windows_pid=$!
fi

if [[ -f e2e/package.json ]]; then
  (cd e2e && { [[ -d node_modules ]] && [[ node_modules -nt package-lock.json ]] || npm ci --no-audit --no-fund; })
fi
# The end-to-end files count two processors each and run side by side; the package test runs alone.
part "native suites and end-to-end tests (ctest)" ctest --test-dir build --output-on-failure -j"$(nproc)"

if [[ -f ui/package.json ]]; then
  part "interface unit tests (vitest)" bash -c "cd ui && npm test"
fi

if [[ -n ${windows_pid:-} ]]; then
  echo "== the core and kartello-cli for Windows, under Wine (built beside the Linux tests) =="
  status=0
  wait "$windows_pid" || status=$?
  cat "$windows_log"
  ((status == 0)) || failed+=("Windows")
fi

echo "All parts took $((SECONDS - started)) s"
if ((${#failed[@]})); then
  printf 'Failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
