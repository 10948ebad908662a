#!/usr/bin/env bash
# check_package.sh <build folder> <application id> <version>
# Installs the build into a DESTDIR and checks the tree (the binary, the desktop entry
# and AppStream file named after the application id, the icons at every size), runs
# the freedesktop and AppStream validators and reads the metadata back as AppStream
# does, installs into a prefix and launches that entry as GLib does, then builds the
# Debian package with cpack and checks its contents, its dependencies and what lintian
# says of it.
set -euo pipefail
build=$1
app_id=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=../../scripts/lib/wait_for.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wait_for.sh"

# --- The installed tree -------------------------------------------------------
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install failed"; }

for file in usr/bin/tambrel \
    "usr/share/applications/$app_id.desktop" \
    "usr/share/metainfo/$app_id.metainfo.xml" \
    usr/share/doc/tambrel/copyright usr/share/doc/tambrel/changelog.gz; do
    [ -f "$root/$file" ] || fail "not installed: /$file"
done
[ -x "$root/usr/bin/tambrel" ] || fail "/usr/bin/tambrel is not executable"

for size in 16 22 24 32 48 64 128 256 512; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [ -f "$icon" ] || fail "no ${size} px icon"
    file -b "$icon" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "${size} px icon is $(file -b "$icon")"
done

desktop="$root/usr/share/applications/$app_id.desktop"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry names another icon"
# The program by its installed path: the entry holds whatever the session's PATH.
grep -qx "Exec=/usr/bin/tambrel" "$desktop" || fail "the desktop entry starts $(grep '^Exec=' "$desktop")"
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || { cat "$work/desktop.log"; fail "desktop-file-validate"; }
# Not even a hint (two main categories, say, list the application twice in a menu).
if [ -s "$work/desktop.log" ]; then cat "$work/desktop.log"; fail "desktop-file-validate complains"; fi

metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
grep -qF "<id>$app_id</id>" "$metainfo" || fail "the AppStream component has another id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the AppStream component launches another desktop entry"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "the AppStream release is not $version"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; fail "appstreamcli validate"; }

# The translated name and summary as AppStream reads them for a Chinese session (the
# validator takes any spelling of a language, the reader only its own). AppStream
# reads the metainfo of /usr/share alone: the installed file is put there in a mount
# namespace of its own.
if unshare -rm true 2>/dev/null; then
    appstream_read() { # appstreamcli arguments...
        mkdir -p "$work/appstream-cache"
        unshare -rm sh -c 'mount --bind "$1" /usr/share/metainfo && shift &&
            LC_ALL=C.UTF-8 LANGUAGE=zh_CN appstreamcli "$@" --no-cache --cachepath="$0"' \
            "$work/appstream-cache" "$root/usr/share/metainfo" "$@"
    }
    appstream_read get "$app_id" >"$work/appstream-get.log" 2>&1 || true
    grep -q ': 岚舟$' "$work/appstream-get.log" ||
        { cat "$work/appstream-get.log"; fail "AppStream reads no Chinese name"; }
    grep -q ': 在系统托盘中查看机器负载' "$work/appstream-get.log" ||
        { cat "$work/appstream-get.log"; fail "AppStream reads no Chinese summary"; }
    appstream_read search 岚舟 >"$work/appstream-search.log" 2>&1 || true
    grep -qF "$app_id" "$work/appstream-search.log" ||
        { cat "$work/appstream-search.log"; fail "AppStream finds nothing for 岚舟"; }
else
    echo "-- no mount namespace here: the metainfo is not read back through AppStream"
fi

# --- Prefixes of the user's own, with a PATH that lacks their bin ---------------
# A plain one, one with a space, and one with the other characters Exec must quote or
# escape: GLib (GNOME's menu and window matching, gio launch) takes each entry and
# starts that prefix's binary, which with no display says that a session is needed.
launch_prefix() {
    local prefix=$1 entry log
    entry="$prefix/share/applications/$app_id.desktop"
    log="$work/launch.log"
    cmake --install "$build" --prefix "$prefix" >"$log" || { cat "$log"; fail "install into $prefix"; }
    desktop-file-validate "$entry" >"$log" 2>&1 || { cat "$log"; fail "the entry of $prefix does not validate"; }
    [ ! -s "$log" ] || { cat "$log"; fail "desktop-file-validate has a word on the entry of $prefix"; }
    mkdir -p "$work/launch-home"
    env -i PATH=/usr/bin:/bin HOME="$work/launch-home" XDG_DATA_DIRS="$prefix/share:/usr/share" \
        gio launch "$entry" >"$log" 2>&1 ||
        { cat "$log" "$entry"; fail "gio launch does not take the entry of $prefix"; }
    launched() { grep -q 'needs a graphical session' "$log"; }
    wait_until launched || { cat "$log" "$entry"; fail "gio launch did not start the tambrel of $prefix"; }
}
launch_prefix "$work/prefix"
grep -qx "Exec=$work/prefix/bin/tambrel" "$work/prefix/share/applications/$app_id.desktop" ||
    fail "the prefix's entry starts $(grep '^Exec=' "$work/prefix/share/applications/$app_id.desktop")"
launch_prefix "$work/My Apps"
grep -qxF "Exec=\"$work/My Apps/bin/tambrel\"" "$work/My Apps/share/applications/$app_id.desktop" ||
    fail "the spaced prefix's entry starts $(grep '^Exec=' "$work/My Apps/share/applications/$app_id.desktop")"
# (CMake's own install takes no prefix with a backslash or a semicolon.)
launch_prefix "$work/odd \"\`\$'~&() dir"
# A prefix Exec cannot name is refused with a word, not written into an entry that
# menus would hide: a line break, or a % (which GLib cannot start even escaped).
refused() {
    local log="$work/refused.log"
    if cmake --install "$build" --prefix "$1" >"$log" 2>&1; then
        fail "an install into $1 was not refused"
    fi
    grep -q "$2" "$log" || { cat "$log"; fail "the refusal of $1 does not say why"; }
}
refused "$work/line"$'\n'"break" 'control character'
refused "$work/100% apps" 'holds a %'

# --- The Debian package -------------------------------------------------------
(cd "$work" && cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/tambrel_"${version}"_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { ls "$work/package"; fail "no tambrel_${version}_<arch>.deb"; }
[ "$(basename "$deb")" = "tambrel_${version}_$(dpkg --print-architecture).deb" ] || fail "named $(basename "$deb")"

dpkg-deb -c "$deb" >"$work/contents"
for file in ./usr/bin/tambrel "./usr/share/applications/$app_id.desktop" \
    "./usr/share/metainfo/$app_id.metainfo.xml" "./usr/share/icons/hicolor/512x512/apps/$app_id.png" \
    ./usr/share/doc/tambrel/copyright ./usr/share/doc/tambrel/changelog.gz; do
    grep -qF " $file" "$work/contents" || fail "the package holds no $file"
done
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/tambrel$' "$work/contents" || fail "$(grep bin/tambrel "$work/contents")"

# What dpkg-shlibdeps found the binary linked to, with versions.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6core6 libqt6widgets6 libsecret-1-0 libc6; do
    grep -qE "(^|, )$library(t64)? \(>= " <<<"$depends" || fail "Depends has no versioned $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = tambrel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

dpkg-deb -x "$deb" "$work/unpacked"
file -b "$work/unpacked/usr/bin/tambrel" | grep -q ', stripped' || fail "the binary is not stripped"
grep -qx "Exec=/usr/bin/tambrel" "$work/unpacked/usr/share/applications/$app_id.desktop" ||
    fail "the package's entry starts $(grep '^Exec=' "$work/unpacked/usr/share/applications/$app_id.desktop")"

# lintian's errors fail the test, and so does any note of a hardening the binary
# lacks; its other warnings and notes are printed.
lintian --tag-display-limit 0 --display-info "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
if grep -E '^[EWI]: .*hardening-' "$work/lintian.log"; then fail "the binary lacks Debian's hardening"; fi
echo "package: ok ($(basename "$deb"))"
