#!/usr/bin/env bash
# Installs what is needed, builds the updater and starts it.
#
#   scripts/run-updater.sh                 the demo with a simulated Brio device
#   scripts/run-updater.sh reed-max        the demo with a simulated Reed Max device
#   scripts/run-updater.sh real [ARGS...]  the updater itself, for real devices (--catalogue URL ...)
#
# The demo runs against a sample catalogue of generated images. On a desktop the window opens
# and you update the simulated device yourself. Without a display the demo runs on a virtual
# one (Xvfb), performs the update by itself and saves a screenshot of every step. The window
# speaks the locale's language: LC_ALL=en_US.UTF-8 scripts/run-updater.sh shows it in English.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-brio}

scripts/install-deps.sh
ZENOR_TARGETS="zenor-updater zenor-devsim" scripts/build.sh build/release > /dev/null
updater=$root/build/release/app/zenor-updater
devsim=$root/build/release/devsim/zenor-devsim

if [ "$mode" = real ]; then
    shift
    [ -n "${DISPLAY:-}" ] || { echo "No display: start the updater from a desktop session (DISPLAY is not set)."; exit 1; }
    exec "$updater" "$@"
fi

case "$mode" in
    # The simulated devices take the time a real one needs to program its memory, so that the
    # update can be watched (and the walkthrough catches the bar part-way).
    brio) device_choice="brio:page-write-ms=5"; target_text="firmware of a simulated Brio" ;;
    # A real Reed Max restarts after its update and the dialog then waits for it again; the
    # simulated one stays, so that the result can be read.
    reed-max) device_choice="reed-max:reenumerate-ms=300,restart=0,busy-polls=1,poll-timeout-ms=60"; target_text="firmware of a simulated Reed Max" ;;
    *) echo "usage: scripts/run-updater.sh [brio|reed-max|real [ARGS...]]"; exit 2 ;;
esac

catalogue=$(scripts/make-sample-catalogue.sh "$root/build/demo-catalogue")
dump=$root/artefacts/demo/$mode-device
rm -rf "$dump"
export HOME=${ZENOR_DEMO_HOME:-$root/build/demo-home}
mkdir -p "$HOME"

if [ -n "${DISPLAY:-}" ] && [ -z "${ZENOR_DEMO_HEADLESS:-}" ]; then
    echo "Starting the updater with the $target_text device; choose 固件 or 音色 (Firmware or Sound bank), then 升级 (Update)."
    "$devsim" --device "$device_choice" --dump "$dump" -- "$updater" --catalogue "file://$catalogue"
    echo "What the simulated device received: $dump"
    exit 0
fi

echo "No display: running the demo on a virtual display and saving screenshots."
exec scripts/demo-walkthrough.sh "$mode" "$device_choice" "file://$catalogue" "$dump"
