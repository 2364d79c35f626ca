#!/usr/bin/env bash
# Cross-builds the native core, kartello-cli and their tests for 64-bit Windows with MinGW-w64 into
# build-windows/ (the programs in build-windows/bin/), to run under Wine. Installs what it needs (Debian packages;
# Debian's source archive is enabled in a sources file of its own when it is not yet). The libraries come from
# Debian's own source packages, built once into build-windows/deps/prefix and rebuilt only when the source
# versions, the recipe (scripts/windows-deps.sh), the toolchain file or the compiler change. OpenCV's CMake files
# in that prefix record absolute paths: a cache of it must be restored at the same place.
# Extra arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$root/build-windows
deps=$build/deps
jobs=${KARTELLO_JOBS:-$(nproc)}
apt_options=(-o DPkg::Lock::Timeout=900 -o Acquire::Lock::Timeout=900)

install_packages() {
    local packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev cmake make
                    googletest nlohmann-json3-dev xz-utils bzip2 util-linux)
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get "${apt_options[@]}" update
        apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}"
    fi
}

# `apt-get source` needs the source archive of the Debian mirror the machine already uses.
enable_source_archive() {
    apt-cache showsrc opencv 2>/dev/null | grep -q '^Package: opencv' && return
    echo "Enabling Debian's source archive"
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            >/etc/apt/sources.list.d/kartello-deb-src.sources
    else
        grep -E '^deb\s' /etc/apt/sources.list | sed -E 's/^deb\s/deb-src /' >/etc/apt/sources.list.d/kartello-deb-src.list
    fi
    apt-get "${apt_options[@]}" update
}

source_version() {
    apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}

# Everything that decides the prefix's content.
prefix_key() {
    {
        local package
        for package in zlib libjpeg-turbo libpng1.6 tiff libwebp opencv; do
            echo "$package $(source_version "$package")"
        done
        dpkg-query -W -f='${Package} ${Version}\n' googletest nlohmann-json3-dev
        x86_64-w64-mingw32-g++-posix --version | head -n 1
        cat scripts/windows-deps.sh cmake/mingw-w64-x86_64.cmake
    } | sha256sum | cut -d' ' -f1
}

install_packages
enable_source_archive

key=$(prefix_key)
if [[ "$(cat "$deps/prefix/.key" 2>/dev/null)" != "$key" ]]; then
    echo "== Windows libraries from Debian's source packages (once; kept in $deps/prefix) =="
    rm -rf "$deps/prefix" "$deps/work"
    started=$SECONDS
    KARTELLO_JOBS=$jobs scripts/windows-deps.sh "$deps/work" "$deps/prefix"
    echo "$key" >"$deps/prefix/.key"
    # The unpacked sources and their build trees are large and not needed again.
    rm -rf "$deps/work"
    echo "Windows libraries built in $((SECONDS - started)) s"
fi

echo "== core, kartello-cli and their tests for Windows =="
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$deps/prefix" -DKARTELLO_BUILD_BENCH=OFF \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST "$@"
cmake --build "$build" -j"$jobs"
