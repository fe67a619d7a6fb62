#pragma once
// A line in virtual time for the conversation engine: a scripted module that answers, sends its
// temperature on its own as a real module does (a frame due while a reply is being prepared goes
// first, one due while a reply is on the wire right after it), other talkers and noise; the
// engine on the other end, with everything it said recorded.
#include "codec/Codec.h"
#include "link/Conversation.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace vn47p::test {

inline ByteFrame Crc(ByteFrame body) {
    const std::uint16_t crc = Crc16Modbus(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}
inline ByteFrame ReadOf(std::uint8_t station, std::uint16_t reg, std::uint16_t count = 1) {
    return Crc({station, 0x03, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), 0,
                static_cast<std::uint8_t>(count)});
}
inline ByteFrame WriteOf(std::uint8_t station, std::uint16_t reg, std::uint16_t value) {
    return Crc({station, 0x06, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

class ScriptedLine : public link::IHost {
public:
    struct Module {
        std::uint8_t address = 1;
        double turnaroundMs = 20;
        int autoPeriodMs = 0;          // 0: no automatic sending
        double autoPhaseMs = 37;       // the first automatic frame is due then
        int temperatureNoise = 0;      // tenths, either way
        bool answers = true;
        double lateMs = 0;             // added to the turnaround
        bool echoMismatch = false;     // write echoes carry another value
        bool echoBadCrc = false;
        // Reads (first register, count) answered with exception 02.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> refusedReads;
        std::map<std::uint16_t, std::uint16_t> regs{{0x0000, 253}, {0x0001, 1},    {0x0003, 5},  {0x0004, 12},
                                                    {0x0005, 240}, {0x0007, 0},    {0x0008, 0},  {0x0009, 0},
                                                    {0x000A, 0},   {0x000B, 10},   {0x000C, 0},  {0x0021, 4660}};
    };

    struct Ended {
        link::Outcome outcome;
        ByteFrame request, reply;
        int attempts;
    };

    link::Conversation eng{*this};
    Module mod;
    double charMs = 10.0 / 9.6;  // 9600 8N1
    std::int64_t now = 0;
    std::vector<ByteFrame> written;
    std::vector<std::int64_t> writtenAt;
    std::map<int, Ended> ended;
    std::vector<std::pair<link::Role, ByteFrame>> frames;
    std::vector<ByteFrame> noise;
    std::mt19937 rng{7};
    // The peer's own noise and other talkers: called at every step with the clock.
    std::function<void(ScriptedLine &)> onStep;
    int stepMs = 0;  // with onStep: also call it at least this often

    explicit ScriptedLine(long baud = 9600) { SetBaud(baud); }
    void SetBaud(long baud) {
        link::LineTiming t;
        t.baud = baud;
        t.bitsPerChar = 10;
        eng.SetLine(t);
        charMs = 10000.0 / static_cast<double>(baud);
    }
    void StartAuto(int periodMs, std::uint16_t tenths) {
        mod.autoPeriodMs = periodMs;
        mod.regs[0x000A] = 1;
        mod.regs[0x000B] = tenths;
        m_nextAuto = static_cast<double>(now) + mod.autoPhaseMs;
    }

    // Bytes that arrive at tick (their last byte's time), as the serial layer gives them.
    void ArriveAt(std::int64_t tick, const ByteFrame &bytes) { m_arrivals.emplace(tick, bytes); }

    int Submit(const ByteFrame &frame, int retries = 0, int waitMs = -1) {
        link::Request r;
        r.frame = frame;
        r.retries = retries;
        r.waitMs = waitMs;
        return eng.Submit(r, T(now));
    }

    // Lets virtual time run to until, delivering arrivals and calling the engine when it asks.
    void RunTo(std::int64_t until) {
        for (;;) {
            if (onStep)
                onStep(*this);
            ModuleStep();
            while (!m_arrivals.empty() && m_arrivals.begin()->first <= now) {
                const auto it = m_arrivals.begin();
                const ByteFrame bytes = it->second;
                const std::int64_t at = it->first;
                m_arrivals.erase(it);
                eng.Receive(bytes, T(at), T(now));
            }
            eng.Advance(T(now));
            if (now >= until)
                break;
            // The next moment anything happens, strictly later than this one.
            std::int64_t next = until;
            auto consider = [&](std::int64_t t) {
                if (t > now && t < next)
                    next = t;
            };
            if (!m_arrivals.empty())
                consider(m_arrivals.begin()->first);
            if (const auto due = eng.NextDue())
                consider(std::max(now + 1, Untick(*due)));
            if (mod.autoPeriodMs > 0)
                consider(static_cast<std::int64_t>(std::ceil(m_nextAuto)));
            for (const Tx &tx : m_tx)
                consider(std::max(now + 1, static_cast<std::int64_t>(std::ceil(tx.ready))));
            if (stepMs > 0)
                consider(now + stepMs);
            now = next;
        }
    }
    // Until every submitted request has ended (or the limit).
    void RunUntilIdle(std::int64_t limitMs = 60000) {
        const std::int64_t stop = now + limitMs;
        while (eng.Busy() && now < stop)
            RunTo(std::min(stop, now + 10));
    }

    bool Write(const ByteFrame &frame) override {
        written.push_back(frame);
        writtenAt.push_back(now);
        ModuleHears(frame, static_cast<double>(now) + charMs * static_cast<double>(frame.size()));
        return true;
    }
    void OnFrame(const link::FrameInfo &f) override { frames.emplace_back(f.role, f.frame); }
    void OnNoise(const ByteFrame &b, link::Tick) override { noise.push_back(b); }
    void OnEnded(const link::EndInfo &e) override {
        ended[e.id] = {e.outcome, e.request, e.reply, e.attempts};
    }

    int Count(link::Role role) const {
        int n = 0;
        for (const auto &f : frames)
            n += f.first == role;
        return n;
    }
    static std::uint16_t Value(const ByteFrame &reply) {
        return reply.size() >= 5 ? static_cast<std::uint16_t>(reply[3] << 8 | reply[4]) : 0;
    }
    // The base of virtual time: ticks start near the 32-bit wrap, so every case crosses it.
    static constexpr link::Tick Base = 0xFFFFF000u;
    static link::Tick T(std::int64_t ms) { return static_cast<link::Tick>(Base + static_cast<std::uint64_t>(ms)); }
    std::int64_t Untick(link::Tick t) const {
        return now + static_cast<std::int32_t>(t - T(now));
    }

private:
    struct Tx {
        ByteFrame frame;
        double ready;
    };

    void ModuleHears(const ByteFrame &req, double end) {
        if (!mod.answers || req.size() < 8 || (req[0] != mod.address && req[0] != 0))
            return;
        const std::uint16_t reg = static_cast<std::uint16_t>(req[2] << 8 | req[3]);
        const std::uint16_t val = static_cast<std::uint16_t>(req[4] << 8 | req[5]);
        ByteFrame reply;
        if (req[1] == 0x03 && std::find(mod.refusedReads.begin(), mod.refusedReads.end(), std::make_pair(reg, val)) !=
                                  mod.refusedReads.end()) {
            reply = Crc({mod.address, 0x83, 0x02});
        } else if (req[1] == 0x03) {
            reply = {mod.address, 0x03, static_cast<std::uint8_t>(2 * val)};
            for (std::uint16_t r = reg; r < reg + val; ++r) {
                const std::uint16_t v = r == 0 ? Temperature() : mod.regs.count(r) ? mod.regs[r] : 0;
                reply.push_back(static_cast<std::uint8_t>(v >> 8));
                reply.push_back(static_cast<std::uint8_t>(v));
            }
            reply = Crc(reply);
        } else if (req[1] == 0x06) {
            std::uint16_t echoed = val;
            if (mod.echoMismatch) {
                echoed = mod.regs.count(reg) ? mod.regs[reg] : 0;
                if (echoed == val)
                    echoed ^= 1;
            } else {
                mod.regs[reg] = val;
            }
            reply = Crc({mod.address, 0x06, req[2], req[3], static_cast<std::uint8_t>(echoed >> 8),
                         static_cast<std::uint8_t>(echoed)});
            if (mod.echoBadCrc)
                reply[6] ^= 0x5A;
        } else {
            return;
        }
        m_tx.push_back({reply, end + mod.turnaroundMs + mod.lateMs});
    }

    std::uint16_t Temperature() {
        int t = mod.regs[0x0000];
        if (mod.temperatureNoise > 0)
            t += std::uniform_int_distribution<int>(-mod.temperatureNoise, mod.temperatureNoise)(rng);
        return static_cast<std::uint16_t>(t);
    }

    // Whatever is ready longest goes first, each after 3.5 characters of silence.
    void ModuleStep() {
        if (mod.autoPeriodMs > 0 && static_cast<double>(now) >= m_nextAuto) {
            const std::uint16_t t = Temperature();
            m_tx.push_back({Crc({mod.address, 0x03, 0x02, static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t)}),
                            m_nextAuto});
            m_nextAuto += mod.autoPeriodMs;
        }
        std::sort(m_tx.begin(), m_tx.end(), [](const Tx &a, const Tx &b) { return a.ready < b.ready; });
        while (!m_tx.empty() && m_tx.front().ready <= static_cast<double>(now)) {
            const Tx tx = m_tx.front();
            m_tx.erase(m_tx.begin());
            const double start = std::max(tx.ready, m_lineFree + 3.5 * charMs);
            const double end = start + charMs * static_cast<double>(tx.frame.size());
            m_lineFree = end;
            ArriveAt(static_cast<std::int64_t>(std::ceil(end)), tx.frame);
        }
    }

    std::multimap<std::int64_t, ByteFrame> m_arrivals;
    std::vector<Tx> m_tx;
    double m_nextAuto = 0;
    double m_lineFree = -1e9;
};

} // namespace vn47p::test
