#!/usr/bin/env bash
# The demo without a desktop: the updater on Xvfb with a simulated device, driven the way a
# user would (choose the firmware, press 升级, confirm), a screenshot after every step.
#   demo-walkthrough.sh MODE DEVICE_SPEC CATALOGUE_URL DUMP_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=$1 spec=$2 catalogue=$3 dump=$4
shots=$root/artefacts/demo/$mode
mkdir -p "$shots"

source scripts/xvfb.sh
start_xvfb
trap 'stop_xvfb' EXIT

build/release/devsim/zenor-devsim --device "$spec" --dump "$dump" -- \
    build/release/app/zenor-updater --catalogue "$catalogue" &
runner=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name ZENOR-Prog-Demo | head -1)
shot() { import -window "$window" "$shots/$1.png"; echo "  screenshot: $shots/$1.png"; }
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

sleep 4
shot 1-device-found
click 215 132                      # the target box
sleep 1
xdotool key Down Return            # its first item: 固件
sleep 4
shot 2-image-fetched
click 491 312                      # 升级
sleep 1
shot 3-confirmation
xdotool key Return                 # 确认
sleep 2
shot 4-writing
sleep 8
shot 5-result

xdotool windowclose "$window" 2> /dev/null || kill "$runner"
wait "$runner" || true
echo "The simulated device received what is under $dump; the screenshots are in $shots."
