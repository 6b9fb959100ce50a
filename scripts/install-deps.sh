#!/usr/bin/env bash
# Installs what building, running and testing the updater needs on Debian 12 (as root).
set -euo pipefail

packages=(
    # build
    cmake ninja-build ccache g++ pkg-config clang libclang-rt-14-dev
    juce-modules-source libusb-1.0-0-dev libgtest-dev libgmock-dev googletest
    libcurl4-openssl-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxrender-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libglib2.0-dev
    # fonts with Chinese and Latin glyphs
    fonts-wqy-microhei
    # benchmarks
    libgif-dev
    # simulated devices, catalogue server, display and screenshots for the tests and the demo
    umockdev libumockdev-dev dfu-util nginx-light xvfb xauth xdotool imagemagick
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi
