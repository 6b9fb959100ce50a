#!/usr/bin/env bash
# Installs what is needed, builds, starts the display the tests use, and runs every test, in
# stages that can also be run alone:
#   scripts/run-tests.sh [release|package|windows|asan|tsan|fuzz ...]     (none: all, in this order)
# release: the Linux tests in a normal build; package: the Debian package built, linted,
# installed, run and purged; windows: the 64-bit Windows build and its tests under wine;
# asan: the Linux tests under AddressSanitizer + UndefinedBehaviorSanitizer; tsan: the dialog's
# threads under ThreadSanitizer; fuzz: bounded fuzz runs. Each stage builds what it runs.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

all_stages=(release package windows asan tsan fuzz)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all_stages[@]}")
for wanted in "${stages[@]}"; do
    case " ${all_stages[*]} " in
        *" $wanted "*) ;;
        *) (IFS='|'; echo "usage: $0 [${all_stages[*]} ...]" >&2); exit 2 ;;
    esac
done
runs() { case " ${stages[*]} " in *" $1 "*) return 0 ;; esac; return 1; }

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

stage "start the X displays"
# The Linux tests run two at a time (most of a test's time is spent waiting on a device, a
# server or a window), each taking one of the two displays for itself.
source scripts/xvfb.sh
trap stop_xvfb EXIT
start_xvfb 2
side_by_side=(-j2)

# Only the test programs and what they run: the benchmarks are bench/run.sh's.
build_tests() {
    ZENOR_TARGETS=test-programs scripts/build.sh "$@"
}

# The release build names the Windows build once there is one: its tests (label windows) are
# run in the windows stage, after that build.
windows_option=()
[ -d build/windows ] && windows_option=(-DZENOR_WINDOWS_BUILD_DIR="$root/build/windows")

if runs release; then
    stage "build (release)"
    build_tests build/release "${windows_option[@]}"

    stage "test (release)"
    ZENOR_ARTEFACTS_DIR=$root/artefacts/release ctest --test-dir build/release --no-tests=error --output-on-failure -LE '^windows$' "${side_by_side[@]}"
fi

if runs package; then
    stage "Debian package (build with its debug symbols, lint, install, run, check its copyright, purge)"
    ZENOR_TARGETS="zenor-updater zenor-devsim" scripts/build.sh build/release "${windows_option[@]}"
    package=$(packaging/linux/build-deb.sh build/release build/deb)
    packaging/linux/check-deb.sh "$package" build/release/devsim/zenor-devsim "$root/artefacts/package" build/release
fi

if runs windows; then
    stage "build (64-bit Windows, mingw-w64, and its packages)"
    packaging/windows/build.sh build/windows

    stage "test the Windows build under wine"
    ZENOR_TARGETS=windows-tests scripts/build.sh build/release -DZENOR_WINDOWS_BUILD_DIR="$root/build/windows"
    ZENOR_ARTEFACTS_DIR=$root/artefacts/release ctest --test-dir build/release --no-tests=error --output-on-failure -L '^windows$'
fi

if runs asan; then
    stage "build (address and undefined-behaviour sanitizers)"
    build_tests build/asan -DZENOR_SANITIZE=address -DZENOR_BUILD_BENCH=OFF

    stage "test (address and undefined-behaviour sanitizers)"
    # The umockdev preload comes before the sanitizer runtime in the library list.
    ZENOR_ARTEFACTS_DIR=$root/artefacts/asan \
        ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/asan --no-tests=error --output-on-failure "${side_by_side[@]}"
fi

if runs tsan; then
    stage "build (thread sanitizer)"
    ZENOR_TARGETS="dialog-tests" scripts/build.sh build/tsan -DZENOR_SANITIZE=thread -DZENOR_BUILD_BENCH=OFF

    stage "test the dialog's threads (thread sanitizer)"
    # The sanitizer's first symbolization deadlocked in the loader when it came during JUCE's
    # shutdown (the test main now symbolizes once at start); should a run still hang, it is
    # ended at its time-out and tried once more. A run that reports a race fails at once: it
    # is never retried into a pass.
    ZENOR_ARTEFACTS_DIR=$root/artefacts/tsan TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" \
        ctest --test-dir build/tsan --no-tests=error --output-on-failure -L dialog --repeat after-timeout:2 "${side_by_side[@]}"
fi

if runs fuzz; then
    stage "build (fuzz targets, clang)"
    CC=clang CXX=clang++ scripts/build.sh build/fuzz -DZENOR_FUZZ=ON

    stage "fuzz (bounded runs from the kept corpora)"
    # Two at a time: each run is bounded by its time on one core, and there are two.
    ctest --test-dir build/fuzz --no-tests=error --output-on-failure -L fuzz -j2
fi

stage ""
echo "=== all tests passed (${stages[*]}) in $SECONDS s"
