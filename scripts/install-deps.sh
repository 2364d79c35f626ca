#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kartello needs.
# Safe to run again: packages already present are left alone, and apt is only asked when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libopencv-dev libjpeg-dev libturbojpeg0-dev nlohmann-json3-dev
  libgtk-3-dev libepoxy-dev libwebkit2gtk-4.1-dev xdg-utils
  libsane-dev sane-utils
  libcurl4-openssl-dev libsodium-dev libzip-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth openbox xdotool webkit2gtk-driver minisign imagemagick x11-apps
  python3 zip unzip curl
  dpkg-dev lintian desktop-file-utils appstream librsvg2-bin gzip
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
