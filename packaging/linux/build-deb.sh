#!/usr/bin/env bash
# Builds the Debian package of the updater from a release build, with Debian's own tools:
# dpkg-shlibdeps computes the library dependencies, dpkg-gencontrol the control file,
# dpkg-deb the package. Then lintian, desktop-file-validate and appstreamcli check it.
#   build-deb.sh BUILD_DIR OUT_DIR       (ZENOR_DEB_MAINTAINER="Name <address>" to sign it as you)
# Prints the package's path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

app_id=com.zenor.updater
version=$(sed -n 's/^project(ZenorUpdater VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
ninja -C "$build" zenor-updater make-resources > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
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
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/usr/bin/zenor-updater"
install -D -m 0644 "$root/resources/ajax-loader.gif" "$stage/usr/share/zenor-updater/ajax-loader.gif"
install -D -m 0644 "$here/60-zenor-updater.rules" "$stage/usr/lib/udev/rules.d/60-zenor-updater.rules"
install -D -m 0644 "$here/$app_id.desktop" "$stage/usr/share/applications/$app_id.desktop"
install -D -m 0644 "$here/$app_id.metainfo.xml" "$stage/usr/share/metainfo/$app_id.metainfo.xml"
"$build/ui/make-resources" --icons "$stage/usr/share/icons/hicolor" "$app_id"
install -d "$stage/usr/share/man/man1" "$stage/usr/share/doc/zenor-updater"
gzip -9n < "$here/zenor-updater.1" > "$stage/usr/share/man/man1/zenor-updater.1.gz"
gzip -9n < "$work/debian/changelog" > "$stage/usr/share/doc/zenor-updater/changelog.gz"
install -m 0644 "$here/copyright" "$stage/usr/share/doc/zenor-updater/copyright"
install -d -m 0755 "$stage/DEBIAN"
install -m 0755 "$here/debian/postinst" "$here/debian/postrm" "$stage/DEBIAN/"
find "$stage" -type d -exec chmod 0755 {} +

(
    cd "$work"
    dpkg-shlibdeps -Tdebian/substvars "$stage/usr/bin/zenor-updater"
    dpkg-gencontrol -pzenor-updater -P"$stage" -Tdebian/substvars
)
(cd "$stage" && find usr -type f -exec md5sum {} + | sort -k2 > DEBIAN/md5sums)
chmod 0644 "$stage/DEBIAN/md5sums"

package=$out/zenor-updater_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" > /dev/null

desktop-file-validate "$stage/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net --pedantic "$stage/usr/share/metainfo/$app_id.metainfo.xml" >&2
# Errors fail the build; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$package" >&2
echo "$package"
