#!/usr/bin/env bash
# Installs what is needed, builds the updater and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh build/release -DZENOR_BUILD_TESTS=OFF

if [ -z "${DISPLAY:-}" ]; then
    echo "No display: the updater needs a desktop session (DISPLAY is not set)."
    echo "From a desktop terminal run: build/release/app/zenor-updater"
    exit 1
fi

exec build/release/app/zenor-updater "$@"
