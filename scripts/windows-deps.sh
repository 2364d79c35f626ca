#!/usr/bin/env bash
# Cross-builds the libraries the core needs on Windows (zlib, libjpeg-turbo, libpng, libtiff, libwebp, OpenCV's
# core and imgproc, GoogleTest) as static libraries from Debian's own source packages into one prefix.
# Usage: windows-deps.sh <work folder> <prefix>. The prefix is fixed once built: OpenCV's CMake files record
# absolute paths, so a cached prefix must come back to the same place.
# Everything that decides what lands in the prefix lives in this file; build-windows.sh keys its cache on it.
set -euo pipefail
work=${1:?usage: windows-deps.sh <work folder> <prefix>}
prefix=${2:?usage: windows-deps.sh <work folder> <prefix>}
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=${KARTELLO_JOBS:-$(nproc)}

mkdir -p "$work" "$prefix"
cd "$work"

# Downloads one Debian source package: the newest version, or else the newest other version the indexes list
# that the archive still serves (an index can name a security update whose files its archive no longer holds).
fetch_source() {
    local package=$1 version
    apt-get source --download-only "$package" >"$package.fetch.log" 2>&1 && return 0
    for version in $(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | sort -u -r -V); do
        echo "-- $package: trying version $version" >>"$package.fetch.log"
        apt-get source --download-only "$package=$version" >>"$package.fetch.log" 2>&1 && return 0
    done
    cat "$package.fetch.log" >&2
    exit 1
}

# Fetches and unpacks one Debian source package (with Debian's patches applied) and prints its folder.
unpack() {
    local package=$1
    local folder
    fetch_source "$package"
    local dsc
    dsc=$(ls -t "${package}"_*.dsc | head -n1)
    folder=src-$package
    rm -rf "$folder"
    dpkg-source --no-check -x "$dsc" "$folder" >"$package.unpack.log" 2>&1 || { cat "$package.unpack.log" >&2; exit 1; }
    echo "$work/$folder"
}

cmake_build() {
    local name=$1 source=$2
    shift 2
    echo "-- $name"
    cmake -S "$source" -B "build-$name" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >"$name.configure.log" 2>&1 ||
        { tail -n 40 "$name.configure.log" >&2; exit 1; }
    cmake --build "build-$name" -j"$jobs" >"$name.build.log" 2>&1 || { tail -n 40 "$name.build.log" >&2; exit 1; }
    cmake --install "build-$name" >"$name.install.log" 2>&1 || { tail -n 40 "$name.install.log" >&2; exit 1; }
}

# zlib: Debian's source leaves out zlib's Windows makefile, and its CMake build makes a DLL beside the static
# library; the library is a handful of C files, compiled here straight into the plain static libz.a.
build_zlib() {
    local src
    src=$(unpack zlib)
    echo "-- zlib"
    mkdir -p build-zlib "$prefix/lib" "$prefix/include"
    local file objects=()
    for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
        uncompr zutil; do
        $triplet-gcc-posix -O2 -c "$src/$file.c" -o "build-zlib/$file.o" >>zlib.build.log 2>&1 ||
            { tail -n 40 zlib.build.log >&2; exit 1; }
        objects+=("build-zlib/$file.o")
    done
    rm -f "$prefix/lib/libz.a"
    $triplet-gcc-ar-posix rcs "$prefix/lib/libz.a" "${objects[@]}"
    cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

build_jpeg() {
    cmake_build libjpeg-turbo "$(unpack libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
        -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF
}

build_png() {
    cmake_build libpng "$(unpack libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_ROOT="$prefix"
}

build_tiff() {
    cmake_build tiff "$(unpack tiff)" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
        -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
        -Dlibdeflate=OFF -Dpixarlog=ON
}

build_webp() {
    cmake_build libwebp "$(unpack libwebp)" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
        -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
        -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_WEBP_JS=OFF \
        -DWEBP_USE_THREAD=ON
}

# OpenCV: only the two modules the core uses for pixels (the image codecs are the core's own, on the libraries
# above), SSE2 as the baseline (what every x86_64 processor has), and its pthreads back end so that parallel
# loops run in parallel.
build_opencv() {
    cmake_build opencv "$(unpack opencv)" -DBUILD_LIST=core,imgproc -DCPU_BASELINE=SSE2 -DCPU_DISPATCH= \
        -DWITH_PTHREADS_PF=ON -DHAVE_PTHREAD=1 \
        -DBUILD_ZLIB=OFF -DBUILD_JPEG=OFF -DBUILD_PNG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF -DBUILD_OPENJPEG=OFF \
        -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DWITH_JPEG=OFF -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF \
        -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF \
        -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_PROTOBUF=OFF \
        -DWITH_ADE=OFF -DWITH_QUIRC=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_WIN32UI=OFF -DWITH_DSHOW=OFF \
        -DWITH_MSMF=OFF -DWITH_VA=OFF -DWITH_OPENMP=OFF -DWITH_TBB=OFF -DWITH_VTK=OFF -DWITH_1394=OFF \
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DBUILD_opencv_apps=OFF \
        -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF \
        -DOPENCV_ENABLE_NONFREE=OFF -DBUILD_WITH_STATIC_CRT=OFF -DOPENCV_SKIP_VISIBILITY_HIDDEN=ON \
        -DZLIB_ROOT="$prefix"
}

# GoogleTest from Debian's googletest package (its sources are installed under /usr/src).
build_gtest() {
    cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
}

# nlohmann/json is header-only: its headers and CMake files, copied so that the prefix is complete on its own.
copy_json() {
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

build_zlib
build_jpeg
build_png
build_tiff
build_webp
build_opencv
build_gtest
copy_json
