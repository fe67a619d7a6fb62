#!/usr/bin/env bash
# vn47p-cli's reads against vn47p-sim on lines as imperfect hardware makes them, each imperfection
# alone and beside automatic sending, with the module's settings known: how many reads printed a
# value the module does not hold (must be 0), how many ended without every value (exit 3/4), and
# how long a read took.
#   bench/imperfect_lines.sh [BUILD_DIR] [READS] [CASE]   (default build/release, 100 reads a case,
#                                                       every case; CASE: those whose name holds it)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
reads=${2:-100}
only=${3:-}   # a case's name holds this text (all cases when empty)
sim=$build/tools/sim/vn47p-sim
cli=$build/tools/cli/vn47p-cli
for p in "$sim" "$cli"; do [ -x "$p" ] || { echo "imperfect_lines: no $p (build it first)" >&2; exit 2; }; done
command -v python3 >/dev/null || { echo "imperfect_lines: needs python3" >&2; exit 2; }

work=$(mktemp -d)
trap 'kill $simpid 2>/dev/null; rm -rf "$work"' EXIT
export VN47P_PORTS_DIR=$work
simpid=

# name | simulator options | what 0x000A and 0x000B read
cases=(
  "quiet|--turnaround 1|false 10"
  "turnaround 5-80|--turnaround 5-80|false 10"
  "turnaround 150-250|--turnaround 150-250|false 10"
  "chunks 2-3|--chunks 2-3 --chunk-gap 4|false 10"
  "refused blocks|--refuse-blocks --turnaround 5-40|false 10"
  "sends 0.1 s|--auto-send 1 --turnaround 5-80|true 1"
  "sends 0.1 s, jitter 25 %|--auto-send 1 --jitter 25 --turnaround 5-80|true 1"
  "sends 1 s, jitter 25 %, chunks|--auto-send 10 --jitter 25 --chunks 2-3 --turnaround 5-80|true 10"
  "sends 0.5 s, drift 4 %|--auto-send 5 --drift 4 --turnaround 20|true 5"
  "register 1 s, real 0.3 s|--auto-send 10 --real-interval 0.3 --turnaround 5-80|true 10"
  "sends although 0x000A is 0|--rogue-auto-send on --real-interval 0.1 --turnaround 5-80|false 10"
  "stops although 0x000A is 1|--auto-send 2 --rogue-auto-send off --rogue-after 1 --turnaround 10|true 2"
  "sends 0.1 s, refused blocks, 150 ms|--auto-send 1 --refuse-blocks --turnaround 150|true 1"
)

printf '%-40s %6s %6s %7s %9s %9s\n' case reads wrong unclear "median ms" "max ms"
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name opts auto <<<"$c"
  n=$((n + 1))
  [[ -n $only && $name != *"$only"* ]] && continue
  # shellcheck disable=SC2086
  "$sim" --com 7 --id 4660 --seed "$n" $opts >"$work/sim.log" 2>&1 &
  simpid=$!
  for _ in $(seq 50); do [ -e "$work/com7" ] && break; sleep 0.05; done
  sleep 0.2
  read -r autoOn interval <<<"$auto"
  : >"$work/out"
  for i in $(seq "$reads"); do
    start=$(date +%s%N)
    "$cli" --com 7 read --json >"$work/one" 2>"$work/err"
    rc=$?
    end=$(date +%s%N)
    echo "$rc $(( (end - start) / 1000000 )) $(tr -d '\n' <"$work/one")" >>"$work/out"
  done
  kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null
  python3 - "$name" "$autoOn" "$interval" "$work/out" <<'EOF'
import json, sys
name, auto, interval, path = sys.argv[1], sys.argv[2] == "true", int(sys.argv[3]), sys.argv[4]
want = {"address": 1, "baud": 9600, "parity": "none", "stop_bits": 1, "offset": 0, "sensor": "PT100",
        "auto_send": auto, "interval": interval, "protocol": 1, "hardware_id": 4660}
reads = wrong = unclear = 0
times = []
for line in open(path):
    rc, ms, text = line.split(" ", 2)
    reads += 1
    times.append(int(ms))
    try:
        got = json.loads(text) if text.strip() else {}
    except ValueError:
        got = {}
    bad = [k for k, v in want.items() if got.get(k) is not None and got.get(k) != v]
    if bad:
        wrong += 1
        print("  wrong:", {k: got.get(k) for k in bad}, file=sys.stderr)
    if rc != "0" or any(got.get(k) is None for k in want):
        unclear += 1
times.sort()
print(f"{name:40s} {reads:6d} {wrong:6d} {unclear:7d} {times[len(times)//2]:9d} {times[-1]:9d}")
EOF
done
