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
# The sources and files of the libraries this build links, as they are now: the notices and
# their test read them from the build, whatever later happens to the shared prefix.
mkdir -p "$folder"
rm -rf "$folder/windows-deps-licences"
cp -r "$ZENOR_WINDOWS_DEPS_PREFIX/share/licences" "$folder/windows-deps-licences"

cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DZENOR_WINDOWS_DEPS_PREFIX="$ZENOR_WINDOWS_DEPS_PREFIX" > /dev/null
ninja -C "$folder"

# The packages: the stripped .exe and its console companion (.com) with the waiting animation
# beside them, as a zip and, when
# makensis is there, as an installer.
version=$(sed -n 's/^project(ZenorUpdater VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package="$folder/package"
stage="$package/zenor-updater-$version-win64"
rm -rf "$package"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/zenor-updater.exe" "$folder/app/zenor-updater.exe"
x86_64-w64-mingw32-strip -o "$stage/zenor-updater.com" "$folder/app/zenor-updater.com"
cp "$folder/app/ajax-loader.gif" "$stage/"
# Notepad reads the texts: Windows line ends, and a byte-order mark so that older versions
# take the Chinese in the readme as UTF-8.
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' packaging/windows/README.txt; } > "$stage/README.txt"
# The binary carries JUCE under the GPL: the licence's whole text goes with it.
cat LICENSE /usr/share/common-licenses/GPL-3 | sed 's/$/\r/' > "$stage/LICENSE.txt"
# Who holds what the linker put into both programs and under which licence, from the copyright
# files of the Debian sources they were built from (packaging/notices).
packaging/notices/notices.py windows-notices "$folder" "$stage/THIRD-PARTY-NOTICES.txt" zenor-updater zenor-updater-console
(cd "$package" && cmake -E tar cf "zenor-updater-$version-win64.zip" --format=zip "zenor-updater-$version-win64")

if command -v makensis > /dev/null; then
    makensis -V2 -DVERSION="$version" -DSTAGE="$(cd "$stage" && pwd)" \
        -DOUTFILE="$(cd "$package" && pwd)/zenor-updater-$version-win64-setup.exe" \
        packaging/windows/installer.nsi
fi
ls -l "$package"
