#!/usr/bin/env bash
# Installs what building, running and testing the updater needs on Debian 12 (as root).
set -euo pipefail

packages=(
    # build
    cmake ninja-build ccache g++ pkg-config clang libclang-rt-14-dev
    juce-modules-source libusb-1.0-0-dev libgtest-dev libgmock-dev googletest
    libcurl4-openssl-dev nlohmann-json3-dev libcli11-dev libsqlite3-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxrender-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libglib2.0-dev
    # fonts with Chinese and Latin glyphs
    fonts-wqy-microhei
    # benchmarks
    libgif-dev
    # the Debian package and its checks
    dpkg-dev lintian desktop-file-utils appstream
    # what the packages carry: their copyright and notices (packaging/notices)
    python3 python3-debian
    # simulated devices, catalogue server, display and screenshots for the tests and the demo
    umockdev libumockdev-dev dfu-util nginx-light xvfb xauth xdotool imagemagick
)

# The Windows cross-build, its installer, and wine to smoke-test it. wine comes with what it
# recommends (its fonts, X extensions, GL): the smoke tests were measured that way.
windows_packages=(
    g++-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev nsis wine wine64
    # SQLite's build of its one-file source runs Tcl
    tcl
)

export DEBIAN_FRONTEND=noninteractive
updated=""

# install_missing [apt-get options] -- packages...
install_missing() {
    local options=()
    while [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    shift

    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done

    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        [ -n "$updated" ] || apt-get update -qq
        updated=yes
        apt-get install -y -qq "${options[@]}" "${missing[@]}" > /dev/null
    fi
}

install_missing --no-install-recommends -- "${packages[@]}"
install_missing -- "${windows_packages[@]}"
