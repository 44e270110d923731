#!/usr/bin/env bash
# The Debian package as a user meets it: packed by cpack from a build folder, checked by
# lintian, desktop-file-validate and appstreamcli, installed by dpkg into a throw-away root,
# started from its desktop entry (needs DISPLAY and a keyring: run under tests/host/with-xvfb.sh
# and with-keyring.sh), and purged leaving nothing behind.
# Usage: check_deb.sh <build-dir>
set -euo pipefail
build=$(cd "${1:?usage: check_deb.sh <build-dir>}" && pwd)
app_id=com.quorvant.desktop
title="QUORVANT - Robinhood Chain"
work=$(mktemp -d /tmp/qv-package-XXXXXX)
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "pack"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/quorvant-desktop_*.deb)
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
# From the binary (shlibdeps) and what it needs without linking it.
for need in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 gnome-keyring fonts-inter; do
  grep -Eq "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need"
done

step "lintian"
lintian --fail-on error "$deb" | tee "$work/lintian.log" || fail "lintian reports errors"

step "install into a throw-away root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The root holds no other package, so its dependencies cannot be met there.
dpkg_root() { dpkg --root="$root" --force-not-root --force-bad-path --force-depends --log=/dev/null "$@"; }
dpkg_root -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ "$(dpkg-query --root="$root" -W -f='${Status}' quorvant-desktop)" = "install ok installed" ] || fail "not installed"

step "what it installed"
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream release is not $version"
for pair in 32x32:32 128x128:128 256x256:256 128x128@2:256; do
  png="$root/usr/share/icons/hicolor/${pair%%:*}/apps/$app_id.png"
  [ -f "$png" ] || fail "no icon $png"
  # PNG width and height are the big-endian words at bytes 16 and 20.
  size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$size" = "${pair##*:}x${pair##*:}" ] || fail "$png is $size"
done
zcat "$root/usr/share/man/man1/quorvant-desktop.1.gz" | grep -q '^\.SH OPTIONS' || fail "manual page"
[ -x "$root/usr/bin/quorvant-desktop" ] || fail "no /usr/bin/quorvant-desktop"

step "--version of the installed program"
first=$(env -u DISPLAY HOME="$work/home-version" "$root/usr/bin/quorvant-desktop" --version | head -n1)
[ "$first" = "quorvant-desktop (QUORVANT) $version" ] || fail "--version says '$first', the package is $version"
[ ! -e "$work/home-version" ] || fail "--version wrote under HOME"

step "the desktop entry's Exec line opens the window"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ "$exec_line" = "quorvant-desktop" ] || fail "Exec is '$exec_line', expected the program with no arguments"
# As a launcher does: the command found on PATH, no arguments.
PATH="$root/usr/bin:$PATH" $exec_line >"$work/program.log" 2>&1 &
program_pid=$!
window=""
for _ in $(seq 1 240); do
  window=$(xwininfo -root -tree | grep -F "\"$title\"" | awk '{print $1}' | head -n1 || true)
  if [ -n "$window" ] && xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then break; fi
  kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log"; fail "the program ended before its window showed"; }
  window=""
  sleep 0.25
done
[ -n "$window" ] || { cat "$work/program.log"; fail "no window titled '$title' within 60 s"; }
classes=$(xprop -id "$window" WM_CLASS)
echo "window $window: $classes"
# StartupWMClass names the window's WM_CLASS instance or class, so launchers match it.
grep -Fq "\"$wm_class\"" <<<"$classes" || fail "StartupWMClass '$wm_class' is not in $classes"
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""

step "purge"
dpkg_root -P quorvant-desktop >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "left behind after purge: $left"
if dpkg-query --root="$root" -W quorvant-desktop >/dev/null 2>&1; then
  [ "$(dpkg-query --root="$root" -W -f='${db:Status-Status}' quorvant-desktop)" = "not-installed" ] || fail "still known to dpkg"
fi
echo "package: all checks passed"
