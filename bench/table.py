#!/usr/bin/env python3
"""Prints the table of bench/run from the results directory it fills."""
import json
import os
import statistics
import sys

out = sys.argv[1]
rows = []  # (figure, value, limit or peer, verdict)
failures = []


def load(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            failures.append(f"{b['name']}: {b.get('error_message')}")
            continue
        name = b["name"]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
            name = name[: -len("_median")]
        runs[name] = b
    return runs


def ns(run):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["real_time"] * scale


def human(v_ns):
    if v_ns < 1e3:
        return f"{v_ns:.1f} ns"
    if v_ns < 1e6:
        return f"{v_ns / 1e3:.1f} µs"
    return f"{v_ns / 1e6:.1f} ms"


def row(figure, value, against, ok=None):
    verdict = "" if ok is None else ("ok" if ok else "FAIL")
    if ok is False:
        failures.append(figure)
    rows.append((figure, value, against, verdict))


# CRC-16/MODBUS against libmodbus
crc = load("bench_crc")
if crc:
    lm = ns(crc["BM_Libmodbus_Frame"])
    lm_min = ns(crc["BM_Libmodbus_MinimalFrame"])
    for key, label in (("BM_Ours_Crc16Modbus_Frame", "Crc16Modbus"), ("BM_Ours_GetCRC_Frame", "GetCRC")):
        v = ns(crc[key])
        row(f"CRC, 8-byte request (6 bytes): {label}", human(v),
            f"libmodbus {human(lm)} (framing+CRC; 2-byte frame {human(lm_min)}); ours/libmodbus {v / lm:.2f}",
            v <= lm)
    lmb = ns(crc["BM_Libmodbus_64KiB"])
    for key, label in (("BM_Ours_Crc16Modbus_64KiB", "Crc16Modbus"), ("BM_Ours_GetCRC_64KiB", "GetCRC")):
        v = ns(crc[key])
        mbs = 65536 / (v / 1e9) / 1e6
        row(f"CRC, 64 KiB: {label}", f"{human(v)} ({mbs:.0f} MB/s)",
            f"libmodbus {human(lmb)} (259 frames of <=254 B); ours/libmodbus {v / lmb:.2f}",
            v <= lmb * 1.10)

# Per-call routines: each well under the line time of its own frame.
budget_ns = 8 * 10 / 115200 * 1e9 * 0.01  # 1% of an 8-byte frame at 115200 bit/s
codec = load("bench_codec")
for key, label in (
    ("BM_GetByteArrForHexString_8Bytes", "hex text -> bytes (8 bytes)"),
    ("BM_GetHEXString_8Bytes", "bytes -> hex text (8 bytes)"),
    ("BM_BuildRequestFrame", "request text -> frame with CRC"),
    ("BM_ComposeRequest_ReadTemperature", "ComposeRequest, read temperature"),
    ("BM_ComposeRequest_SetOffset", "ComposeRequest, set offset (-1.5)"),
    ("BM_DecodeReply_Temperature", "DecodeReply, temperature"),
    ("BM_DecodeReply_Baud", "DecodeReply, baud rate"),
):
    if key in codec:
        v = ns(codec[key])
        row(label + ", per call", human(v), f"< {human(budget_ns)} (1% of an 8-byte frame at 115200 bit/s)",
            v < budget_ns)

# The poll
poll = load("bench_poll")
poll_budget = 50e6 * 0.01
for key, label in (("BM_Poll_NothingToRead", "cComm poll, nothing to read"),
                   ("BM_Poll_1024Bytes/iterations:200000/manual_time", "cComm poll, 1024 bytes")):
    if key in poll:
        v = ns(poll[key])
        allocs = poll[key].get("allocs_per_poll", 0)
        row(label, f"{human(v)}, {allocs:g} allocations",
            f"< {human(poll_budget)} (1% of the 50 ms interval); no allocation", v < poll_budget and allocs == 0)

# The conversation engine over a long stream: its own work per frame and per byte.
engine = load("bench_engine").get("BM_Engine_Stream")
if engine:
    per_run = ns(engine)
    per_frame = per_run / engine["frames_per_run"]
    per_byte = per_run / engine["bytes_per_run"]
    frame_budget = 7 * 10 / 115200 * 1e9 * 0.01  # 1% of a 7-byte frame at 115200 bit/s
    row("conversation engine, per frame / per byte (replies, automatic frames every 100 ms, noise)",
        f"{human(per_frame)} / {human(per_byte)}",
        f"< {human(frame_budget)} a frame (1% of a 7-byte frame at 115200 bit/s); "
        f"{(engine['requests_per_run'] - engine['unanswered_per_run']) / engine['frames_per_run'] * 100:.0f} % "
        f"of the frames are replies",
        per_frame < frame_budget)

# The monitor pane
mon = load("bench_monitor")
sizes = (1000, 10000, 100000, 1000000)
bpf = {n: mon.get(f"BM_BytesPerFrame/{n}/iterations:1/manual_time") for n in sizes}
if all(bpf.values()):
    store = {n: bpf[n]["store_bytes_per_frame"] for n in sizes}
    rss = {n: bpf[n]["rss_bytes_per_frame"] for n in sizes}
    row("monitor memory a frame at 1k / 10k / 100k / 1M frames: the store", " / ".join(f"{store[n]:.1f}" for n in sizes) + " B",
        "<= 64 B at 1M", store[1000000] <= 64)
    row("  the same, resident growth of the process", " / ".join(f"{rss[n]:.1f}" for n in sizes) + " B",
        "<= 64 B at 1M (at 1k and 10k below the page size, so noise)", rss[1000000] <= 64)
for prefix, label, iters, limit in (("BM_AddMonitorText", "AddMonitorText", 2000, 20e3),
                                    ("BM_AddMonitorText_Repaint", "AddMonitorText + repaint", 500, None)):
    runs = {}
    for n in (1000, 100000, 1000000):
        key = f"{prefix}/{n}/iterations:{iters}/manual_time"
        if key in mon:
            runs[n] = mon[key]
    if len(runs) == 3:
        med_ns = {n: runs[n]["median_us"] * 1e3 for n in runs}
        p99_ns = {n: runs[n]["p99_us"] * 1e3 for n in runs}
        spread = max(med_ns.values()) / min(med_ns.values())
        against = f"largest/smallest <= 2 (is {spread:.2f})"
        ok = spread <= 2
        if limit:
            against = f"median < {human(limit)}; " + against
            ok = ok and max(med_ns.values()) < limit
        row(f"{label}, one frame at 1k / 100k / 1M frames (median; p99)",
            " / ".join(human(med_ns[n]) for n in runs) + "; " + " / ".join(human(p99_ns[n]) for n in runs),
            against, ok)
for n in (100000, 1000000):
    r = mon.get(f"BM_Copy100kLines/{n}/iterations:20/manual_time")
    if r:
        row(f"copy of 100,000 lines anywhere in {n // 1000}k frames (median; max)",
            f"{human(r['median_us'] * 1e3)}; {human(r['max_us'] * 1e3)}", "< 100 ms", r["max_us"] < 100e3)
scroll = {n: mon.get(f"BM_ScrollToAnyPoint/{n}/iterations:200/manual_time") for n in (1000, 100000, 1000000)}
if all(scroll.values()):
    row("scroll to any point and paint, at 1k / 100k / 1M frames (median; max)",
        " / ".join(human(scroll[n]["median_us"] * 1e3) for n in scroll) + "; "
        + " / ".join(human(scroll[n]["max_us"] * 1e3) for n in scroll),
        "< 100 ms", max(r["max_us"] for r in scroll.values()) < 100e3)
save = mon.get("BM_SaveAll/1000000/iterations:3/manual_time")
if save:
    row("保存 of 1M frames as UTF-8 (no disk)", f"{human(ns(save))} ({save['bytes'] / 1e6:.1f} MB)",
        "written a slice at a time: the text never stands in memory whole")

# The long watch of automatic sending
longrun = {}
lpath = os.path.join(out, "longrun.txt")
if os.path.exists(lpath):
    with open(lpath) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and parts[0] != "sample":
                longrun[parts[0]] = float(parts[1])
if "rss_24h_mib" in longrun:
    mib_24h = longrun["rss_24h_mib"]
    row(f"long watch: {longrun['minutes']:.1f} min of automatic sending every 0.1 s, shown window",
        f"{longrun['frames']:.0f} frames ({longrun['frames_per_s']:.2f}/s); resident "
        f"{longrun['rss_start_kib'] / 1024:.1f} -> {longrun['rss_end_kib'] / 1024:.1f} MiB, "
        f"{longrun['rss_bytes_per_frame']:.1f} B a frame (store {longrun['store_bytes_per_frame']:.1f} B)",
        "about 10 frames a second")
    row("  resident growth extrapolated to 24 h (least-squares slope)",
        f"{longrun['rss_slope_mib_per_hour']:.2f} MiB/h -> {mib_24h:.1f} MiB ({mib_24h * 1.048576:.1f} MB) a day",
        "< 100 MB", mib_24h * 1.048576 < 100)

# The temperature chart with a million readings behind it
chart = load("bench_chart")
for key, label in (("BM_ChartRedraw_All/iterations:50/manual_time", "全部"),
                   ("BM_ChartRedraw_Hour/iterations:50/manual_time", "1 小时")):
    if key in chart:
        v = ns(chart[key])
        row(f"temperature chart redraw, 1M readings, span {label} ({chart[key]['plot_width']:.0f} px, "
            f"{chart[key]['drawn_points']:.0f} points drawn)", human(v), "< 30 ms", v < 30e6)
if "BM_TrendLine_All" in chart:
    row("  the line alone: 1M readings to 800 columns", human(ns(chart["BM_TrendLine_All"])), "")
mem = chart.get("BM_PointMemory/iterations:1")
if mem:
    row("temperature chart memory per reading", f"{mem['bytes_per_point']:.0f} B "
        f"(resident growth over 1M: {mem['rss_bytes_per_point']:.1f} B)", "<= 16 B",
        mem["rss_bytes_per_point"] <= 16)

# Whole process
whole = {}
wpath = os.path.join(out, "whole.txt")
if os.path.exists(wpath):
    with open(wpath) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "click":
                whole["click_" + parts[1]] = parts[2] if len(parts) > 2 else ""
            else:
                whole[parts[0]] = parts[1:]


def med(key):
    return statistics.median(float(x) for x in whole[key])


if "start_to_splash_ms" in whole:
    tool = [float(x) for x in whole["start_to_splash_ms"]]
    peer = [float(x) for x in whole["peer_start_ms"]]
    t, b = statistics.median(tool), statistics.median(peer)
    row(f"start to splash on screen (median of {len(tool)})", f"{t:.0f} ms ({min(tool):.0f}-{max(tool):.0f})",
        f"bare Qt window of the same size, same run: {b:.0f} ms ({min(peer):.0f}-{max(peer):.0f}); "
        f"wanted <= {b + 10:.0f} ms (the bare window + 10 ms)", t <= b + 10)
    s2m = [float(whole[k][0]) for k in whole if k.startswith("splash_to_main_ms_")]
    row(f"splash to main window (median of {len(s2m)})", f"{statistics.median(s2m):.0f} ms", "1500 ms by design (15 ticks of 100 ms)",
        1450 <= statistics.median(s2m) <= 1700)
if "idle_rss_kib" in whole:
    row("peak resident memory (VmHWM)", f"{med('peak_hwm_kib') / 1024:.1f} MiB",
        f"the empty window of the splash's size: {med('peer_hwm_kib') / 1024:.1f} MiB")
    row("idle resident memory, main window, port open", f"{med('idle_rss_kib') / 1024:.1f} MiB "
        f"(heap {med('idle_rssanon_kib') / 1024:.1f}, files {med('idle_rssfile_kib') / 1024:.1f})",
        f"the empty window of the splash's size: {med('peer_rss_kib') / 1024:.1f} MiB (heap {med('peer_rssanon_kib') / 1024:.1f}, "
        f"files {med('peer_rssfile_kib') / 1024:.1f})")
if "reads_rss_kib" in whole:
    # Decimal megabytes, as the goal is given.
    mb = lambda key: med(key) * 1024 / 1e6
    tool = mb("reads_rss_kib")
    peer_key = "form" if "form_rss_kib" in whole else "peer"
    peer = mb(peer_key + "_rss_kib")
    empty = f"; the empty window of the splash's size {mb('peer_rss_kib'):.1f} MB" if peer_key == "form" else ""
    row(f"resident memory after the {med('session_reads') + 10:.0f} reads (VmRSS)",
        f"{tool:.1f} MB (heap {mb('reads_rssanon_kib'):.1f}, files {mb('reads_rssfile_kib'):.1f}; "
        f"{tool - peer:+.1f} MB)",
        f"bare Qt window with the same controls and CJK text, same run: {peer:.1f} MB (heap "
        f"{mb(peer_key + '_rssanon_kib'):.1f}, files {mb(peer_key + '_rssfile_kib'):.1f}){empty}; "
        f"wanted <= {peer + 6:.1f} MB (the bare window + 6 MB)", tool <= peer + 6)
def cpu_pct(prefix):
    return med(prefix + "_ns") / 1e9 / (med(prefix + "_wall_ms") / 1000) * 100


if "idle_cpu_ticks" in whole:
    hz = med("idle_cpu_hz")
    pct, closed = cpu_pct("idle_cpu"), cpu_pct("closed_cpu")
    secs = med("idle_cpu_wall_ms") / 1000
    bare = f"bare Qt window with the same controls and CJK text, caret blinking, same run, " \
        f"{med('form_idle_cpu_wall_ms') / 1000:.0f} s: {cpu_pct('form_idle_cpu'):.3f} %; " \
        if "form_idle_cpu_ns" in whole else ""
    row(f"CPU, {secs:.0f} s idle with the port open", f"{pct:.3f} % of one core "
        f"({med('idle_cpu_ticks'):.0f} ticks of 1/{hz:.0f} s)", f"{bare}wanted <= 0.1 %", pct <= 0.1)
    timer = f"; bare Qt window with an empty 50 ms timer: {cpu_pct('peer_timer_cpu'):.3f} %" \
        if "peer_timer_cpu_ns" in whole else ""
    row(f"  the same {med('closed_cpu_wall_ms') / 1000:.0f} s with the port closed", f"{closed:.3f} %",
        f"the open port's share: {pct - closed:+.3f} %{timer}")


# A frame is two lines of the monitor.
line_bytes = bpf[100000]["store_bytes_per_frame"] / 2 if bpf.get(100000) else 600
read_budget = 4 * line_bytes * 1.25 + 512  # the four monitor lines of a read, and a little slack
if "session_rss_growth_kib" in whole:
    reads = med("session_reads")
    per_read = med("session_rss_growth_kib") * 1024 / reads
    row(f"resident growth over {reads:.0f} reads after 10 (real window)", f"{med('session_rss_growth_kib'):.0f} KiB, "
        f"{per_read:.0f} B a read ({med('session_requests_seen'):.0f} requests reached the simulator)",
        f"the 4 monitor lines of a read: <= {read_budget:.0f} B a read",
        med("session_requests_seen") == reads and per_read <= read_budget)
if "click_rss_growth_per_read_bytes" in whole:
    per_read = float(whole["click_rss_growth_per_read_bytes"])
    row(f"  the same in-process, over {whole['click_rss_growth_reads']} reads after 10", f"{per_read:.0f} B a read",
        f"<= {read_budget:.0f} B a read", per_read <= read_budget)
if "click_click_to_value_mean" in whole:
    floor = float(whole["click_floor"])
    mean = float(whole["click_click_to_value_mean"])
    row(f"click on 读取 to value, {whole['click_reads']} reads at {whole['click_baud']} bit/s",
        f"mean {mean:.1f} / median {float(whole['click_click_to_value_median']):.1f} / "
        f"p90 {float(whole['click_click_to_value_p90']):.1f} / max {float(whole['click_click_to_value_max']):.1f} ms",
        f"floor {floor:.1f} ms (request and reply on the line); p90 within 10 ms of it",
        float(whole["click_click_to_value_p90"]) <= floor + 10 and whole["click_failed"] == "0")

if whole.get("cli_read_us"):
    runs = [float(x) / 1000 for x in whole["cli_read_us"]]
    # Three block reads: 8-byte requests, replies of 17, 17 and 7 bytes, ten bits a byte.
    floor = (3 * 8 + 17 + 17 + 7) * 10 / 9600 * 1000
    # Modbus keeps 3.5 characters of silence before every frame but the first: the module's
    # before each reply, ours before the second and third request.
    silences = 5 * 3.5 * 10 / 9600 * 1000
    median = statistics.median(runs)
    peer = ""
    ok = whole.get("cli_read_keys") == ["12"]
    if whole.get("mbpoll_read_us"):
        mb = statistics.median(float(x) / 1000 for x in whole["mbpoll_read_us"])
        peer = f"; mbpoll, the same three blocks in three runs: median {mb:.1f} ms, ratio {median / mb:.2f} (wanted <= 0.63)"
        ok = ok and median <= 0.63 * mb
    row(f"vn47p-cli read --json, all 12 settings at 9600 bit/s (whole process, {len(runs)} runs; "
        f"{whole.get('cli_read_requests', ['?'])[0]} requests a run)",
        f"median {median:.1f} / min {min(runs):.1f} / max {max(runs):.1f} ms",
        f"line floor {floor + silences:.1f} ms, three exchanges with the silences between frames{peer}", ok)
if whole.get("cli_temp_us"):
    runs = [float(x) / 1000 for x in whole["cli_temp_us"]]
    floor = (8 + 7) * 10 / 9600 * 1000
    median = statistics.median(runs)
    peer, ok = "", True
    if whole.get("mbpoll_one_us"):
        mb = statistics.median(float(x) / 1000 for x in whole["mbpoll_one_us"])
        peer = f"; mbpoll -1 of one register: median {mb:.1f} ms, ratio {median / mb:.2f} (wanted <= 0.7)"
        ok = median <= 0.7 * mb
    row(f"vn47p-cli read temperature at 9600 bit/s (whole process, {len(runs)} runs)",
        f"median {median:.1f} / min {min(runs):.1f} / max {max(runs):.1f} ms",
        f"line floor {floor:.1f} ms, one register asked and answered{peer}", ok)
if "read_all_line_median" in whole:
    line = float(whole["read_all_line_median"][0])
    row(f"全部读取, quiet line (turnaround 1 ms), {whole['read_all_runs'][0]} clicks, "
        f"{whole['read_all_exchanges'][0]} exchanges each",
        f"first request to last reply median {line:.1f} / p90 {float(whole['read_all_line_p90'][0]):.1f} ms; "
        f"click to done median {float(whole['read_all_click_to_done_median'][0]):.1f} ms",
        f"floor {float(whole['read_all_floor'][0]):.1f} ms (three blocks and the silences); wanted <= 90 ms",
        line <= 90 and whole["read_all_failed"] == ["0"])

if whole.get("scan_bus_us"):
    s = float(whole["scan_bus_us"][0]) / 1e6
    row("vn47p-cli scan --bus, 247 addresses at 9600 bit/s, one module",
        f"{s:.1f} s, {whole.get('scan_bus_found', ['?'])[0]} found", "< 20 s", s < 20)

w = [max(len(r[i]) for r in rows + [("figure", "value", "limit or peer", "")]) for i in range(4)]
fmt = f"| {{:<{w[0]}}} | {{:<{w[1]}}} | {{:<{w[2]}}} | {{:<{w[3]}}} |"
print(fmt.format("figure", "value", "limit or peer", ""))
print("|" + "|".join("-" * (x + 2) for x in w) + "|")
for r in rows:
    print(fmt.format(*r))
if failures:
    print("\nfailed: " + "; ".join(failures))
sys.exit(1 if failures else 0)
