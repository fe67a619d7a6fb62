#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, builds the Debian package and unpacks it, then
# starts the packaged program under Xvfb: the splash must appear, then the main window.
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
for f in bin/vn47p-debug bin/vn47p-sim share/applications/vn47p-debug.desktop; do
  [ -e "$work/prefix/$f" ] || fail "cmake --install did not install $f"
done
for s in 24 48 64 128 256; do
  icon="$work/prefix/share/icons/hicolor/${s}x${s}/apps/vn47p-debug.png"
  [ -f "$icon" ] || fail "no ${s}x${s} icon"
  file "$icon" | grep -q "${s} x ${s}" || fail "the ${s}x${s} icon is $(file -b "$icon")"
done
desktop="$work/prefix/share/applications/vn47p-debug.desktop"
grep -qx 'Exec=vn47p-debug' "$desktop" || fail "desktop entry does not start vn47p-debug"
grep -qx 'Icon=vn47p-debug' "$desktop" || fail "desktop entry names another icon"

# 2. the Debian package
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no .deb"
dpkg-deb -f "$deb" Package | grep -qx vn47p-debug || fail "package has another name"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "package does not depend on Qt Widgets"
# Every library it depends on is a package this machine has, so it installs here.
for dep in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" || fail "dependency $dep is not installable here"
done
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/vn47p-debug usr/bin/vn47p-sim usr/share/applications/vn47p-debug.desktop \
         usr/share/icons/hicolor/24x24/apps/vn47p-debug.png usr/share/icons/hicolor/256x256/apps/vn47p-debug.png; do
  [ -e "$work/root/$f" ] || fail "the package lacks /$f"
done
echo "install_test: $(basename "$deb") holds $(dpkg-deb -c "$deb" | wc -l) entries"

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
