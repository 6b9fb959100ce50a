#!/usr/bin/env bash
# Installs what is needed, builds, starts the displays the tests use, and runs every test, in
# stages that can also be run alone:
#   scripts/run-tests.sh [release|package|asan|tsan|windows|fuzz ...]     (none: all, in this order)
# release: the Linux tests in a normal build; package: the Debian package built, linted,
# installed, run and purged; asan: the Linux tests under AddressSanitizer +
# UndefinedBehaviorSanitizer; tsan: the dialog's threads under ThreadSanitizer; windows: the
# 64-bit Windows build and its tests under wine; fuzz: bounded fuzz runs. Each stage builds what
# it runs. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

all_stages=(release package asan tsan windows fuzz)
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

# The builds run one after another in the background, at the lowest priority, while the tests
# of the builds before them run: a test stage keeps about half a core busy (most of a test's
# time is spent waiting on a device, a server or a window), and the compilers take the rest.
# The sanitizer builds come first, so that every Linux test has run before the Windows build
# and its tests. Each build writes what it prints to build/logs/<name>.log; a test stage that
# needs a build waits for it, then prints its output and its own time.
logs=$root/build/logs
rm -rf "$logs"
mkdir -p "$logs"

# Only the test programs and what they run: the benchmarks are bench/run.sh's.
build_tests() {
    ZENOR_TARGETS=test-programs scripts/build.sh "$@"
}

# The release build names the Windows build once there is one: its tests (label windows) are
# run in the windows stage, after that build.
windows_option=()
[ -d build/windows ] && windows_option=(-DZENOR_WINDOWS_BUILD_DIR="$root/build/windows")

build_release() { build_tests build/release "${windows_option[@]}"; }
build_asan() { build_tests build/asan -DZENOR_SANITIZE=address -DZENOR_BUILD_BENCH=OFF; }
build_tsan() { ZENOR_TARGETS="dialog-tests" scripts/build.sh build/tsan -DZENOR_SANITIZE=thread -DZENOR_BUILD_BENCH=OFF; }
build_windows() { packaging/windows/build.sh build/windows; }
build_fuzz() { CC=clang CXX=clang++ scripts/build.sh build/fuzz -DZENOR_FUZZ=ON; }

declare -A build_titles=(
    [release]="release"
    [asan]="address and undefined-behaviour sanitizers"
    [tsan]="thread sanitizer"
    [windows]="64-bit Windows, mingw-w64, and its packages"
    [fuzz]="fuzz targets, clang"
)
builds=()
for name in release asan tsan windows fuzz; do
    runs "$name" && builds+=("$name")
done

# The builds have a process group of their own, ended with the command: at its exit (a failed
# stage ends the run at once), and, should the command be killed outright, by a watchdog in the
# group that outlives it by at most a few seconds.
build_group=""
stop_builds() {
    if [ -n "$build_group" ]; then
        kill -TERM -- "-$build_group" 2> /dev/null || true
        # ninja ends its compilers: wait for them, a little, so that nothing writes on after us.
        for _ in $(seq 50); do
            kill -0 -- "-$build_group" 2> /dev/null || break
            sleep 0.2
        done
        kill -KILL -- "-$build_group" 2> /dev/null || true
    fi
    build_group=""
}

# A process's start time, which tells it from a later one that got its number.
start_time() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 0
    stat=${stat##*) }
    read -r -a fields <<< "$stat"
    echo "${fields[19]}"
}
# alive <pid> <start time>
alive() {
    [ -n "$2" ] && [ "$(start_time "$1")" = "$2" ]
}
trap 'stop_builds; stop_xvfb' EXIT

set -m
(
    renice -n 19 -p "$BASHPID" > /dev/null
    command_pid=$$
    command_start=$(start_time "$command_pid")
    (
        while alive "$command_pid" "$command_start"; do sleep 5; done
        kill -TERM 0
    ) &
    for name in "${builds[@]}"; do
        # The Windows libraries' sources come through apt, which the package stage also uses:
        # not both at once.
        if [ "$name" = windows ] && runs package; then
            while [ ! -e "$logs/package.done" ]; do sleep 2; done
        fi
        started=$SECONDS
        status=0
        "build_$name" > "$logs/$name.log" 2>&1 || status=$?
        echo "$status $((SECONDS - started))" > "$logs/$name.done.new"
        mv "$logs/$name.done.new" "$logs/$name.done"
        [ "$status" -eq 0 ] || exit "$status"
    done
) < /dev/null > "$logs/builds.log" 2>&1 &
build_group=$!
build_group_start=$(start_time "$build_group")
set +m

# Waits for the build <name>, then prints what it printed and its time.
await_build() {
    local name=$1 title="build (${build_titles[$1]})" waited=$SECONDS noted=$SECONDS status seconds
    stage ""
    echo "=== $title"
    until [ -e "$logs/$name.done" ]; do
        if ! alive "$build_group" "$build_group_start" && [ ! -e "$logs/$name.done" ]; then
            tail -n 50 "$logs/$name.log" "$logs/builds.log" 2> /dev/null || true
            echo "the builds ended before this one" >&2
            exit 1
        fi
        sleep 1
        if [ $((SECONDS - noted)) -ge 60 ]; then
            noted=$SECONDS
            echo "... still building, waited $((SECONDS - waited)) s: $(tail -n 1 "$logs/$name.log" 2> /dev/null | cut -c1-120)"
        fi
    done
    read -r status seconds < "$logs/$name.done"
    cat "$logs/$name.log"
    echo "=== $title: $seconds s (the tests waited for it $((SECONDS - waited)) s)"
    [ "$status" -eq 0 ] || exit "$status"
}

if runs release; then
    await_build release

    stage "test (release)"
    ZENOR_ARTEFACTS_DIR=$root/artefacts/release ctest --test-dir build/release --no-tests=error --output-on-failure -LE '^windows$' "${side_by_side[@]}"
fi

if runs package; then
    stage "Debian package (build with its debug symbols, lint, install, run, check its copyright, purge)"
    ZENOR_TARGETS="zenor-updater zenor-devsim" scripts/build.sh build/release "${windows_option[@]}"
    package=$(packaging/linux/build-deb.sh build/release build/deb)
    packaging/linux/check-deb.sh "$package" build/release/devsim/zenor-devsim "$root/artefacts/package" build/release
    touch "$logs/package.done"
fi

if runs asan; then
    await_build asan

    stage "test (address and undefined-behaviour sanitizers)"
    # The umockdev preload comes before the sanitizer runtime in the library list.
    ZENOR_ARTEFACTS_DIR=$root/artefacts/asan \
        ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/asan --no-tests=error --output-on-failure "${side_by_side[@]}"
fi

if runs tsan; then
    await_build tsan

    stage "test the dialog's threads (thread sanitizer)"
    # The sanitizer's first symbolization deadlocked in the loader when it came during JUCE's
    # shutdown (the test main now symbolizes once at start); should a run still hang, it is
    # ended at its time-out and tried once more. A run that reports a race fails at once: it
    # is never retried into a pass.
    ZENOR_ARTEFACTS_DIR=$root/artefacts/tsan TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" \
        ctest --test-dir build/tsan --no-tests=error --output-on-failure -L dialog --repeat after-timeout:2 "${side_by_side[@]}"
fi

if runs windows; then
    await_build windows

    stage "test the Windows build under wine"
    ZENOR_TARGETS=windows-tests scripts/build.sh build/release -DZENOR_WINDOWS_BUILD_DIR="$root/build/windows"
    ZENOR_ARTEFACTS_DIR=$root/artefacts/release ctest --test-dir build/release --no-tests=error --output-on-failure -L '^windows$'
fi

if runs fuzz; then
    await_build fuzz

    stage "fuzz (bounded runs from the kept corpora)"
    # Two at a time: each run is bounded by its time on one core, and there are two.
    ctest --test-dir build/fuzz --no-tests=error --output-on-failure -L fuzz -j2
fi

stage ""
echo "=== all tests passed (${stages[*]}) in $SECONDS s"
