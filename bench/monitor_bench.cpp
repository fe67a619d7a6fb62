// The monitor pane over a long session: what a frame costs in memory, what appending one costs,
// and what copying many lines and scrolling to any point cost, with the pane holding 1 k to
// 1 M frames. Every frame goes in through frmMain::AddMonitorText, as the window logs it: "发送: "
// and a request, "接收: " and a reply, by turns.
//
// The figures that bench/table.py holds against limits: at most 64 bytes a frame at 1 M frames,
// an append under 20 µs whatever the pane holds (and within a factor of two from 1 k to 1 M),
// copying 100,000 lines and scrolling to any point each under 100 ms.
#include "platform/Platform.h"
#include "ui/MonitorView.h"
#include "ui/frmMain.h"
#include "Fakes.h"
#include "ProcStatus.h"
#include "WidgetBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QIODevice>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vn47p;
using bench::NoBoxes;
using bench::NoPorts;
using bench::NoSettings;
using bench::NoUrl;

// Takes what a save writes and keeps only its length, so a save is timed without a disk.
class CountingDevice : public QIODevice {
public:
    qint64 written = 0;
    CountingDevice() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 n) override {
        written += n;
        return n;
    }
};

struct Host {
    NoPorts serial;
    RealTimeSource time;
    NoSettings settings;
    NoUrl url;
    NoBoxes boxes;
    Platform platform() { return Platform{&serial, &time, &settings, &url, &boxes}; }
};

Host &TheHost() {
    static Host h;
    return h;
}

const QString kRequest = QStringLiteral("发送: \r\n01 03 00 00 00 01 84 0A");
const QString kReply = QStringLiteral("接收: \r\n01 03 02 00 FD 79 C5");

struct Pane {
    std::unique_ptr<frmMain> window;
    MonitorView *monitor = nullptr;
};

Pane NewPane() {
    Pane p;
    p.window = std::make_unique<frmMain>(TheHost().platform());
    p.monitor = p.window->findChild<MonitorView *>(QStringLiteral("txtMonitor"));
    if (!p.monitor) {
        std::fprintf(stderr, "bench_monitor: no txtMonitor in frmMain\n");
        std::exit(1);
    }
    p.window->show();
    QApplication::processEvents();
    return p;
}

// The frames a session of reads leaves, with the event loop's turns it would have had.
void Fill(Pane &p, int frames) {
    for (int i = 0; i < frames; ++i) {
        p.window->AddMonitorText(i % 2 == 0 ? kRequest : kReply);
        if (i % 1000 == 999)
            QApplication::processEvents();
    }
    QApplication::processEvents();
}

// One window per pane size, filled once: building a million-frame pane takes a while.
std::map<int, Pane> g_panes;  // main() empties it before the application object goes

Pane &PaneOf(int frames) {
    Pane &p = g_panes[frames];
    if (!p.window) {
        p = NewPane();
        Fill(p, frames);
    }
    return p;
}

void Percentiles(benchmark::State &state, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return;
    state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p99_us"] = samples[samples.size() * 99 / 100] * 1e6;
    state.counters["max_us"] = samples.back() * 1e6;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

using vn47p::bench::RssKiB;

// Memory a frame: the store's own count, and the resident growth of the whole process while a
// fresh window logs that many frames. Runs first, before the other panes take memory.
void BM_BytesPerFrame(benchmark::State &state) {
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Pane p = NewPane();
        const std::size_t storeBefore = p.monitor->log().MemoryBytes();
        const long before = RssKiB();
        const auto t0 = Clock::now();
        Fill(p, frames);
        const auto t1 = Clock::now();
        const long after = RssKiB();
        state.SetIterationTime(Seconds(t0, t1));
        state.counters["store_bytes_per_frame"] =
            (static_cast<double>(p.monitor->log().MemoryBytes()) - static_cast<double>(storeBefore)) / frames;
        state.counters["rss_bytes_per_frame"] = (after - before) * 1024.0 / frames;
        state.counters["lines"] = static_cast<double>(p.monitor->lineCount());
    }
}
BENCHMARK(BM_BytesPerFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One frame appended through AddMonitorText; with the repaint, also the event loop's turn in
// which the pane paints (what the operator waits for).
void AppendOneFrame(benchmark::State &state, bool repaint) {
    const int frames = static_cast<int>(state.range(0));
    Pane &p = PaneOf(frames);
    for (int i = 0; i < 50; ++i)  // fonts, caches and the first paint before the first sample
        p.window->AddMonitorText(kReply);
    QApplication::processEvents();
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    int i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        p.window->AddMonitorText(i++ % 2 == 0 ? kRequest : kReply);
        if (repaint)
            QApplication::processEvents();
        const double s = Seconds(t0, Clock::now());
        state.SetIterationTime(s);
        samples.push_back(s);
    }
    if (!p.monitor->atBottom())
        state.SkipWithError("the pane did not follow the newest line");
    Percentiles(state, samples);
    state.counters["frames"] = frames;
}
void BM_AddMonitorText(benchmark::State &state) { AppendOneFrame(state, false); }
void BM_AddMonitorText_Repaint(benchmark::State &state) { AppendOneFrame(state, true); }
BENCHMARK(BM_AddMonitorText)->Arg(1000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_AddMonitorText_Repaint)->Arg(1000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(500);

// 100,000 lines chosen anywhere in the pane and copied, as Ctrl+C copies them: the selection,
// the text and the clipboard.
void BM_Copy100kLines(benchmark::State &state) {
    const int frames = static_cast<int>(state.range(0));
    Pane &p = PaneOf(frames);
    constexpr qint64 kLines = 100000;
    std::mt19937_64 rng(7);
    std::vector<double> samples;
    qint64 chars = 0;
    for (auto _ : state) {
        const qint64 room = std::max<qint64>(1, p.monitor->lineCount() - kLines);
        const qint64 first = static_cast<qint64>(rng() % static_cast<std::uint64_t>(room));
        const auto t0 = Clock::now();
        p.monitor->setSelection(first, first + kLines - 1);
        p.monitor->copy();
        const double s = Seconds(t0, Clock::now());
        state.SetIterationTime(s);
        samples.push_back(s);
        chars = QApplication::clipboard()->text().size();
    }
    Percentiles(state, samples);
    state.counters["chars"] = static_cast<double>(chars);
    p.monitor->clearSelection();
}
BENCHMARK(BM_Copy100kLines)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The scroll bar set to a line anywhere and the pane painted there at once.
void BM_ScrollToAnyPoint(benchmark::State &state) {
    const int frames = static_cast<int>(state.range(0));
    Pane &p = PaneOf(frames);
    std::mt19937_64 rng(11);
    std::vector<double> samples;
    for (auto _ : state) {
        const qint64 line = static_cast<qint64>(rng() % static_cast<std::uint64_t>(p.monitor->lineCount()));
        const auto t0 = Clock::now();
        p.monitor->scrollToLine(line);
        p.monitor->viewport()->repaint();
        const double s = Seconds(t0, Clock::now());
        state.SetIterationTime(s);
        samples.push_back(s);
    }
    Percentiles(state, samples);
    p.monitor->scrollToBottom();
    QApplication::processEvents();
}
BENCHMARK(BM_ScrollToAnyPoint)->Arg(1000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(200);

// 保存 of the whole pane, the text as UTF-8 without a disk under it.
void BM_SaveAll(benchmark::State &state) {
    Pane &p = PaneOf(static_cast<int>(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        CountingDevice out;
        const auto t0 = Clock::now();
        if (!p.monitor->log().WriteUtf8(out))
            state.SkipWithError("the save was refused");
        state.SetIterationTime(Seconds(t0, Clock::now()));
        bytes = out.written;
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveAll)->Arg(1000000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return vn47p::bench::RunWidgetBenchmarks(argc, argv, [] { g_panes.clear(); });
}
