// The port object's 50 ms poll, as the timer runs it: with nothing to read, and with a full
// 1024-byte chunk waiting. The serial library and the clock are minimal stand-ins, so what is
// timed is cComm's own work (plus the tick's signal dispatch), not the kernel's.
#include "serial/cComm.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocs{0};

} // namespace

// Counts every allocation, so the figures can show whether a poll allocates.
void *operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vn47p;

class StubLib : public ISerialLib {
public:
    int chunk = 0;  // bytes each read hands over
    int sio_open(int) override { return 0; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return 0; }
    int sio_flowctrl(int, int) override { return 0; }
    int sio_DTR(int, int) override { return 0; }
    int sio_RTS(int, int) override { return 0; }
    long sio_getbaud(int) override { return 9600; }
    // Hands over the count only: the bytes already in the buffer stand for the new ones, so the
    // stand-in's own copying stays out of the figure.
    int sio_read(int, char *, int len) override { return chunk < len ? chunk : len; }
    int sio_write(int, const char *, int len) override { return len; }
    int sio_SetWriteTimeouts(int, unsigned long) override { return 0; }
    int sio_GetWriteTimeouts(int, unsigned long &t) override {
        t = 100;
        return 0;
    }
};

class StubTimer : public ITimer {
public:
    void start() override { m_active = true; }
    void stop() override { m_active = false; }
    void setInterval(int ms) override { m_interval = ms; }
    int interval() const override { return m_interval; }
    bool isActive() const override { return m_active; }
    void fire() { emit tick(); }

private:
    int m_interval = 0;
    bool m_active = false;
};

// The clock stands still, so a gathered burst never reaches its idle gap during the run.
class StillTime : public ITimeSource {
public:
    std::unique_ptr<ITimer> createTimer(QObject *) override { return std::make_unique<StubTimer>(); }
    std::uint32_t tickCount() override { return 1000; }
    void processEvents() override {}
};

struct Rig {
    StubLib lib;
    StillTime time;
    StubTimer timer;
    cComm comm{lib, time};
    Rig() {
        comm.InitObject(&timer);
        if (comm.OpenComm(1, 9600, 0, 0) != 0)
            std::abort();
    }
};

void BM_Poll_NothingToRead(benchmark::State &state) {
    Rig rig;
    rig.lib.chunk = 0;
    rig.timer.fire();
    const long before = g_allocs.load();
    for (auto _ : state)
        rig.timer.fire();
    state.counters["allocs_per_poll"] =
        benchmark::Counter(static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Poll_NothingToRead);

// Sixteen polls of 1024 bytes fit the 20480-byte gathering buffer; GetData empties it between
// batches, outside the timed part.
void BM_Poll_1024Bytes(benchmark::State &state) {
    constexpr int kBatch = 16;
    Rig rig;
    rig.lib.chunk = cComm::ReadBufSize;
    long allocs = 0;
    for (auto _ : state) {
        const long before = g_allocs.load();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            rig.timer.fire();
        const auto t1 = std::chrono::steady_clock::now();
        allocs += g_allocs.load() - before;
        if (rig.comm.DataLen() != kBatch * cComm::ReadBufSize)
            state.SkipWithError("the poll did not gather 1024 bytes");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() / kBatch);
        benchmark::DoNotOptimize(rig.comm.GetData());
    }
    state.SetBytesProcessed(state.iterations() * cComm::ReadBufSize);
    state.counters["allocs_per_poll"] =
        benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(state.iterations() * kBatch));
}
BENCHMARK(BM_Poll_1024Bytes)->UseManualTime()->Iterations(200000);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    return vn47p::bench::RunBenchmarks(argc, argv);
}
