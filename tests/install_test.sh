#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, builds the Debian package and unpacks it (and
# runs lintian on it when lintian is installed), then starts the packaged program under Xvfb:
# the splash must appear, then the main window.
# Usage: install_test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
cleanup() {
  # The two programs started under Xvfb, by the ids they left behind.
  local f
  for f in "$work/app.pid" "$work/sim.pid"; do
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

# 1. cmake --install
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/vn47p-debug bin/vn47p-sim bin/vn47p-cli share/applications/vn47p-debug.desktop; do
  [ -e "$work/prefix/$f" ] || fail "cmake --install did not install $f"
done
for s in 24 48 64 128 256; do
  icon="$work/prefix/share/icons/hicolor/${s}x${s}/apps/vn47p-debug.png"
  [ -f "$icon" ] || fail "no ${s}x${s} icon"
  file "$icon" | grep -q "${s} x ${s}" || fail "the ${s}x${s} icon is $(file -b "$icon")"
done
# Every page in man/ is installed gzipped (-9n: no name, no time stamp) and renders cleanly.
src=$(cd "$(dirname "$0")/.." && pwd)
pages=0
for page in "$src"/man/*.1; do
  gz="$work/prefix/share/man/man1/$(basename "$page").gz"
  [ -f "$gz" ] || fail "cmake --install did not install the manual page $(basename "$page")"
  cmp -s <(gzip -dc "$gz") "$page" || fail "$gz is not man/$(basename "$page")"
  [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' \n')" = 0000000000 ] || fail "$gz carries a name or a time stamp"
  warnings=$(gzip -dc "$gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed on $gz"
  [ -z "$warnings" ] || fail "groff warns about $(basename "$page"): $warnings"
  pages=$((pages + 1))
done
[ "$pages" -gt 0 ] || fail "no manual pages in $src/man"
for f in share/doc/vn47p-debug/copyright share/doc/vn47p-debug/changelog.gz; do
  [ -f "$work/prefix/$f" ] || fail "cmake --install did not install $f"
done
grep -q '^License: Expat$' "$work/prefix/share/doc/vn47p-debug/copyright" || fail "the copyright file names no licence"
grep -q 'GPL-3+' "$work/prefix/share/doc/vn47p-debug/copyright" || fail "the copyright file does not say the program is shipped under the GPL-3+"

desktop="$work/prefix/share/applications/vn47p-debug.desktop"
grep -qx 'Exec=vn47p-debug' "$desktop" || fail "desktop entry does not start vn47p-debug"
grep -qx 'Icon=vn47p-debug' "$desktop" || fail "desktop entry names another icon"

# 2. the Debian package
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no .deb"
dpkg-deb -f "$deb" Package | grep -qx vn47p-debug || fail "package has another name"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "package does not depend on Qt Widgets"
dpkg-deb -f "$deb" Depends | grep -q 'libqcustomplot2.1-qt6' || fail "package does not depend on QCustomPlot's Qt 6 build"
# Every library it depends on is a package this machine has, so it installs here.
for dep in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" || fail "dependency $dep is not installable here"
done
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/vn47p-debug usr/bin/vn47p-sim usr/bin/vn47p-cli usr/share/applications/vn47p-debug.desktop \
         usr/share/icons/hicolor/24x24/apps/vn47p-debug.png usr/share/icons/hicolor/256x256/apps/vn47p-debug.png; do
  [ -e "$work/root/$f" ] || fail "the package lacks /$f"
done
# Each program in the package has its manual page.
for prog in "$work"/root/usr/bin/*; do
  [ -f "$work/root/usr/share/man/man1/$(basename "$prog").1.gz" ] || fail "the package has no manual page for $(basename "$prog")"
done
version=$(dpkg-deb -f "$deb" Version)
gzip -dc "$work/root/usr/share/doc/vn47p-debug/changelog.gz" | head -1 | grep -q "^vn47p-debug ($version) " \
  || fail "the changelog's latest entry is not version $version"
awk '/^ / && length($0) > 80 { bad = 1 } END { exit bad }' <(dpkg-deb -f "$deb" Description) \
  || fail "a line of the package description is wider than 80 columns"
echo "install_test: $(basename "$deb") holds $(dpkg-deb -c "$deb" | wc -l) entries"

if command -v lintian >/dev/null; then
  # lintian warns when run as root but checks all the same; its own output goes to the log.
  status=0
  report=$(lintian --no-tag-display-limit "$deb" 2>"$work/lintian.err") || status=$?
  [ -z "$report" ] || printf '%s\n' "$report"
  if grep -qE '^E: |binary-without-manpage' <<<"$report"; then
    fail "lintian finds errors in $(basename "$deb")"
  fi
  [ "$status" -eq 0 ] || fail "lintian failed ($status): $(grep -v 'root privileges' "$work/lintian.err")"
  echo "install_test: lintian finds no error"
else
  echo "install_test: lintian is not installed; package not checked with it"
fi

# 3. start the packaged program under Xvfb, with one simulated port so no box stops the start-up;
#    an empty host root keeps the machine's own serial devices out of its sight
export HOME="$work/home" VN47P_PORTS_DIR="$work/ports" XDG_RUNTIME_DIR="$work/run" VN47P_HOST_ROOT="$work/host"
mkdir -p "$HOME" "$VN47P_PORTS_DIR" "$XDG_RUNTIME_DIR" "$VN47P_HOST_ROOT"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$work/x.sh" <<'INNER'
set -euo pipefail
root=$1
"$root/usr/bin/vn47p-sim" --com 1 >/dev/null &
echo $! >"$root/../sim.pid"
for _ in $(seq 100); do [ -e "$VN47P_PORTS_DIR/com1" ] && break; sleep 0.1; done
"$root/usr/bin/vn47p-debug" &
app=$!
echo $app >"$root/../app.pid"
# A window counts once it is mapped and viewable.
viewable() {
  local id
  for id in $(xwininfo -root -tree | grep -F "\"$1\"" | awk '{print $1}'); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
waitfor() { # title, what
  for _ in $(seq 150); do viewable "$1" && { echo "install_test: $2 shown"; return 0; }; sleep 0.1; done
  echo "install_test: $2 never shown; windows:" >&2; xwininfo -root -tree >&2; return 1
}
waitfor "VN47-P温度变送模块调试软件" "splash"
waitfor "VN47-P 调试软件 WWW.QUORVEX.COM V1.1" "main window"
for _ in $(seq 50); do viewable "VN47-P温度变送模块调试软件" || break; sleep 0.1; done
viewable "VN47-P温度变送模块调试软件" && { echo "install_test: the splash stayed" >&2; exit 1; }
kill -0 $app || { echo "install_test: the program ended" >&2; exit 1; }
kill $app
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/x.sh" "$work/root" || fail "the packaged program did not start as expected"
echo "install_test: passed"
