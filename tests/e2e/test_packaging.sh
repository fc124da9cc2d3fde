#!/usr/bin/env bash
# Installation and Debian package of a built tree: the artwork, the installed
# desktop entry, metainfo and icons, the .deb's contents and dependencies, and
# the packaged program starting and closing on a private X display.
# Usage: tests/e2e/test_packaging.sh BUILD_DIR
set -euo pipefail

source "$(dirname "$0")/lib.sh" "${1:?usage: $0 BUILD_DIR}"
build=$E2E_BUILD
src=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build folder"
tmp=$E2E_TMP

cache() {  # cache NAME: a value from the build's CMake cache
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

app_id=$(cache QUENLO_APP_ID)
version=$(cache CMAKE_PROJECT_VERSION)
{ [ -n "$app_id" ] && [ -n "$version" ]; } || fail "QUENLO_APP_ID or the project version is missing from the cache"
description="用来录制视频生成GIF动画"
icon_sizes=(16 32 48 64 128 256)

echo "--- artwork in the source tree"
badge=$src/assets/badge.png
[ "$(identify -format '%wx%h' "$badge")" = 77x22 ] || fail "badge.png is not 77x22"
[ "$(identify -format '%k' "$badge")" -eq 64 ] || fail "badge.png does not have exactly 64 colours"
file -b "$badge" | grep -q 'colormap' || fail "badge.png is not an indexed PNG: $(file -b "$badge")"
# The badge and window icon are compiled in; the app's unit tests load them.

echo "--- cmake --install"
p=$tmp/p
# cmake --install writes a manifest into the build folder; keep the folder as it was.
[ -e "$build/install_manifest.txt" ] || trap 'rm -f "$build/install_manifest.txt"; e2e_cleanup' EXIT
if ! cmake --install "$build" --prefix "$p" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    [ -e "$build/quenlo" ] || fail "cmake --install failed: $build/quenlo is missing, build it first"
    fail "cmake --install failed"
fi
desktop=$p/share/applications/$app_id.desktop
metainfo=$p/share/metainfo/$app_id.metainfo.xml
[ -f "$desktop" ] || fail "no desktop entry at share/applications/$app_id.desktop"
[ -f "$metainfo" ] || fail "no metainfo at share/metainfo/$app_id.metainfo.xml"
svg=$p/share/icons/hicolor/scalable/apps/$app_id.svg
file -b "$svg" | grep -q 'SVG' || fail "scalable icon missing or not SVG: $svg"
for n in "${icon_sizes[@]}"; do
    png=$p/share/icons/hicolor/${n}x${n}/apps/$app_id.png
    [ -f "$png" ] || fail "icon ${n}x${n} not installed"
    [ "$(identify -format '%wx%h %m' "$png")" = "${n}x${n} PNG" ] || fail "icon in ${n}x${n} is $(identify -format '%wx%h %m' "$png")"
done

echo "--- desktop entry and metainfo"
# Warnings count too: the entry should validate without a remark.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
appstreamcli validate --no-net "$metainfo" >"$tmp/as.log" 2>&1 || { cat "$tmp/as.log" >&2; fail "appstreamcli validate failed"; }
cat "$tmp/as.log"
key() {  # key NAME: the value of NAME in the [Desktop Entry] group
    sed -n "s/^$1=//p" "$desktop" | head -n1
}
# The three files point at each other by name; a rename that misses one breaks the launcher.
exec_name=$(key Exec | cut -d' ' -f1)
[ "$exec_name" = quenlo ] || fail "Exec runs '$exec_name', not quenlo"
[ "$(key Icon)" = "$app_id" ] || fail "Icon is '$(key Icon)', not $app_id"
[ "$(key Comment)" = "$description" ] || fail "Comment is '$(key Comment)'"
[ "$(key 'Comment\[zh_CN\]')" = "$description" ] || fail "Comment[zh_CN] is '$(key 'Comment\[zh_CN\]')'"
# Launchers reach the actions on the bus under the entry's name; the bus starts the
# installed binary for them.
[ "$(key DBusActivatable)" = true ] || fail "the entry is not DBusActivatable"
service=$p/share/dbus-1/services/$app_id.service
[ -f "$service" ] || fail "no D-Bus service file at share/dbus-1/services/$app_id.service"
grep -qx "Name=$app_id" "$service" || fail "the service file names $(sed -n 's/^Name=//p' "$service")"
grep -qx "Exec=$p/bin/quenlo" "$service" || fail "the service file runs $(sed -n 's/^Exec=//p' "$service")"
[ "$(key Actions)" = "start;stop;pause;" ] || fail "Actions is '$(key Actions)'"
for a in start stop pause; do
    line=$(sed -n "/^\[Desktop Action $a\]/,/^\[/p" "$desktop" | sed -n 's/^Exec=//p')
    [ "$line" = "gapplication action $app_id $a" ] || fail "action $a runs '$line'"
done
grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $app_id.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
grep -q '<binary>quenlo</binary>' "$metainfo" || fail "metainfo does not provide the binary quenlo"

# Everything below needs the recorder itself.
[ -x "$p/bin/quenlo" ] || fail "bin/quenlo was not installed: build the quenlo target first"

echo "--- cpack -G DEB"
pkgdir=$tmp/pkg  # -B keeps _CPack_Packages and the .deb out of the build folder
(cd "$build" && cpack -G DEB -B "$pkgdir" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$pkgdir/quenlo_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(cd "$pkgdir" && ls ./*.deb 2>/dev/null)"
[ "$(dpkg-deb -f "$deb" Package)" = quenlo ] || fail "package name is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Section)" = video ] || fail "package section is $(dpkg-deb -f "$deb" Section)"
dpkg-deb -f "$deb" Description | head -n1 | grep -qF "$description" || fail "package synopsis is not the description"

dpkg-deb -c "$deb" | awk '{print $NF}' >"$tmp/contents"
for f in usr/bin/quenlo usr/share/applications/$app_id.desktop usr/share/metainfo/$app_id.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/$app_id.svg usr/share/dbus-1/services/$app_id.service; do
    grep -qx "\./$f" "$tmp/contents" || fail "the .deb lacks /$f"
done
for n in "${icon_sizes[@]}"; do
    grep -qx "\./usr/share/icons/hicolor/${n}x${n}/apps/$app_id.png" "$tmp/contents" || fail "the .deb lacks the ${n}x${n} icon"
done
stray=$(grep -v -e '^\./$' -e '^\./usr/' "$tmp/contents" || true)
[ -z "$stray" ] || fail "the .deb puts files outside /usr: $stray"
grep -q '^\./usr/local/' "$tmp/contents" && fail "the .deb installs into /usr/local"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
dep_names=$(tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$')
# libglib2.0-bin: gapplication, which the desktop actions' Exec lines run.
for need in libc6 libqt6widgets6 libglib2.0-bin; do
    grep -qx "$need" <<<"$dep_names" || fail "Depends lacks $need"
done
grep -q -- '-dev$' <<<"$dep_names" && fail "Depends names a -dev package"
# Qt's own dialogs speak the user's language only with Qt's translations installed.
dpkg-deb -f "$deb" Recommends | grep -qw qt6-translations-l10n ||
    fail "the .deb does not recommend qt6-translations-l10n: $(dpkg-deb -f "$deb" Recommends)"
# Every library the binary links directly must come from a package named in Depends.
needed=$(readelf -d "$p/bin/quenlo" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf finds no libraries linked by bin/quenlo"
while read -r soname path; do
    grep -qxF "$soname" <<<"$needed" || continue
    real=$(readlink -f "$path")
    owner=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || true)
    owner=${owner%%:*}
    [ -n "$owner" ] || fail "no package owns $real ($soname)"
    grep -qx "$owner" <<<"$dep_names" || fail "quenlo links $soname from $owner, which Depends does not name"
done < <(ldd "$p/bin/quenlo" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}')

echo "--- the packaged program on a private X display"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
grep -qx 'Exec=/usr/bin/quenlo' "$root/usr/share/dbus-1/services/$app_id.service" ||
    fail "the packaged service file runs $(sed -n 's/^Exec=//p' "$root/usr/share/dbus-1/services/$app_id.service")"
# A window manager, so closing goes the way a user's click on the close button goes.
start_x openbox
export QT_QPA_PLATFORM=xcb

"$root/usr/bin/quenlo" >"$tmp/quenlo.log" 2>&1 &
app=$!
E2E_PIDS+=("$app")
wid=
for _ in $(seq 150); do
    wid=$(xdotool search --onlyvisible --name '^Quenlo1\.1' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    kill -0 "$app" 2>/dev/null || { cat "$tmp/quenlo.log" >&2; fail "the packaged quenlo exited before showing its window"; }
    sleep 0.1
done
[ -n "$wid" ] || { cat "$tmp/quenlo.log" >&2; fail "no window named Quenlo1.1 within 15 s"; }
echo "window $wid: $(xdotool getwindowname "$wid")"
# Docks group the window under the desktop entry by the class half of WM_CLASS.
wm_class=$(xprop -id "$wid" WM_CLASS | sed -n 's/.*= ".*", "\(.*\)"$/\1/p')
[ "$wm_class" = "$(key StartupWMClass)" ] ||
    fail "window class is '$wm_class', the desktop entry expects '$(key StartupWMClass)'"

wmctrl -i -c "$wid"  # as the title bar's close button does
for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && { cat "$tmp/quenlo.log" >&2; fail "quenlo still runs 10 s after its window was closed"; }
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/quenlo.log" >&2; fail "quenlo ended with status $status after its window was closed"; }
echo "PASS: packaging"
