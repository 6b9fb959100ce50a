#!/usr/bin/env bash
# Cross-builds the 64-bit Windows updater with mingw-w64 and packs it:
#   packaging/windows/build.sh [build folder]     (default build/windows)
# Leaves zenor-updater.exe, the probe and the packages (zip, and the NSIS installer when
# makensis is installed) in the build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
folder=${1:-build/windows}

export ZENOR_WINDOWS_DEPS_PREFIX=${ZENOR_WINDOWS_DEPS_PREFIX:-$HOME/.cache/zenor/windows-deps}
packaging/windows/build-deps.sh "$ZENOR_WINDOWS_DEPS_PREFIX"

cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DZENOR_WINDOWS_DEPS_PREFIX="$ZENOR_WINDOWS_DEPS_PREFIX" > /dev/null
ninja -C "$folder"
