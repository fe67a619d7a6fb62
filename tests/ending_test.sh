#!/usr/bin/env bash
# The window asked to end by each of SIGTERM, SIGHUP and SIGINT, with its port open on a
# simulated module: it must end by itself with 128 + the signal's number, and leave no lock
# file of the port behind, so that the next user of the port does not find it busy. Runs the
# built program under Xvfb and clicks 打开 with xdotool, as an operator would.
# Usage: ending_test.sh <vn47p-debug> <vn47p-sim>
set -euo pipefail
tool=$1
sim=$2
for p in Xvfb xdotool; do
  command -v "$p" >/dev/null || { echo "ending_test: skipped: $p is not installed (scripts/setup installs it)"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "ending_test: $*" >&2; [ -f "$work/tool.log" ] && cat "$work/tool.log" >&2; exit 1; }

export VN47P_PORTS_DIR="$work/ports" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
mkdir -p "$VN47P_PORTS_DIR" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"

"$sim" --com 1 >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$VN47P_PORTS_DIR/com1" ] && break; sleep 0.1; done
[ -e "$VN47P_PORTS_DIR/com1" ] || fail "the simulator did not register COM1: $(cat "$work/sim.log")"
device=$(readlink -f "$VN47P_PORTS_DIR/com1")
# QSerialPort's name for the device's lock, in the first of its folders that exists.
lockname="LCK..$(echo "${device#/dev/}" | tr / _)"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

locks() { ls /var/lock/"$lockname" /run/lock/"$lockname" /tmp/"$lockname" 2>/dev/null || true; }

for signal in TERM HUP INT; do
  "$tool" >"$work/tool.log" 2>&1 &
  tool_pid=$!
  win=$(timeout 30 xdotool search --sync --onlyvisible --name '^VN47-P 调试软件' | head -n1) ||
    fail "SIG$signal: the main window did not appear"
  sleep 0.5
  xdotool mousemove --window "$win" 131 106 click 1  # 打开 in the frame 通迅口
  for _ in $(seq 50); do [ -n "$(locks)" ] && break; sleep 0.1; done
  [ -n "$(locks)" ] || fail "SIG$signal: the port did not open (no lock file $lockname)"
  kill -"$signal" "$tool_pid"
  status=0
  wait "$tool_pid" || status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "SIG$signal: ended with $status, not $expected"
  [ -z "$(locks)" ] || fail "SIG$signal: the lock file $(locks) was left behind"
  grep -q '^Baudrate=5$' "$XDG_CONFIG_HOME/vn47p-debug/vn47p-debug.conf" ||
    fail "SIG$signal: the settings were not kept"
  echo "ending_test: SIG$signal: ended with $status, port closed, lock removed"
done
