#!/usr/bin/env bash
# Builds and runs every benchmark, each printing its ratio against its reference.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build/release
for bench in build/release/bench/*-bench; do
    echo "=== $(basename "$bench")"
    "$bench"
done
