// A long watch of automatic sending: a real frmMain on the real serial layer and real timers,
// shown, against whatever answers on COM<port> (bench/run starts vn47p-sim there). It sets the
// module's interval with 设置 of 自动发送时间间隔, turns automatic sending on with 打开 of
// 自动发送功能, and then only watches, as an operator leaving it overnight would, reading its
// own resident memory at a fixed pace.
//
// Usage: bench_longrun [--port N] [--baud RATE] [--interval TENTHS] [--minutes M] [--warmup-s S]
//                      [--sample-s S]
// Prints "sample SECONDS RSS_KIB LINES ENTRIES STORE_BYTES" as it goes (flushed, so a run cut
// short still tells), then one "key value" line per figure.
#include "LiveWindow.h"
#include "ProcStatus.h"
#include "ui/MonitorView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace vn47p;
using bench::Idle;

struct Sample {
    double s;
    long rssKiB;
    qint64 lines, entries;
    std::size_t store;
};

// Least squares slope of y over x.
double Slope(const std::vector<double> &x, const std::vector<double> &y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    int port = 1, baud = 9600, interval = 1, warmupS = 60, sampleS = 30;
    double minutes = 10;
    bench::PairArgs(argc, argv)
        .Int("--port", port)
        .Int("--baud", baud)
        .Int("--interval", interval)
        .Real("--minutes", minutes)
        .Int("--warmup-s", warmupS)
        .Int("--sample-s", sampleS);

    bench::LiveWindow live("bench_longrun");
    if (!live.Start(baud))
        return 2;
    auto *intervalBox = live.Find<QLineEdit>("SNEDTIME");
    auto *setInterval = live.Find<QPushButton>("Command27");
    auto *autoOn = live.Find<QPushButton>("Command19");
    auto *autoOff = live.Find<QPushButton>("Command22");
    auto *pane = live.Find<MonitorView>("txtMonitor");
    if (!intervalBox || !setInterval || !autoOn || !autoOff || !pane) {
        live.SayLacking();
        return 2;
    }
    if (!live.OpenPort(port))
        return 2;
    intervalBox->setText(QString::number(interval));
    QTest::mouseClick(setInterval, Qt::LeftButton);
    Idle(1500);
    QTest::mouseClick(autoOn, Qt::LeftButton);
    Idle(1500);

    // The first minute brings in glyphs, caches and the allocator's first arenas once.
    Idle(warmupS * 1000);
    QElapsedTimer clock;
    clock.start();
    std::vector<Sample> samples;
    auto take = [&] {
        const MonitorLog &log = pane->log();
        samples.push_back({clock.elapsed() / 1000.0, bench::RssKiB(), log.LineCount(), log.EntryCount(), log.MemoryBytes()});
        const Sample &s = samples.back();
        std::printf("sample %.1f %ld %lld %lld %zu\n", s.s, s.rssKiB, static_cast<long long>(s.lines),
                    static_cast<long long>(s.entries), s.store);
        std::fflush(stdout);
    };
    take();
    const qint64 endMs = static_cast<qint64>(minutes * 60000);
    while (clock.elapsed() < endMs) {
        Idle(static_cast<int>(std::min<qint64>(sampleS * 1000, endMs - clock.elapsed())));
        take();
    }
    QTest::mouseClick(autoOff, Qt::LeftButton);
    Idle(500);

    const Sample &a = samples.front();
    const Sample &b = samples.back();
    std::vector<double> xs, ys;
    for (const Sample &s : samples) {
        xs.push_back(s.s);
        ys.push_back(s.rssKiB * 1024.0);
    }
    const double slopeBps = Slope(xs, ys);  // bytes a second, over every sample
    const double frames = static_cast<double>(b.entries - a.entries);
    const double seconds = b.s - a.s;
    std::printf("minutes %.1f\ninterval_tenths %d\nframes %.0f\nframes_per_s %.2f\n", seconds / 60, interval, frames,
                frames / seconds);
    std::printf("rss_start_kib %ld\nrss_end_kib %ld\nrss_growth_kib %ld\n", a.rssKiB, b.rssKiB, b.rssKiB - a.rssKiB);
    std::printf("rss_bytes_per_frame %.1f\n", frames > 0 ? (b.rssKiB - a.rssKiB) * 1024.0 / frames : 0.0);
    std::printf("store_bytes_per_frame %.1f\n", frames > 0 ? (double(b.store) - double(a.store)) / frames : 0.0);
    std::printf("rss_slope_mib_per_hour %.3f\n", slopeBps * 3600 / 1048576);
    std::printf("rss_24h_mib %.1f\n", slopeBps * 86400 / 1048576);
    live.w->close();
    return frames > 0 ? 0 : 1;
}
