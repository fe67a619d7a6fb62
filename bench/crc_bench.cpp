// CRC-16/MODBUS: our routine against libmodbus's, over the same bytes, in one run.
//
// libmodbus keeps its CRC routine private; the only way into it is to let it build a frame.
// modbus_send_raw_request() on an RTU context copies the request, appends libmodbus's CRC and
// hands the frame to write(). This program defines write() itself, so that for the one
// descriptor the RTU context holds, the frame is taken without a system call (and its CRC
// checked against ours); every other descriptor goes straight to the kernel. What the libmodbus
// figures contain is therefore libmodbus's request framing (a two-byte header and a memcpy of
// the request), its CRC, and one call of an empty write(). The same path with the real write()
// to /dev/null, and that write() alone, are timed too, so the I/O-only cost can be seen.
#include "codec/Codec.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

int g_sinkFd = -1;
bool g_intercept = true;
std::uint16_t g_lastWireCrc = 0;  // as libmodbus put it on the wire, low byte first

} // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t n) {
    if (fd == g_sinkFd && g_intercept && n >= 2) {
        const auto *b = static_cast<const std::uint8_t *>(buf);
        g_lastWireCrc = static_cast<std::uint16_t>(b[n - 2] | (b[n - 1] << 8));
        return static_cast<ssize_t>(n);
    }
    return syscall(SYS_write, fd, buf, n);
}

namespace {

constexpr std::size_t kFrameData = 6;      // an 8-byte request: 6 bytes, then the CRC
constexpr std::size_t kBig = 64 * 1024;
constexpr int kModbusMaxRaw = MODBUS_MAX_PDU_LENGTH + 1;  // 254: the largest raw request

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

// A request frame as the tool sends them, e.g. 01 03 00 00 00 01.
const std::vector<std::uint8_t> &Frame() {
    static const std::vector<std::uint8_t> f{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    return f;
}
const std::vector<std::uint8_t> &Big() {
    static const std::vector<std::uint8_t> b = RandomBytes(kBig, 47);
    return b;
}

struct ModbusSink {
    modbus_t *ctx = nullptr;
    ModbusSink() {
        g_sinkFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        if (g_sinkFd < 0 || !ctx || modbus_set_socket(ctx, g_sinkFd) != 0) {
            std::fprintf(stderr, "bench_crc: cannot set up the libmodbus context\n");
            std::exit(1);
        }
    }
    ~ModbusSink() {
        modbus_set_socket(ctx, -1);
        modbus_free(ctx);
        ::close(g_sinkFd);
    }
    int send(const std::uint8_t *p, int n) { return modbus_send_raw_request(ctx, p, n); }
};

ModbusSink &Sink() {
    static ModbusSink s;
    return s;
}

// libmodbus refuses raw requests above 254 bytes, so 64 KiB goes through it as consecutive
// frames of at most 254 bytes: every byte passes its CRC loop once.
int SendInFrames(ModbusSink &s, const std::vector<std::uint8_t> &data) {
    int frames = 0;
    for (std::size_t off = 0; off < data.size(); off += kModbusMaxRaw) {
        const int n = static_cast<int>(std::min<std::size_t>(kModbusMaxRaw, data.size() - off));
        if (s.send(data.data() + off, n) < 0)
            std::abort();
        ++frames;
    }
    return frames;
}

void CheckAgreement() {
    // Both sides must produce the same CRC, or the comparison means nothing.
    auto &s = Sink();
    for (std::size_t n : {std::size_t{2}, kFrameData, std::size_t{100}, std::size_t{kModbusMaxRaw}}) {
        const auto buf = RandomBytes(n, static_cast<unsigned>(n));
        g_intercept = true;
        if (s.send(buf.data(), static_cast<int>(n)) < 0 || g_lastWireCrc != vn47p::Crc16Modbus(buf.data(), n)) {
            std::fprintf(stderr, "bench_crc: libmodbus and our CRC disagree over %zu bytes\n", n);
            std::exit(1);
        }
    }
}

void BM_Ours_Crc16Modbus_Frame(benchmark::State &state) {
    const auto &f = Frame();
    for (auto _ : state) {
        const std::uint8_t *p = f.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(vn47p::Crc16Modbus(p, kFrameData));
    }
    state.SetBytesProcessed(state.iterations() * kFrameData);
}
BENCHMARK(BM_Ours_Crc16Modbus_Frame);

void BM_Ours_GetCRC_Frame(benchmark::State &state) {
    const vn47p::ByteFrame f = Frame();
    std::uint8_t lo = 0, hi = 0;
    for (auto _ : state) {
        vn47p::GetCRC(f, static_cast<int>(kFrameData), lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    state.SetBytesProcessed(state.iterations() * kFrameData);
}
BENCHMARK(BM_Ours_GetCRC_Frame);

void BM_Libmodbus_Frame(benchmark::State &state) {
    auto &s = Sink();
    const auto &f = Frame();
    g_intercept = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.send(f.data(), static_cast<int>(kFrameData)));
    state.SetBytesProcessed(state.iterations() * kFrameData);
}
BENCHMARK(BM_Libmodbus_Frame);

// The smallest request libmodbus takes: framing and call overhead with a 2-byte CRC.
void BM_Libmodbus_MinimalFrame(benchmark::State &state) {
    auto &s = Sink();
    const auto &f = Frame();
    g_intercept = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.send(f.data(), 2));
}
BENCHMARK(BM_Libmodbus_MinimalFrame);

void BM_Libmodbus_Frame_DevNull(benchmark::State &state) {
    auto &s = Sink();
    const auto &f = Frame();
    g_intercept = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.send(f.data(), static_cast<int>(kFrameData)));
    g_intercept = true;
}
BENCHMARK(BM_Libmodbus_Frame_DevNull);

void BM_WriteOnly_DevNull_8Bytes(benchmark::State &state) {
    std::uint8_t buf[8] = {};
    for (auto _ : state)
        benchmark::DoNotOptimize(syscall(SYS_write, g_sinkFd, buf, sizeof buf));
}
BENCHMARK(BM_WriteOnly_DevNull_8Bytes);

void BM_Ours_Crc16Modbus_64KiB(benchmark::State &state) {
    const auto &b = Big();
    for (auto _ : state) {
        const std::uint8_t *p = b.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(vn47p::Crc16Modbus(p, b.size()));
    }
    state.SetBytesProcessed(state.iterations() * b.size());
}
BENCHMARK(BM_Ours_Crc16Modbus_64KiB);

void BM_Ours_GetCRC_64KiB(benchmark::State &state) {
    const vn47p::ByteFrame b = Big();
    std::uint8_t lo = 0, hi = 0;
    for (auto _ : state) {
        vn47p::GetCRC(b, static_cast<int>(b.size()), lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    state.SetBytesProcessed(state.iterations() * b.size());
}
BENCHMARK(BM_Ours_GetCRC_64KiB);

void BM_Libmodbus_64KiB(benchmark::State &state) {
    auto &s = Sink();
    const auto &b = Big();
    g_intercept = true;
    int frames = 0;
    for (auto _ : state)
        frames = SendInFrames(s, b);
    state.SetBytesProcessed(state.iterations() * b.size());
    state.counters["frames"] = frames;
}
BENCHMARK(BM_Libmodbus_64KiB);

} // namespace

int main(int argc, char **argv) {
    CheckAgreement();
    return vn47p::bench::RunBenchmarks(argc, argv);
}
