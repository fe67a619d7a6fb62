// From a click on "读取" of "实时温度" to the value in TC, over a real port: a real frmMain on
// the real serial layer (QtSerialLib) and real timers (RealTimeSource), against whatever answers
// on COM<port> (bench/run starts vn47p-sim there). Only the settings store, the URL opener and
// the message boxes are stand-ins, so the user's remembered settings stay untouched.
//
// Usage: bench_click [--port N] [--baud RATE] [--reads N] [--read-all N]
// Prints one "key value" line per figure, milliseconds unless the key says otherwise. With
// --read-all, 全部读取 is clicked N times after the reads: from its first request written to its
// last reply's last byte (read_all_line_*), and from the click to the button enabled again.
#include "LiveWindow.h"
#include "ProcStatus.h"
#include "serial/cComm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

using namespace vn47p;
using bench::Idle;

struct Stats {
    double mean = 0, min = 0, max = 0, median = 0, p90 = 0;
};
Stats Summarise(std::vector<double> v) {
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    s.min = v.front();
    s.max = v.back();
    s.median = v[v.size() / 2];
    s.p90 = v[v.size() * 9 / 10];
    return s;
}
void Print(const char *key, const Stats &s) {
    std::printf("%s_mean %.1f\n%s_min %.1f\n%s_median %.1f\n%s_p90 %.1f\n%s_max %.1f\n", key, s.mean, key, s.min,
                key, s.median, key, s.p90, key, s.max);
}

// Runs the event loop until done() or the time-out; false on time-out.
template <typename F>
bool WaitFor(F done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

using vn47p::bench::RssKiB;

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    int port = 1, baud = 9600, reads = 50, readAll = 0;
    bench::PairArgs(argc, argv).Int("--port", port).Int("--baud", baud).Int("--reads", reads).Int("--read-all", readAll);

    bench::LiveWindow live("bench_click");
    if (!live.Start(baud))
        return 2;
    auto *read = live.Find<QPushButton>("Command8");
    auto *tc = live.Find<QLineEdit>("TC");
    if (!read || !tc) {
        live.SayLacking();
        return 2;
    }
    if (!live.OpenPort(port))
        return 2;

    QElapsedTimer clock;
    clock.start();
    qint64 clickAt = 0, shownAt = -1;
    QObject::connect(tc, &QLineEdit::textChanged, [&](const QString &t) {
        if (!t.trimmed().isEmpty() && shownAt < 0)
            shownAt = clock.nsecsElapsed();
    });

    std::vector<double> total;
    int failed = 0;
    // The first reads bring in glyphs, caches and buffers once; growth after them is the session's.
    constexpr int kWarmReads = 10;
    long rssWarm = RssKiB();
    for (int i = 0; i < reads; ++i) {
        if (i == kWarmReads)
            rssWarm = RssKiB();
        // Clicks land at every phase of the 50 ms poll, as an operator's would.
        Idle(200 + (i * 50) / std::max(reads, 1));
        shownAt = -1;
        clickAt = clock.nsecsElapsed();
        QTest::mouseClick(read, Qt::LeftButton);
        if (!WaitFor([&] { return shownAt >= 0; }, 3000)) {
            ++failed;
            continue;
        }
        total.push_back((shownAt - clickAt) / 1e6);
    }

    // The floor: the request and the reply on the line. The window takes a reply when the serial
    // layer tells of its last byte; what is left above the floor is the module's own pause and
    // the path from the click through the window and back.
    const double bitsPerByte = 10.0;  // start, 8 data, 1 stop
    const double frameMs = (8 + 7) * bitsPerByte * 1000.0 / baud;
    const double floorMs = frameMs;
    std::printf("reads %d\nfailed %d\nbaud %d\nframe_time %.1f\nfloor %.1f\n", reads, failed, baud, frameMs, floorMs);
    Print("click_to_value", Summarise(total));
    std::printf("value %s\n", qPrintable(tc->text()));
    if (reads > kWarmReads)
        std::printf("rss_growth_per_read_bytes %.0f\nrss_growth_reads %d\n",
                    (RssKiB() - rssWarm) * 1024.0 / (reads - kWarmReads), reads - kWarmReads);

    if (readAll > 0) {
        auto *all = live.Find<QPushButton>("cmdReadAll");
        if (!all) {
            live.SayLacking();
            return 2;
        }
        qint64 firstSent = -1, lastByte = -1;
        int sent = 0;
        QObject::connect(live.w->oComm, &cComm::OnSend, [&](const ByteFrame &) {
            if (firstSent < 0)
                firstSent = clock.nsecsElapsed();
            ++sent;
        });
        QObject::connect(live.w->oComm, &cComm::BytesArrived, [&] { lastByte = clock.nsecsElapsed(); });
        std::vector<double> line, done;
        int allFailed = 0;
        for (int i = 0; i < readAll; ++i) {
            Idle(300 + (i * 50) / readAll);
            firstSent = lastByte = -1;
            sent = 0;
            const qint64 at = clock.nsecsElapsed();
            QTest::mouseClick(all, Qt::LeftButton);
            if (!WaitFor([&] { return all->isEnabled(); }, 10000) || firstSent < 0 || lastByte < firstSent) {
                ++allFailed;
                continue;
            }
            done.push_back((clock.nsecsElapsed() - at) / 1e6);
            line.push_back((lastByte - firstSent) / 1e6);
        }
        // Three block reads: requests of 8 bytes, replies of 17, 17 and 7, and the silences.
        const double allFloor = ((3 * 8 + 17 + 17 + 7) + 5 * 3.5) * bitsPerByte * 1000.0 / baud;
        std::printf("read_all_runs %d\nread_all_failed %d\nread_all_exchanges %d\nread_all_floor %.1f\n", readAll,
                    allFailed, sent, allFloor);
        Print("read_all_line", Summarise(line));
        Print("read_all_click_to_done", Summarise(done));
        failed += allFailed;
    }
    live.w->close();
    return failed ? 1 : 0;
}
