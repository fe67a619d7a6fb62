// The monitor pane: the cost of appending one line through frmMain::AddMonitorText when the pane
// already holds 1,000, 100,000 or 1,000,000 lines. A long session must not make each new frame
// dearer to log, so the three should stay within a factor of two of each other.
//
// Two figures per size: the append alone, and the append followed by the event loop's turn in
// which the pane lays out and repaints (what the operator waits for). After each timed append
// the line is taken out again, untimed, so every sample sees the pane at its nominal size.
#include "platform/Platform.h"
#include "ui/frmMain.h"
#include "BenchMain.h"
#include "ProcStatus.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace vn47p;

class NoPorts : public ISerialLib {
public:
    int sio_open(int) override { return SIO_BADPORT; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return SIO_BADPORT; }
    int sio_flowctrl(int, int) override { return SIO_BADPORT; }
    int sio_DTR(int, int) override { return SIO_BADPORT; }
    int sio_RTS(int, int) override { return SIO_BADPORT; }
    long sio_getbaud(int) override { return 0; }
    int sio_read(int, char *, int) override { return 0; }
    int sio_write(int, const char *, int) override { return SIO_BADPORT; }
    int sio_SetWriteTimeouts(int, unsigned long) override { return 0; }
    int sio_GetWriteTimeouts(int, unsigned long &t) override {
        t = 0;
        return 0;
    }
};
class NoSettings : public ISettingsStore {
public:
    QString read(const QString &, const QString &, const QString &d) override { return d; }
    void write(const QString &, const QString &, const QString &) override {}
};
class NoUrl : public IUrlOpener {
public:
    void open(const QString &, const QString &, int) override {}
};
class NoBoxes : public IMessageBoxes {
public:
    void show(QWidget *, const QString &, const QString &, MsgIcon) override {}
};

struct Host {
    NoPorts serial;
    RealTimeSource time;
    NoSettings settings;
    NoUrl url;
    NoBoxes boxes;
    Platform platform() { return Platform{&serial, &time, &settings, &url, &boxes}; }
};

const QString kSent = QStringLiteral("发送: ");
const QString kFrame = QStringLiteral("01 03 00 00 00 01 84 0A");

// One window per pane size, filled once: building a million-line pane takes seconds.
struct Pane {
    std::unique_ptr<frmMain> window;
    QPlainTextEdit *monitor = nullptr;
};

Host &TheHost() {
    static Host h;
    return h;
}

// Windows must go before the application object does, so main() empties this.
std::map<int, Pane> g_panes;

Pane &PaneOf(int lines) {
    Pane &p = g_panes[lines];
    if (p.window)
        return p;
    p.window = std::make_unique<frmMain>(TheHost().platform());
    p.monitor = p.window->findChild<QPlainTextEdit *>(QStringLiteral("txtMonitor"));
    if (!p.monitor) {
        std::fprintf(stderr, "bench_monitor: no txtMonitor in frmMain\n");
        std::exit(1);
    }
    // The lines a session of reads leaves: "发送: " and a frame, by turns.
    QString text;
    text.reserve(lines * 24);
    for (int i = 0; i < lines; ++i) {
        text += (i % 2 == 0) ? kSent : kFrame;
        text += QLatin1Char('\n');
    }
    p.monitor->setPlainText(text);
    p.window->show();
    QApplication::processEvents();
    return p;
}

// Appends one line and returns the seconds it took; then takes the line out again, untimed.
double AppendAndTakeBack(Pane &p, bool repaint) {
    QTextDocument *doc = p.monitor->document();
    const int endBefore = doc->characterCount() - 1;
    const auto t0 = std::chrono::steady_clock::now();
    p.window->AddMonitorText(kFrame);
    if (repaint)
        QApplication::processEvents();
    const auto t1 = std::chrono::steady_clock::now();

    QTextCursor c(doc);
    c.setPosition(endBefore);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    if (repaint)
        QApplication::processEvents();
    return std::chrono::duration<double>(t1 - t0).count();
}

void AppendOneLine(benchmark::State &state, bool repaint) {
    const int lines = static_cast<int>(state.range(0));
    Pane &p = PaneOf(lines);
    QTextDocument *doc = p.monitor->document();
    const int blocksBefore = doc->blockCount();
    for (int i = 0; i < 50; ++i)  // warm caches, fonts and the layout before the first sample
        AppendAndTakeBack(p, repaint);
    std::vector<double> samples;
    for (auto _ : state) {
        const double s = AppendAndTakeBack(p, repaint);
        state.SetIterationTime(s);
        samples.push_back(s);
    }
    if (doc->blockCount() != blocksBefore)
        state.SkipWithError("the pane did not return to its size");
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
        state.counters["p90_us"] = samples[samples.size() * 9 / 10] * 1e6;
    }
    state.counters["lines"] = lines;
}

void BM_AddMonitorText(benchmark::State &state) { AppendOneLine(state, false); }
void BM_AddMonitorText_Repaint(benchmark::State &state) { AppendOneLine(state, true); }

BENCHMARK(BM_AddMonitorText)->Arg(1000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_AddMonitorText_Repaint)->Arg(1000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(500);

using vn47p::bench::RssKiB;

// What a session costs in memory: the resident growth per appended line, and how many undo
// steps the pane keeps for lines the operator never typed.
void BM_SessionGrowth(benchmark::State &state) {
    constexpr int kLines = 100000;
    Host &h = TheHost();
    for (auto _ : state) {
        frmMain w(h.platform());
        auto *monitor = w.findChild<QPlainTextEdit *>(QStringLiteral("txtMonitor"));
        w.show();
        QApplication::processEvents();
        const long before = RssKiB();
        for (int i = 0; i < kLines; ++i) {
            w.AddMonitorText((i % 2 == 0) ? kSent : kFrame);
            if (i % 1000 == 0)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        const long after = RssKiB();
        state.counters["rss_bytes_per_line"] = (after - before) * 1024.0 / kLines;
        state.counters["undo_steps_per_line"] =
            static_cast<double>(monitor->document()->availableUndoSteps()) / kLines;
    }
}
BENCHMARK(BM_SessionGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = vn47p::bench::RunBenchmarks(argc, argv);
    g_panes.clear();
    return status;
}
