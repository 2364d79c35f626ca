#!/usr/bin/env bash
# Demo scanners for people without one at hand. Sourced by scripts/run.sh before it starts the application:
# sets up a private SANE configuration in build/sane-demo/ where the project's fixture SANE backend offers
#   "Demo flatbed"  the flatbed sample pages of ../shared/samples, one per scan, in turn;
#   "Demo feeder"   the feeder sample pages, as a two-sided sheet feeder (front, back, ...);
# beside every scanner the system's own SANE configuration knows. Exports SANE_CONFIG_DIR and
# LD_LIBRARY_PATH for the application. An installed application never sees these devices.
# KARTELLO_SANE_DEMO=0 leaves the SANE environment untouched.
#
# Run directly (scripts/sane-demo.sh) it only writes the configuration and prints the two exports.

kartello_sane_demo() {
  local root samples demo backend_dir
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  samples=$(cd "$root/.." && pwd)/shared/samples
  demo="$root/build/sane-demo"
  backend_dir="$root/build/lib/sane"

  [[ ${KARTELLO_SANE_DEMO:-1} == 0 ]] && return 0
  if [[ ! -e $backend_dir/libsane-kartellofixture.so.1 ]]; then
    echo "sane-demo: no demo scanners: build/lib/sane/libsane-kartellofixture.so.1 is not built" >&2
    return 0
  fi

  mkdir -p "$demo"
  {
    echo "# Written by scripts/sane-demo.sh: the demo backend first, then the system's backends."
    echo "kartellofixture"
    if [[ -r /etc/sane.d/dll.conf ]]; then
      grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' -e '^kartellofixture$' /etc/sane.d/dll.conf || true
    fi
  } >"$demo/dll.conf"

  local page
  {
    echo "# Written by scripts/sane-demo.sh."
    echo "[device flatbed]"
    echo "vendor"
    echo "model Demo flatbed"
    echo "type flatbed scanner"
    echo "sources Flatbed"
    echo "turn_file $demo/flatbed.turn"
    # Pages with the same number of cards first, so a front scan and the back scan after it pair up.
    local -A listed=()
    for page in "$samples"/flatbed-*4cards*.jpg "$samples"/flatbed-*.jpg; do
      [[ -e $page && -z ${listed[$page]:-} ]] || continue
      listed[$page]=1
      echo "page $page"
    done
    echo "[device feeder]"
    echo "vendor"
    echo "model Demo feeder"
    echo "type sheetfed scanner"
    echo "sources ADF Front|ADF Duplex"
    for page in "$samples"/feeder-*.jpg; do
      if [[ -e $page ]]; then echo "page $page"; fi
    done
  } >"$demo/kartellofixture.conf"

  # The trailing ':' lets every other backend still read its configuration from the system folder.
  export SANE_CONFIG_DIR="$demo:"
  export LD_LIBRARY_PATH="$backend_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
}

kartello_sane_demo
unset -f kartello_sane_demo

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  echo "export SANE_CONFIG_DIR=${SANE_CONFIG_DIR@Q}"
  echo "export LD_LIBRARY_PATH=${LD_LIBRARY_PATH@Q}"
fi
