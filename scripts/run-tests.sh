#!/usr/bin/env bash
# Installs what is needed, builds, starts the display the tests use, and runs every test:
# once in a normal build (with the Windows build's smoke tests under wine, and the Debian
# package built, linted, installed, run and purged) and once under
# AddressSanitizer + UndefinedBehaviorSanitizer; then the dialog's threads under
# ThreadSanitizer and bounded fuzz runs.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

stage_start=$SECONDS
stage() {
    local now=$SECONDS
    [ -n "${current_stage:-}" ] && echo "=== ${current_stage}: $((now - stage_start)) s"
    current_stage=$1
    stage_start=$now
    [ -n "$1" ] && echo "=== $1"
    return 0
}

# Builds in another clone of the project (CI's fresh one) reuse this machine's compiler cache.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true

stage "install dependencies"
scripts/install-deps.sh

stage "start the X display"
source scripts/xvfb.sh
start_xvfb
trap stop_xvfb EXIT

stage "build (64-bit Windows, mingw-w64, and its packages)"
packaging/windows/build.sh build/windows

stage "build (release)"
# The release tests include the Windows build's smoke tests under wine (label windows).
scripts/build.sh build/release -DZENOR_WINDOWS_BUILD_DIR="$root/build/windows"

stage "test (release)"
export ZENOR_ARTEFACTS_DIR=$root/artefacts/release
ctest --test-dir build/release --output-on-failure

stage "Debian package (build with its debug symbols, lint, install, run, check its copyright, purge)"
package=$(packaging/linux/build-deb.sh build/release build/deb)
packaging/linux/check-deb.sh "$package" build/release/devsim/zenor-devsim "$root/artefacts/package" build/release

stage "build (address and undefined-behaviour sanitizers)"
scripts/build.sh build/asan -DZENOR_SANITIZE=address -DZENOR_BUILD_BENCH=OFF

stage "test (address and undefined-behaviour sanitizers)"
export ZENOR_ARTEFACTS_DIR=$root/artefacts/asan
# The umockdev preload comes before the sanitizer runtime in the library list.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure

stage "build (thread sanitizer)"
ZENOR_TARGETS="dialog-tests" scripts/build.sh build/tsan -DZENOR_SANITIZE=thread -DZENOR_BUILD_BENCH=OFF

stage "test the dialog's threads (thread sanitizer)"
unset ASAN_OPTIONS LSAN_OPTIONS
export ZENOR_ARTEFACTS_DIR=$root/artefacts/tsan
# The sanitizer's first symbolization deadlocked in the loader when it came during JUCE's
# shutdown (the test main now symbolizes once at start); should a run still hang, it is ended
# after two minutes and tried once more. A run that reports a race fails at once: it is never
# retried into a pass.
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" ctest --test-dir build/tsan --output-on-failure -L dialog \
    --timeout 120 --repeat after-timeout:2

stage "build (fuzz targets, clang)"
CC=clang CXX=clang++ scripts/build.sh build/fuzz -DZENOR_FUZZ=ON

stage "fuzz (bounded runs from the kept corpora)"
ctest --test-dir build/fuzz --output-on-failure -L fuzz

stage ""
echo "=== all tests passed in $SECONDS s"
