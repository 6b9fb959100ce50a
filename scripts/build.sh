#!/usr/bin/env bash
# Configures and builds one flavour of the project:
#   build.sh <folder> [extra cmake options]     (ZENOR_TARGETS="a b" builds only those targets)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
shift
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > /dev/null
# shellcheck disable=SC2086
ninja -C "$folder" ${ZENOR_TARGETS:-}
