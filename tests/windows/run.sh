#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds the windows preset, runs its unit tests as
# .exe files (CTest, with Wine as the emulator), then vn47p-cli.exe against vn47p-sim (the Linux
# build's) through COM ports that Wine maps to the simulator's pseudo-terminals (COM3, and COM12
# for a name past COM9), and through tcp:// and modbus-tcp://. Everything runs in a Wine prefix
# of its own in a temporary folder, which goes at the end with the Wine server.
#   usage: tests/windows/run.sh [SIM]   SIM: vn47p-sim (default build/debug/tools/sim/vn47p-sim,
#   built when missing). CMAKE_BUILD_PARALLEL_LEVEL, CTEST_PARALLEL_LEVEL as for scripts/test.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$jobs}
sim=${1:-build/debug/tools/sim/vn47p-sim}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wine" ] || { echo "windows: no Wine (apt-get install wine64)" >&2; exit 1; }

say() { echo "windows: $*"; }

say "cross build ($(date +%T))"
cmake --preset windows
cmake --build --preset windows -j "$jobs"
if [ ! -x "$sim" ]; then
  say "building the simulator"
  cmake --preset debug >/dev/null
  cmake --build --preset debug -j "$jobs" --target vn47p-sim
fi
sim=$(readlink -f "$sim")
cli="$PWD/build/windows/bin/vn47p-cli.exe"

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# Ended from outside (the stage's time bound): the simulators and Wine still go.
trap 'exit 143' TERM INT

say "a fresh Wine prefix ($(date +%T))"
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w

say "unit tests under Wine ($(date +%T))"
ctest --preset windows -j "$test_jobs" --timeout 300
# Ctrl+C reaches a console program only on a terminal: the case again on one (script(1)'s pty).
if VN47P_REQUIRE_CONSOLE=1 timeout 60 script -qec "'$wine' '$PWD/build/windows/bin/winplatform_test.exe' \
     --gtest_filter=WindowsQuit.*" /dev/null >"$tmp/quit.out" 2>&1; then
  say "ok   Ctrl+C in the console, through its control handler"
else
  say "FAIL Ctrl+C in the console: $(tr -d '\033' <"$tmp/quit.out" | tail -5)"
  exit 1
fi

# Starts vn47p-sim with the options given; its listening line goes to $tmp/NAME.out.
start_sim() {
  local name=$1
  shift
  "$sim" "$@" >"$tmp/$name.out" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do
    grep -q 'listening on' "$tmp/$name.out" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "windows: vn47p-sim $* did not start: $(cat "$tmp/$name.out")" >&2
  return 1
}

fails=0
# check WHAT EXPECTED... -- CLI ARGS...: runs vn47p-cli.exe, checks its JSON.
check() {
  local what=$1
  shift
  local expect=()
  while [ "$1" != -- ]; do expect+=("$1"); shift; done
  shift
  local out rc=0
  out=$(timeout 60 "$wine" "$cli" "$@" 2>"$tmp/err") || rc=$?
  if [ $rc -ne 0 ]; then
    echo "windows: FAIL $what: vn47p-cli $* exited $rc: $(cat "$tmp/err")"
    fails=$((fails + 1))
  elif ! echo "$out" | tests/windows/expect_json.py "${expect[@]}"; then
    echo "windows: FAIL $what: vn47p-cli $*"
    fails=$((fails + 1))
  else
    echo "windows: ok   $what"
  fi
}

say "vn47p-cli.exe against vn47p-sim ($(date +%T))"
# A module at other line settings than the defaults, sending on its own every 2.5 s, each reply
# cut in two with 15 ms between: every setting is read through Wine's COM port.
start_sim com3 --link "$tmp/com3" --address 7 --baud 19200 --parity even --stop 2 --id 4660 --auto-send 25 --split 15
start_sim com12 --link "$tmp/com12" --id 1212
start_sim tcp --tcp 0 --address 3 --id 3003
start_sim mbtcp --modbus-tcp 0 --address 4 --id 4004
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM3 /t REG_SZ /d "$(readlink -f "$tmp/com3")" /f >/dev/null
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d "$(readlink -f "$tmp/com12")" /f >/dev/null
# Wine maps its ports when it starts.
"$wineserver" -k
"$wineserver" -w

# The window first, while the module still holds what it started with: 全部读取 on COM3 under
# Xvfb, with Wine's own window system (-platform: Wine passes no QT_ variable on to a program).
# VN47P_WINDOW_SHOT (a Linux path) keeps a picture of the window as it ended.
shot="$WINEPREFIX/drive_c/readall.png"
if VN47P_WINDOW_SIM_COM=3 VN47P_WINDOW_SHOT='C:\readall.png' timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
     "$wine" build/windows/bin/winwindow_test.exe -platform windows --gtest_brief=1 >"$tmp/window.out" 2>&1; then
  echo "windows: ok   the window reads every setting on COM3"
  [ -z "${VN47P_WINDOW_SHOT:-}" ] || cp "$shot" "$VN47P_WINDOW_SHOT"
else
  echo "windows: FAIL the window on COM3: $(grep -v '^X connection' "$tmp/window.out" | tail -20)"
  fails=$((fails + 1))
fi
"$wineserver" -w

line=(--baud 19200 --parity even --stop 2 --address 7)
check "COM3, every setting" temperature=number module_temperature=number address=7 baud=19200 parity=even \
  stop_bits=2 offset=0 sensor=PT100 auto_send=true interval=25 protocol=1 hardware_id=4660 \
  -- --com 3 "${line[@]}" read --json
out=$(timeout 60 "$wine" "$cli" --com 3 "${line[@]}" write offset=-1.5 interval=30 2>&1) \
  || { echo "windows: FAIL COM3 write: $out"; fails=$((fails + 1)); }
check "COM3, written and read back" offset=-1.5 interval=30 hardware_id=4660 -- --com 3 "${line[@]}" read --json
check "COM3 named as --device COM3" hardware_id=4660 address=7 -- --device COM3 "${line[@]}" read --json
check "COM12 (\\\\.\\COM12), every setting" temperature=number address=1 baud=9600 parity=none stop_bits=1 offset=0 \
  sensor=PT100 auto_send=false interval=10 protocol=1 hardware_id=1212 -- --com 12 read --json
# A Windows console program ends its lines with CR LF.
out=$(timeout 120 "$wine" "$cli" scan --ports 10-12 --json 2>&1 | tr -d '\r') || true
if [ "$out" = '[{"port": 12, "baud": 9600, "address": 1}]' ]; then
  echo "windows: ok   scan finds COM12 and nothing else"
else
  echo "windows: FAIL scan --ports 10-12: $out"
  fails=$((fails + 1))
fi
url=$(grep -o 'tcp://[0-9.]*:[0-9]*' "$tmp/tcp.out" | head -1)
check "tcp://, every setting" temperature=number address=3 baud=9600 parity=none stop_bits=1 offset=0 sensor=PT100 \
  auto_send=false interval=10 protocol=1 hardware_id=3003 -- --device "$url" --address 3 read --json
url=$(grep -o 'modbus-tcp://[0-9.]*:[0-9]*' "$tmp/mbtcp.out" | head -1)
check "modbus-tcp://, every setting" temperature=number address=4 baud=9600 parity=none stop_bits=1 offset=0 \
  sensor=PT100 auto_send=false interval=10 protocol=1 hardware_id=4004 -- --device "$url" --address 4 read --json
# Network ports kept in the ports folder, as a user sets them up: an entry comN-url.txt in
# %APPDATA%\vn47p-debug\ports, or in the folder VN47P_PORTS_DIR names.
# Wine's first answers after its server starts may come empty: asked until it names a folder.
appdata=
for _ in 1 2 3 4 5; do
  appdata=$("$wine" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r' | grep -E '^[A-Za-z]:\\' | head -1)
  [ -n "$appdata" ] && break
  sleep 1
done
ports=$("$wine" winepath -u "${appdata:-C:\\users\\$USER\\AppData\\Roaming}" 2>/dev/null)/vn47p-debug/ports
mkdir -p "$ports"
grep -o 'tcp://[0-9.]*:[0-9]*' "$tmp/tcp.out" | head -1 >"$ports/com5-url.txt"
check "COM5 from %APPDATA%\\vn47p-debug\\ports (tcp://)" address=3 hardware_id=3003 -- --com 5 --address 3 read --json
mkdir -p "$WINEPREFIX/drive_c/ports"
grep -o 'modbus-tcp://[0-9.]*:[0-9]*' "$tmp/mbtcp.out" | head -1 >"$WINEPREFIX/drive_c/ports/com6-url.txt"
VN47P_PORTS_DIR='C:\ports' check "COM6 from VN47P_PORTS_DIR (modbus-tcp://)" address=4 hardware_id=4004 \
  -- --com 6 --address 4 read --json

say "the ZIP and the installer ($(date +%T))"
# The ports folder above is the user's and outlives an uninstall: it goes first, so that
# whatever is left after the uninstall is the program's.
rm -rf "$(dirname "$ports")"
(cd build/windows && cpack -G "ZIP;NSIS" >"$tmp/cpack.out" 2>&1) || { cat "$tmp/cpack.out"; exit 1; }
version=$(sed -n 's/^project(vn47p-debug VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=build/windows/vn47p-debug-$version-win64.zip
installer=build/windows/vn47p-debug-$version-win64.exe
shipped=(vn47p-debug.exe vn47p-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll Qt6PrintSupport.dll
         Qt6SerialPort.dll libQCustomPlotQt6.dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll
         platforms/qwindows.dll README.txt LICENSE.txt licenses/LGPL-3.0-only.txt)
listing=$(unzip -Z1 "$zip")
for f in "${shipped[@]}"; do
  grep -qx "vn47p-debug-$version-win64/$f" <<<"$listing" || { echo "windows: FAIL the ZIP lacks $f"; fails=$((fails + 1)); }
done
"$wine" "$installer" /S
"$wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/vn47p-debug"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/VN47-P Debug $version"
if [ -f "$installed/vn47p-debug.exe" ] && [ -f "$installed/Uninstall.exe" ] && [ -f "$menu/VN47-P Debug.lnk" ]; then
  echo "windows: ok   the installer installs silently, with a start-menu entry"
else
  echo "windows: FAIL the silent install: $(ls "$installed" "$menu" 2>&1 | tr '\n' ' ')"
  fails=$((fails + 1))
fi
cli="$installed/vn47p-cli.exe"
check "the installed vn47p-cli.exe on COM3" hardware_id=4660 address=7 -- --com 3 "${line[@]}" read --json
# The installed window starts and shows itself (on a display of its own, for a Wine started anew).
"$wineserver" -k
"$wineserver" -w
if timeout 90 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
     "$1" "$2" >/dev/null 2>&1 &
     for _ in $(seq 60); do
       xwininfo -root -tree 2>/dev/null | grep -q "VN47-P" && { "$3" -k; exit 0; }
       sleep 0.5
     done
     "$3" -k; exit 1' _ "$wine" "$installed/vn47p-debug.exe" "$wineserver"; then
  echo "windows: ok   the installed vn47p-debug.exe opens its window"
else
  echo "windows: FAIL the installed vn47p-debug.exe showed no window within 30 s"
  fails=$((fails + 1))
fi
"$wineserver" -w
"$wine" "$installed/Uninstall.exe" /S
"$wineserver" -w
left=$(find "$WINEPREFIX/drive_c" -iname '*vn47p*' 2>/dev/null; [ -e "$menu" ] && echo "$menu"
       "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\vn47p-debug' >/dev/null 2>&1 && echo "its uninstall key"
       "$wine" reg query 'HKCU\Software\vn47p-debug' >/dev/null 2>&1 && echo "its settings"; true)
if [ -z "$left" ]; then
  echo "windows: ok   the uninstaller leaves nothing behind"
else
  echo "windows: FAIL left after uninstalling: $left"
  fails=$((fails + 1))
fi

if [ $fails -ne 0 ]; then
  say "$fails checks failed"
  exit 1
fi
say "all passed ($(date +%T))"
