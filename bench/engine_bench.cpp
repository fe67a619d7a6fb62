// The conversation engine's own cost per frame: link::Conversation fed a long stream as the
// serial layer hands it over, each arrival stamped with the tick of its last byte. The module
// on the other end sends its temperature every 100 ms on its own, answers each request 5 ms
// after it has left the wire, and now and then a few bytes of noise come in front of a frame.
// The host asks for one setting after another, as the window's buttons do, and calls Advance
// when NextDue says; it writes nowhere and keeps only counts. Virtual time: nothing sleeps, and
// what is timed is the engine's work on the bytes and the decisions, not the line's pace.
#include "codec/Codec.h"
#include "device/Device.h"
#include "link/Conversation.h"
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace vn47p;

constexpr std::uint8_t Station = 1;
constexpr link::Tick AutoPeriodMs = 100;  // the module's interval register holds 1 (tenths of a second)
constexpr link::Tick TurnaroundMs = 5;
constexpr int NoiseEvery = 8;              // automatic frames; every such one has noise in front
constexpr long Baud = 9600;

ByteFrame Sealed(ByteFrame body) {
    const std::uint16_t crc = Crc16Modbus(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

link::Tick LineMs(std::size_t bytes) { return static_cast<link::Tick>((bytes * 10 * 1000 + Baud - 1) / Baud); }

// What the module's registers hold, as far as the requests below ask.
std::uint16_t Register(std::uint16_t reg, int sample) {
    switch (reg) {
    case 0x0000: return static_cast<std::uint16_t>(253 + sample % 5 - 2);  // 25.3 °C with a sensor's noise
    case device::RegAddress: return Station;
    case device::RegAutoSend: return 1;
    case device::RegInterval: return 1;
    default: return 3;
    }
}

// The module's answer to a request: the registers read, or the echo of a write.
ByteFrame Answer(const ByteFrame &request, int sample) {
    if (request[1] == 0x06)
        return request;
    const std::uint16_t first = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
    const std::uint16_t count = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
    ByteFrame body{Station, 0x03, static_cast<std::uint8_t>(2 * count)};
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t v = Register(static_cast<std::uint16_t>(first + i), sample);
        body.push_back(static_cast<std::uint8_t>(v >> 8));
        body.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return Sealed(body);
}

// The requests of the window's read buttons and one write, in turn.
std::vector<ByteFrame> Requests() {
    return {
        Sealed({Station, 0x03, 0x00, 0x00, 0x00, 0x01}),  // temperature: shaped like an automatic frame
        Sealed({Station, 0x03, 0x00, 0x01, 0x00, 0x01}),  // address
        Sealed({Station, 0x03, 0x00, 0x0B, 0x00, 0x01}),  // interval
        Sealed({Station, 0x03, 0x00, 0x21, 0x00, 0x01}),  // hardware ID
        Sealed({Station, 0x06, 0x00, 0x04, 0x00, 0x05}),  // offset 0.5
    };
}

class Module : public link::IHost {
public:
    link::Tick now = 0;
    std::vector<ByteFrame> replies;  // one prepared per sample, refilled as it is used
    ByteFrame reply;
    bool replyDue = false;
    link::Tick replyAt = 0;
    int sample = 0;
    std::uint64_t frames = 0, noisePieces = 0, ended = 0, unanswered = 0;

    bool Write(const ByteFrame &request) override {
        reply = Answer(request, sample++);
        replyDue = true;
        replyAt = now + LineMs(request.size()) + TurnaroundMs + LineMs(reply.size());
        return true;
    }
    void OnFrame(const link::FrameInfo &) override { ++frames; }
    void OnNoise(const ByteFrame &, link::Tick) override { ++noisePieces; }
    void OnEnded(const link::EndInfo &e) override {
        ++ended;
        if (e.outcome != link::Outcome::Reply)
            ++unanswered;
    }
};

// The automatic frames, prepared once: a sample each, some with noise in front.
std::vector<ByteFrame> AutoArrivals() {
    std::vector<ByteFrame> out;
    static const std::uint8_t noise[] = {0x00, 0xFF, 0x55};
    for (int i = 0; i < 64; ++i) {
        const std::uint16_t v = Register(0x0000, i);
        ByteFrame f = Sealed({Station, 0x03, 0x02, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        if (i % NoiseEvery == NoiseEvery - 1)
            f.insert(f.begin(), noise, noise + 1 + i % 3);
        out.push_back(std::move(f));
    }
    return out;
}

// One stream of `frames` frames through a fresh engine; gives the bytes it fed.
std::uint64_t Stream(Module &m, std::uint64_t frames, const std::vector<ByteFrame> &autos,
                     const std::vector<ByteFrame> &requests) {
    link::Conversation eng(m);
    link::LineTiming line;
    line.baud = Baud;
    eng.SetLine(line);
    m.now = 1000;
    m.replyDue = false;
    link::Tick autoAt = m.now + 37;
    std::size_t nextAuto = 0, nextRequest = 0;
    std::uint64_t bytes = 0;
    const std::uint64_t until = m.frames + frames;
    while (m.frames < until) {
        if (!eng.Busy()) {
            link::Request r;
            r.frame = requests[nextRequest++ % requests.size()];
            eng.Submit(r, m.now);
        }
        // The next thing to happen: a frame arriving, or a moment the engine asked for (one
        // not after now: Advance has just run for now).
        link::Tick next = autoAt;
        if (m.replyDue && static_cast<std::int32_t>(m.replyAt - next) < 0)
            next = m.replyAt;
        if (const auto due = eng.NextDue();
            due && static_cast<std::int32_t>(*due - m.now) > 0 && static_cast<std::int32_t>(*due - next) < 0)
            next = *due;
        m.now = next;
        if (m.now == autoAt) {
            const ByteFrame &f = autos[nextAuto++ % autos.size()];
            eng.Receive(f, m.now, m.now);
            bytes += f.size();
            autoAt += AutoPeriodMs;
        }
        if (m.replyDue && m.now == m.replyAt) {
            m.replyDue = false;
            eng.Receive(m.reply, m.now, m.now);
            bytes += m.reply.size();
        }
        eng.Advance(m.now);
    }
    eng.Reset(m.now);
    return bytes;
}

void BM_Engine_Stream(benchmark::State &state) {
    const auto autos = AutoArrivals();
    const auto requests = Requests();
    Module m;
    constexpr std::uint64_t FramesPerRun = 2000;
    std::uint64_t bytes = 0, runs = 0;
    const std::uint64_t frames0 = m.frames;
    for (auto _ : state) {
        bytes += Stream(m, FramesPerRun, autos, requests);
        ++runs;
    }
    const double frames = static_cast<double>(m.frames - frames0);
    state.counters["frames_per_run"] = frames / static_cast<double>(runs);
    state.counters["bytes_per_run"] = static_cast<double>(bytes) / static_cast<double>(runs);
    state.counters["noise_pieces_per_run"] = static_cast<double>(m.noisePieces) / static_cast<double>(runs);
    state.counters["requests_per_run"] = static_cast<double>(m.ended) / static_cast<double>(runs);
    state.counters["unanswered_per_run"] = static_cast<double>(m.unanswered) / static_cast<double>(runs);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Engine_Stream)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return vn47p::bench::RunBenchmarks(argc, argv); }
