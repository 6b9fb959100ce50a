#!/usr/bin/env bash
# Builds the Debian package of the updater from a release build, with Debian's own tools:
# dpkg-shlibdeps computes the library dependencies, dpkg-gencontrol the control file,
# dpkg-deb the package, for the architecture dpkg says this machine has. The debugging symbols
# go into zenor-updater-dbgsym beside it, as Debian's own builds do. The copyright file names
# every component compiled in (packaging/notices). Then lintian, desktop-file-validate and
# appstreamcli check it.
#   build-deb.sh BUILD_DIR OUT_DIR       (ZENOR_DEB_MAINTAINER="Name <address>" to sign it as you)
# Prints the package's path (the debug symbols' package is beside it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

app_id=com.zenor.updater
version=$(sed -n 's/^project(ZenorUpdater VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
ninja -C "$build" zenor-updater make-resources > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
dbgsym_stage=$work/dbgsym
mkdir -p "$work/debian"
cp "$here/debian/control" "$work/debian/control"
if [ -n "${ZENOR_DEB_MAINTAINER:-}" ]; then
    sed -i "s/^Maintainer: .*/Maintainer: $ZENOR_DEB_MAINTAINER/" "$work/debian/control"
fi
maintainer=$(sed -n 's/^Maintainer: //p' "$work/debian/control")
# The change's date is the last commit's, so that the same sources give the same package.
date=$(git -C "$root" log -1 --format=%cD 2> /dev/null || date -R)
cat > "$work/debian/changelog" <<CHANGES
zenor-updater ($version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $date
CHANGES

install -D -m 0755 "$build/app/zenor-updater" "$stage/usr/bin/zenor-updater"
# As dh_strip does: the debugging information goes to a file named by the program's build-id,
# which gdb and debuginfod find by that id, and the program keeps a link to it.
build_id=$(readelf -n "$stage/usr/bin/zenor-updater" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
[ ${#build_id} -gt 2 ] || { echo "build-deb: the program has no build-id" >&2; exit 1; }
debug_file=$dbgsym_stage/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
install -d "$(dirname "$debug_file")"
objcopy --only-keep-debug --compress-debug-sections "$stage/usr/bin/zenor-updater" "$debug_file"
chmod 0644 "$debug_file"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/usr/bin/zenor-updater"
objcopy --add-gnu-debuglink="$debug_file" "$stage/usr/bin/zenor-updater"
install -D -m 0644 "$root/resources/ajax-loader.gif" "$stage/usr/share/zenor-updater/ajax-loader.gif"
install -D -m 0644 "$here/60-zenor-updater.rules" "$stage/usr/lib/udev/rules.d/60-zenor-updater.rules"
install -D -m 0644 "$here/$app_id.desktop" "$stage/usr/share/applications/$app_id.desktop"
install -D -m 0644 "$here/$app_id.metainfo.xml" "$stage/usr/share/metainfo/$app_id.metainfo.xml"
"$build/ui/make-resources" --icons "$stage/usr/share/icons/hicolor" "$app_id"
install -d "$stage/usr/share/man/man1" "$stage/usr/share/doc/zenor-updater"
gzip -9n < "$here/zenor-updater.1" > "$stage/usr/share/man/man1/zenor-updater.1.gz"
gzip -9n < "$work/debian/changelog" > "$stage/usr/share/doc/zenor-updater/changelog.gz"
"$root/packaging/notices/notices.py" debian-copyright "$build" zenor-updater "$here/copyright" "$work/copyright"
install -m 0644 "$work/copyright" "$stage/usr/share/doc/zenor-updater/copyright"
install -d -m 0755 "$stage/DEBIAN"
install -m 0755 "$here/debian/postinst" "$here/debian/postrm" "$stage/DEBIAN/"
install -d "$dbgsym_stage/usr/share/doc" "$dbgsym_stage/DEBIAN"
ln -s zenor-updater "$dbgsym_stage/usr/share/doc/zenor-updater-dbgsym"
find "$stage" "$dbgsym_stage" -type d -exec chmod 0755 {} +

(
    cd "$work"
    dpkg-shlibdeps -Tdebian/substvars "$stage/usr/bin/zenor-updater"
    # The sources compiled in, whose licences ask for their sources to stay available.
    built_using=$("$root/packaging/notices/notices.py" built-using "$build" zenor-updater)
    dpkg-gencontrol -pzenor-updater -P"$stage" -Tdebian/substvars -DArchitecture="$arch" -DBuilt-Using="$built_using"
    # The fields dh_gencontrol gives a debug symbols' package.
    dpkg-gencontrol -pzenor-updater -P"$dbgsym_stage" -Tdebian/substvars -DArchitecture="$arch" \
        -DPackage=zenor-updater-dbgsym -DDepends="zenor-updater (= $version)" -DSection=debug -DPriority=optional \
        -DAuto-Built-Package=debug-symbols -DBuild-Ids="$build_id" -DDescription="debug symbols for zenor-updater" \
        -UPre-Depends -URecommends -USuggests -UEnhances -UProvides -UConflicts -UBuilt-Using
)
for tree in "$stage" "$dbgsym_stage"; do
    (cd "$tree" && find usr -type f -exec md5sum {} + | sort -k2 > DEBIAN/md5sums)
    chmod 0644 "$tree/DEBIAN/md5sums"
done

package=$out/zenor-updater_${version}_${arch}.deb
dbgsym_package=$out/zenor-updater-dbgsym_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" > /dev/null
dpkg-deb --root-owner-group -Zxz --build "$dbgsym_stage" "$dbgsym_package" > /dev/null

desktop-file-validate "$stage/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --pedantic "$stage/usr/share/metainfo/$app_id.metainfo.xml" >&2
# Errors fail the build; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$package" "$dbgsym_package" >&2
echo "$package"
