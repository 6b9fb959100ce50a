#!/usr/bin/env bash
# Installs the package on this machine the way a user does, with its debug symbols' package,
# runs the installed program (its help, its device list inside zenor-devsim, its window on the
# X display in DISPLAY with the texts drawn), checks that its copyright file has a stanza for
# every component compiled in and that its debugging information is found by its build-id,
# then purges both and checks that every file they installed is gone.
#   check-deb.sh PACKAGE.deb DEVSIM SHOTS_DIR [BUILD_DIR]     (as root; BUILD_DIR: the release
#   build the package was made from, by default the one DEVSIM is in)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
package=$(realpath "$1")
devsim=$2
shots=$3
build=${4:-$(dirname "$(dirname "$(realpath "$devsim")")")}
mkdir -p "$shots"
arch=$(dpkg --print-architecture)
dbgsym=$(dirname "$package")/zenor-updater-dbgsym_$(dpkg-deb -f "$package" Version)_$arch.deb
export DEBIAN_FRONTEND=noninteractive

fail() { echo "check-deb: $*" >&2; exit 1; }

[ "$(dpkg-deb -f "$package" Architecture)" = "$arch" ] || fail "the package is not for $arch, the architecture dpkg names"
case "$package" in *_"$arch".deb) ;; *) fail "the package's name does not end in _$arch.deb" ;; esac
[ -f "$dbgsym" ] || fail "no debug symbols' package beside it ($dbgsym)"

apt-get purge -y -qq zenor-updater zenor-updater-dbgsym > /dev/null 2>&1 || true
apt-get install -y -qq "$package" "$dbgsym" > /dev/null
[ "$(command -v zenor-updater)" = /usr/bin/zenor-updater ] || fail "zenor-updater is not on the PATH from /usr/bin"
dpkg -L zenor-updater zenor-updater-dbgsym > "$shots/installed-files.txt"

"$here/../notices/notices.py" check-copyright "$build" zenor-updater /usr/share/doc/zenor-updater/copyright

# What the program is known to carry, as a floor that does not depend on how the list is made.
for component in juce nlohmann cli11; do
    grep -qi "$component" /usr/share/doc/zenor-updater/copyright || fail "no stanza in the copyright names $component"
done

# The installed program is stripped; the file its build-id names holds its debugging information.
build_id=$(readelf -n /usr/bin/zenor-updater | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
debug_file=/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
# Read whole before they are searched: a reader that stops early would break readelf's pipe.
sections=$(readelf -S /usr/bin/zenor-updater)
debug_sections=$(readelf -S "$debug_file" 2> /dev/null || true)
case "$sections" in *.debug_info*) fail "the installed program still has its debugging information" ;; esac
case "$debug_sections" in *.debug_info*) ;; *) fail "no debugging information in $debug_file" ;; esac
[ "$(readelf -n "$debug_file" 2> /dev/null | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')" = "$build_id" ] || fail "$debug_file is another program's"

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

apt-get purge -y -qq zenor-updater zenor-updater-dbgsym > /dev/null
left=""
while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
done < "$shots/installed-files.txt"
[ -z "$left" ] || fail "purge left:$left"
echo "package ($arch) installed with its debug symbols, ran (help, list, window), copyright covers what is compiled in, purged cleanly"
