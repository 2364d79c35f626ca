#!/usr/bin/env bash
# Builds the Debian package build/kartello_<version>_<arch>.deb from the build in build/ (building only what is
# missing): the installed tree of `cmake --install`, stripped, with its library dependencies computed from the
# binaries by dpkg-shlibdeps and the programs it starts named.
#   scripts/package.sh           build the package, print its path
#   scripts/package.sh --check   also run lintian (no errors allowed), desktop-file-validate and appstreamcli
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$root/build
check=0
[[ ${1:-} == --check ]] && check=1

[[ -f $build/CMakeCache.txt && -f ui/dist/index.html ]] || scripts/build.sh
# The release date of the metainfo and manual pages is the last commit's, so the same commit packs the same way.
if git rev-parse --verify -q HEAD >/dev/null; then
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
fi
# A package for users: nothing in the environment may change its update settings. A build made for the tests gets
# its test hooks back when the package is made, so the tests that run after this one still have them.
hooks=$(sed -n 's/^KARTELLO_TEST_HOOKS:BOOL=//p' "$build/CMakeCache.txt")
restore_hooks() {
  if [[ $hooks == ON ]]; then
    cmake -S . -B "$build" -DKARTELLO_TEST_HOOKS=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target kartello kartello-update-install >/dev/null
  fi
}
trap restore_hooks EXIT
cmake -S . -B "$build" -DKARTELLO_TEST_HOOKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kartello kartello-cli kartello-update-install scanlist scanline \
  kartello_install_data >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
maintainer=${KARTELLO_MAINTAINER:-Kartello Maintainers <maintainers@kartello.com>}
deb=$build/kartello_${version}_${arch}.deb

stage=$(mktemp -d)
trap 'rm -rf "$stage"; restore_hooks' EXIT
# dpkg-shlibdeps expects the tree where a Debian source package would have it.
tree=$stage/debian/kartello
umask 022
DESTDIR=$tree cmake --install "$build" --prefix /usr --strip >/dev/null

doc=$tree/usr/share/doc/kartello
install -d "$doc"
cat >"$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Kartello

Files: *
Copyright: $(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%Y) Kartello
License: proprietary
 All rights reserved.
COPYRIGHT
{
  echo "kartello ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}")"
} | gzip -9 -n >"$doc/changelog.gz"

# dpkg-shlibdeps reads the package's name from a control file in the folder it runs in.
printf 'Source: kartello\n\nPackage: kartello\nArchitecture: any\n' >"$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O --warnings=0 \
  -edebian/kartello/usr/bin/kartello -edebian/kartello/usr/bin/kartello-cli \
  -edebian/kartello/usr/libexec/kartello/scanlist -edebian/kartello/usr/libexec/kartello/scanline)
shlibs=${shlibs#shlibs:Depends=}

install -d "$tree/DEBIAN"
(cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
# The window asks for the desktop's privilege prompt (pkexec) to install updates and opens addresses and folders
# through xdg-utils; the scanner tools reach scanners through libsane, which comes with the library dependencies.
cat >"$tree/DEBIAN/control" <<CONTROL
Package: kartello
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)
Depends: $shlibs, pkexec, xdg-utils
Section: graphics
Priority: optional
Description: scan trading cards in bulk and file every card as a picture
 Kartello drives the scanner through SANE, flatbeds and sheet feeders alike,
 cuts every scanned page into one straightened picture per card, pairs
 fronts with backs, and files them as numbered JPEG pictures in named
 folders under the documents folder.
 .
 The package also holds kartello-cli, which cuts pages scanned elsewhere.
CONTROL

rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null

if ((check)); then
  desktop-file-validate "$tree/usr/share/applications/com.kartello.windows.desktop"
  appstreamcli validate --no-net "$tree/usr/share/metainfo/com.kartello.windows.metainfo.xml" >/dev/null
  lintian --fail-on error "$deb" 2> >(grep -v "running with root privileges" >&2)
fi
echo "$deb"
