#!/usr/bin/env bash
# Installs the package on this machine the way a user does, runs the installed program (its
# help, its device list inside zenor-devsim, its window on the X display in DISPLAY with the
# texts drawn), then purges it and checks that every file it installed is gone.
#   check-deb.sh PACKAGE.deb DEVSIM SHOTS_DIR      (as root)
set -euo pipefail
package=$(realpath "$1")
devsim=$2
shots=$3
mkdir -p "$shots"
export DEBIAN_FRONTEND=noninteractive

fail() { echo "check-deb: $*" >&2; exit 1; }

apt-get purge -y -qq zenor-updater > /dev/null 2>&1 || true
apt-get install -y -qq "$package" > /dev/null
[ "$(command -v zenor-updater)" = /usr/bin/zenor-updater ] || fail "zenor-updater is not on the PATH from /usr/bin"
dpkg -L zenor-updater > "$shots/installed-files.txt"

/usr/bin/zenor-updater --help | grep -q -- "--update firmware|soundbank" || fail "--help"
listed=$("$devsim" --device brio:serial=PKG1 -- /usr/bin/zenor-updater --list)
echo "$listed" | grep -q "PKG1 .*Brio RPC update-mode version" || fail "--list inside zenor-devsim printed: $listed"

# The window, with its settings in a home of its own.
home=$(mktemp -d)
HOME=$home /usr/bin/zenor-updater > "$shots/window.log" 2>&1 &
program=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name ZENOR-Prog-Demo | head -1) || true
[ -n "$window" ] || { kill "$program"; fail "the installed program opened no window"; }
sleep 2
import -window "$window" "$shots/installed-window.png"
kill "$program"
wait "$program" 2> /dev/null || true
rm -rf "$home"
# With no device connected, "设备未连接" stands under the picture in light pixels on the dark
# background (about 800 of them; none when no font reached the text).
lit=$(convert "$shots/installed-window.png" -crop 120x26+230+318 +repage -colorspace gray -threshold 60% -format '%[fx:int(mean*w*h)]' info:)
[ "$lit" -gt 300 ] || fail "the window's texts are not drawn ($lit light pixels where \"设备未连接\" stands)"

apt-get purge -y -qq zenor-updater > /dev/null
left=""
while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
done < "$shots/installed-files.txt"
[ -z "$left" ] || fail "purge left:$left"
echo "package installed, ran (help, list, window) and purged cleanly"
