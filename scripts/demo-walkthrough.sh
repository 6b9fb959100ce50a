#!/usr/bin/env bash
# The demo without a desktop: the updater on Xvfb with a simulated device, driven the way a
# user would (choose the firmware, press 升级, confirm), a screenshot after every step. It finds
# the controls by their place and colour, never by their text: it walks the window in either
# language (LANG=en_US.UTF-8 for English).
#   demo-walkthrough.sh MODE DEVICE CATALOGUE_URL DUMP_DIR [SHOTS_DIR]
# ZENOR_DEMO_TARGET=2 chooses the soundbank instead of the firmware; ZENOR_BUILD_DIR names the
# build to run (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=$1 device_choice=$2 catalogue=$3 dump=$4
shots=${5:-$root/artefacts/demo/$mode}
build=${ZENOR_BUILD_DIR:-$root/build/release}
target=${ZENOR_DEMO_TARGET:-1}
mkdir -p "$shots"

source scripts/xvfb.sh
trap 'stop_xvfb' EXIT
start_xvfb

"$build/devsim/zenor-devsim" --device "$device_choice" --dump "$dump" -- \
    "$build/app/zenor-updater" --catalogue "$catalogue" &
runner=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name ZENOR-Prog-Demo | head -1)
shot() { import -window "${2:-$window}" "$shots/$1.png"; echo "  screenshot: $shots/$1.png"; }
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

sleep 4
shot 1-device-found
click 215 132                      # the target box
sleep 1
[ "$target" = 2 ] && xdotool key Down Down Return || xdotool key Down Return   # 固件 (Firmware), or 音色 (Sound bank)
for _ in $(seq 100); do            # until the image is fetched and 升级 can be pressed
    sleep 0.3
    import -window "$window" "$shots/.probe.png" 2> /dev/null || continue
    # Enabled, the button is dark (0xFF263238); disabled, it fades into the background.
    convert "$shots/.probe.png" -format '%[pixel:p{440,312}]' info: 2> /dev/null | grep -qE '\((3[0-9]|4[0-6]),' && break
done
rm -f "$shots/.probe.png"
shot 2-image-fetched
visible() { xdotool search --onlyvisible --name '' 2> /dev/null | wc -l; }
before=$(visible)
click 491 312                      # 升级 (Update)
# The confirmation is a window of its own: Return goes to it only once it is there, however
# long a slow (or sanitized) build takes to show it.
for _ in $(seq 100); do
    sleep 0.2
    [ "$(visible)" -gt "$before" ] && break
done
sleep 1
shot 3-confirmation root
# 确认 (OK). The box takes the keyboard a moment after it shows: Return again while it is there.
for _ in $(seq 10); do
    xdotool key Return
    sleep 0.5
    [ "$(visible)" -gt "$before" ] || break
    sleep 0.5
done
sleep 1.5
shot 4-writing
# The result: a dark green bar, then the closing steps, then the result text alone on its line
# (the "writing" text, wider, has given way to it).
lightest() { convert "$shots/5-result.png" -crop "$1" +repage -colorspace Gray -format '%[fx:int(255*maxima)]' info: 2> /dev/null || echo 0; }
for _ in $(seq 150); do
    sleep 0.2
    import -window "$window" "$shots/5-result.png" 2> /dev/null || continue
    pixel=$(convert "$shots/5-result.png" -format '%[pixel:p{100,352}]' info: 2> /dev/null || true)
    case "$pixel" in *"0,100,0"*) ;; *) continue ;; esac
    [ "$(lightest 180x24+40+380)" -lt 128 ] && [ "$(lightest 200x24+230+380)" -ge 128 ] && break
done
echo "  screenshot: $shots/5-result.png"

# Ending the updater lets zenor-devsim write what the device received.
pkill -TERM -P "$runner" || true
wait "$runner" || true
echo "The simulated device received what is under $dump; the screenshots are in $shots."
