#!/usr/bin/env bash
# Builds the static 64-bit Windows libraries the updater links and Debian does not ship for
# mingw-w64: libusb (the DFU path), libpng and libjpeg (JUCE's image codecs), SQLite (the update
# history). Sources come from
# Debian's own source packages; the result is installed into a cache folder that later runs
# reuse while the source versions stay the same. Each source's debian/copyright goes with it
# (share/licences/<source>/), for the notices the Windows packages carry.
#   build-deps.sh [prefix]     (default: $ZENOR_WINDOWS_DEPS_PREFIX or ~/.cache/zenor/windows-deps)
set -euo pipefail

prefix=${1:-${ZENOR_WINDOWS_DEPS_PREFIX:-$HOME/.cache/zenor/windows-deps}}
host=x86_64-w64-mingw32
packages=(libusb-1.0 libpng1.6 libjpeg-turbo sqlite3)

# apt-get source needs deb-src lines; they mirror the binary sources this machine already uses.
ensure_source_lines() {
    local list=/etc/apt/sources.list.d/zenor-deb-src.sources
    if [ -n "$(source_versions libusb-1.0)" ]; then
        return
    fi
    local sources
    sources=$(grep -l '^Types:.*\bdeb\b' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 || true)
    if [ -n "$sources" ]; then
        sed 's/^Types:.*/Types: deb-src/' "$sources" > "$list"
    else
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/zenor-deb-src.list
    fi
    apt-get update -qq
}

# The versions Debian lists now, newest first: a pinned version disappears when Debian moves
# on, and a listed one can still be missing from the mirror (seen for a security update).
source_versions() {
    apt-cache madison "$1" | awk -F'|' '/Sources/ { gsub(/ /, "", $2); print $2 }'
}

fetch_source() {
    local version
    for version in $(source_versions "$1"); do
        if apt-get source -qq "$1=$version" > /dev/null 2>&1; then
            echo "$1 $version"
            keep_copyright "$1" "$version"
            return
        fi
        echo "warning: $1 $version is listed but could not be fetched; trying an older one" >&2
    done
    echo "error: no source of $1 could be fetched" >&2
    return 1
}

# The static library is linked into the .exe: its copyright and licence travel with it.
keep_copyright() {
    local folder=$prefix/share/licences/$1
    mkdir -p "$folder"
    cp "$1"-*/debian/copyright "$folder/copyright"
    echo "$2" > "$folder/version"
}

# What each build installed (share/licences/<source>/files): the notices tell by it which
# source a library or header the program uses came from.
installed_files() {
    (cd "$prefix" && find . \( -type f -o -type l \) -not -path './share/licences/*' | sed 's|^\./||' | sort)
}
record_files() {
    installed_files > "$work/installed-now"
    comm -13 "$work/installed-before" "$work/installed-now" > "$prefix/share/licences/$1/files"
    mv "$work/installed-now" "$work/installed-before"
}

ensure_source_lines
# The layout's own mark: a cache from before the licences were kept, or from before SQLite
# was built to distrust the schemas it reads, is built again.
stamp="licences sqlite-untrusted-schema "
for package in "${packages[@]}"; do
    stamp+="$(source_versions "$package" | head -n1) "
done

if [ -f "$prefix/.versions" ] && [ "$(cat "$prefix/.versions")" = "$stamp" ]; then
    echo "Windows libraries up to date in $prefix"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"
jobs=$(nproc)

cd "$work"
for package in "${packages[@]}"; do
    fetch_source "$package"
done
installed_files > "$work/installed-before"

configure_and_install() {
    ./configure -q --host=$host --prefix="$prefix" --enable-static --disable-shared "$@" > /dev/null
    make -s -j"$jobs" > /dev/null
    make -s install > /dev/null
}

echo "Building libusb for Windows"
(cd libusb-1.0-*/ && configure_and_install)
record_files libusb-1.0

echo "Building libpng for Windows"
# libpng finds the mingw zlib (libz-mingw-w64-dev) in the cross compiler's own sysroot.
(cd libpng1.6-*/ && configure_and_install)
record_files libpng1.6

echo "Building libjpeg for Windows"
(cd libjpeg-turbo-*/ &&
    cmake -S . -B build -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
        -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_RC_COMPILER=$host-windres \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -Wno-dev > /dev/null &&
    ninja -C build > /dev/null && ninja -C build install > /dev/null &&
    # JUCE's JPEG reader defines JPEG_INTERNALS, which pulls in the library's internal header.
    cp jpegint.h "$prefix/include/")
record_files libjpeg-turbo

echo "Building SQLite for Windows"
# Debian's source is SQLite's own tree: its build makes the one-file form of the library (the
# amalgamation, with Debian's patches in it) on this machine, with Tcl, and that one file is
# compiled for Windows. The program loads no SQLite extensions, so the library cannot either;
# a schema in a file it opens runs no function with side effects, and a string in double
# quotes is never taken for a name (nor a name for a string).
(cd sqlite3-*/ && mkdir -p host && cd host &&
    ../configure -q --disable-tcl > /dev/null &&
    make -s -j"$jobs" sqlite3.c > /dev/null &&
    $host-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_TRUSTED_SCHEMA=0 -DSQLITE_DQS=0 -c sqlite3.c -o sqlite3.o &&
    $host-ar rcs libsqlite3.a sqlite3.o &&
    install -m 644 libsqlite3.a "$prefix/lib/" &&
    install -m 644 sqlite3.h "$prefix/include/")
record_files sqlite3

# libjpeg's Windows configuration leaves `boolean` to <windows.h> when that came first, but
# JUCE includes jpeglib.h inside a namespace of its own and names the type there. The same
# typedef repeated is harmless in C++, so C++ always gets it.
sed -i 's|^#ifndef __RPCNDR_H__ .*|#if !defined(__RPCNDR_H__) \|\| defined(__cplusplus)|' "$prefix/include/jconfig.h"
grep -q 'defined(__cplusplus)' "$prefix/include/jconfig.h"

echo "$stamp" > "$prefix/.versions"
echo "Windows libraries installed in $prefix"
