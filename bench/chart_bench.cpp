// The temperature chart with a long session behind it: a million readings (a day at the module's
// fastest automatic sending), given to a real TemperatureChart the way the main window gives
// them. Three figures: one redraw of the window (the line for the plot's width, the figures
// beside it, the plot's own drawing) at the spans 全部 and 1 小时; the line alone; and what a
// reading costs in memory, as the type's size and as resident growth over the million.
#include "platform/Platform.h"
#include "ui/TemperatureChart.h"
#include "ui/TrendData.h"
#include "ui/frmMain.h"
#include "Fakes.h"
#include "ProcStatus.h"
#include "WidgetBenchMain.h"

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace vn47p;
using bench::NoBoxes;
using bench::NoPorts;
using bench::NoSettings;

constexpr int kPoints = 1000000;
constexpr qint64 kStart = 1798718400000;  // 2026-12-31 12:00 UTC
constexpr qint64 kStepMs = 100;           // the module's fastest automatic sending

// A temperature drifting over the day with a little noise, and now and then the error mark.
int TenthsAt(int i) {
    if (i % 5000 == 4999)
        return trend::ErrorMark;
    return static_cast<int>(250 + 80 * std::sin(i / 40000.0)) + (i * 7919) % 5 - 2;
}

struct Session {
    NoPorts serial;
    RealTimeSource time;
    NoSettings settings;
    NoBoxes boxes;
    std::unique_ptr<frmMain> window;
    TemperatureChart *chart = nullptr;
    long rssGrowthKiB = 0;
    Platform platform() { return Platform{&serial, &time, &settings, nullptr, &boxes, nullptr}; }
};

Session &TheSession() {
    static Session *s = [] {
        auto *n = new Session;
        n->window = std::make_unique<frmMain>(n->platform());
        n->window->cmdChart_Click();
        n->chart = n->window->findChild<TemperatureChart *>();
        if (!n->chart) {
            std::fprintf(stderr, "bench_chart: the chart did not open\n");
            std::exit(1);
        }
        n->chart->resize(860, 480);
        n->chart->SetClock([] { return kStart + kPoints * kStepMs; });
        QApplication::processEvents();
        const long before = bench::RssKiB();
        for (int i = 0; i < kPoints; ++i) {
            const int tenths = TenthsAt(i);
            emit n->window->TemperatureDecoded(kStart + i * kStepMs, tenths, tenths == trend::ErrorMark, true, 1, true);
        }
        n->rssGrowthKiB = bench::RssKiB() - before;
        return n;
    }();
    return *s;
}

void Redraw(benchmark::State &state, trend::Span span) {
    Session &s = TheSession();
    s.chart->findChild<QComboBox *>(QStringLiteral("cboSpan"))->setCurrentIndex(static_cast<int>(span));
    QApplication::processEvents();
    for (int i = 0; i < 5; ++i)
        s.chart->Redraw();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.chart->Redraw();
        QApplication::processEvents();  // the plot's paint event puts its picture on the window
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["points"] = static_cast<double>(s.chart->Data().Readings());
    state.counters["drawn_points"] = s.chart->DrawnPoints();
    state.counters["plot_width"] = s.chart->Plot()->axisRect()->width();
}

void BM_ChartRedraw_All(benchmark::State &state) { Redraw(state, trend::Span::All); }
void BM_ChartRedraw_Hour(benchmark::State &state) { Redraw(state, trend::Span::Hour); }
BENCHMARK(BM_ChartRedraw_All)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ChartRedraw_Hour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_TrendLine_All(benchmark::State &state) {
    const trend::Trend &data = TheSession().chart->Data();
    const auto [from, to] = data.View(trend::Span::All, kStart + kPoints * kStepMs);
    std::size_t n = 0;
    for (auto _ : state) {
        const auto line = data.Line(from, to, 800);
        n = line.size();
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["line_points"] = static_cast<double>(n);
}
BENCHMARK(BM_TrendLine_All)->Unit(benchmark::kMillisecond);

void BM_PointMemory(benchmark::State &state) {
    Session &s = TheSession();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.rssGrowthKiB);
    state.counters["bytes_per_point"] = sizeof(trend::Point);
    state.counters["rss_bytes_per_point"] = static_cast<double>(s.rssGrowthKiB) * 1024.0 / kPoints;
}
BENCHMARK(BM_PointMemory)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    return vn47p::bench::RunWidgetBenchmarks(argc, argv, [] { TheSession().window.reset(); });
}
