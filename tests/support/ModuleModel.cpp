/*
 * Plays a sensor module at the far end of a serial line in virtual milliseconds and runs a
 * link::Conversation against it. HostWrites notes when a frame has been heard, RunTo handles what
 * is due in time order, Answer turns a request into a queued frame, StartTx gives its bytes
 * arrival times, and TakeArrivals hands them over. Register values are kept as histories, so a
 * test can ask what a register held at a given moment. ModelLine holds the host's clock: Step
 * brings the model up to it before the engine sees the bytes, and the engine's calls back fill in
 * the exchanges. The random draws come from one seeded generator, so an added or dropped draw
 * changes the rest of a run.
 */
#include "support/ModuleModel.h"

#include "support/Frames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace vn47p::test {

namespace {

// As a time, infinity lets an absent event lose each std::min and comparison without a special
// case; negated, it dates a value from before any moment asked about.
constexpr double Never = std::numeric_limits<double>::infinity();
constexpr std::uint8_t FnRead = 0x03, FnWrite = 0x06;
constexpr std::uint16_t RegTemperature = 0x0000, RegAddress = 0x0001, RegOffset = 0x0004, RegModuleTemp = 0x0005,
                        RegAutoSend = 0x000A, RegInterval = 0x000B;
// Below this the timer of a real module does not go, whatever its register and its faults.
constexpr double MinPeriodMs = 20;

// High byte first: 0x01 0x2C gives 300. The caller must know that at + 1 lies within the frame;
// Answer checks the length before it calls this.
std::uint16_t Word(const ByteFrame &f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }

} // namespace

std::string ModuleFaults::Describe() const {
    std::ostringstream s;
    s << "jitter " << jitter << ", drift " << drift << ", period x" << periodFactor << ", rogue "
      << (rogue == Rogue::None ? "none" : rogue == Rogue::SendsWhileOff ? "sends-while-off" : "starts-and-stops")
      << ", turnaround " << turnaroundMinMs << "-" << turnaroundMaxMs << " ms, chunks up to " << chunksMax
      << ", refuse blocks " << refuseBlocks << ", refused {";
    // std::hex stays in force on a stream, so std::dec is put back for the numbers that follow.
    for (std::size_t i = 0; i < refused.size(); ++i)
        s << (i ? "," : "") << "0x" << std::hex << refused[i] << std::dec;
    s << "}, earlier reply " << earlierReply << ", temperature +-" << temperatureStep << " every " << temperatureEveryMs
      << " ms";
    return s.str();
}

const std::vector<std::uint16_t> &ModuleModel::Registers() {
    // 0x0006 is a gap: a read of six registers from 0x0000 succeeds, one of seven gets an
    // exception.
    static const std::vector<std::uint16_t> regs{0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0007,
                                                 0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x0021};
    return regs;
}

bool ModuleModel::Exists(std::uint16_t reg) {
    const auto &r = Registers();
    return std::find(r.begin(), r.end(), reg) != r.end();
}

bool ModuleModel::Refuses(std::uint16_t reg) const {
    return std::find(m_f.refused.begin(), m_f.refused.end(), reg) != m_f.refused.end();
}

// One character takes bitsPerChar * 1000 / baud ms: 10 bits at 9600 make about 1.04 ms.
ModuleModel::ModuleModel(std::uint64_t seed, ModuleFaults faults, ModuleLine line)
    : m_f(std::move(faults)), m_line(line), m_charMs(line.bitsPerChar * 1000.0 / static_cast<double>(line.baud)), m_rng(seed) {
    // As vn47p-sim starts: station 1 at 9600 8N1, not sending, every second.
    const std::pair<std::uint16_t, std::uint16_t> initial[] = {
        {0x0000, 250}, {0x0001, 1}, {0x0002, 0}, {0x0003, 5}, {0x0004, 0}, {0x0005, 310}, {0x0007, 0},
        {0x0008, 0},   {0x0009, 0}, {0x000A, 0}, {0x000B, 10}, {0x000C, 0}, {0x0021, 4660},
    };
    // The temperature is set before the offset has a history; ValueAt then gives 0, and setting
    // the offset later works the temperature out again.
    for (const auto &[reg, value] : initial)
        Set(reg, value);
}

// Replaces the register's whole history with one value that holds from the beginning of time. For
// the temperature the value given is the sensor's own; what is stored has the offset added. With a
// sensor at 250, an offset of -5 (65531 as a word) makes the register read 245.
void ModuleModel::Set(std::uint16_t reg, std::uint16_t value) {
    if (reg == RegTemperature) {
        m_sensor = static_cast<std::int16_t>(value);
        value = static_cast<std::uint16_t>(m_sensor + static_cast<std::int16_t>(ValueAt(RegOffset, m_now)));
    }
    m_history[reg] = {{-Never, value}};
    if (reg == RegOffset)
        m_history[RegTemperature] = {{-Never, static_cast<std::uint16_t>(m_sensor + static_cast<std::int16_t>(value))}};
}

double ModuleModel::Uniform(double lo, double hi) {
    // An empty range gives lo without a draw, so switching a spread off also shifts the random
    // numbers drawn after it.
    if (hi <= lo)
        return lo;
    return std::uniform_real_distribution<double>(lo, hi)(m_rng);
}

// Arms the events that depend on the faults and registers, so both must be in place by now. The
// exponential distributions take a rate, hence 1 over the mean interval.
void ModuleModel::Start(double t) {
    m_now = t;
    if (m_f.temperatureEveryMs > 0) {
        m_nextTemperature = t + std::exponential_distribution<double>(1.0 / m_f.temperatureEveryMs)(m_rng);
        m_nextModuleTemp = t + std::exponential_distribution<double>(1.0 / 2000.0)(m_rng);
    }
    if (m_f.rogue == ModuleFaults::Rogue::StartsAndStops) {
        m_rogueOn = ValueAt(RegAutoSend, t) != 0;
        m_nextFlip = t + std::exponential_distribution<double>(1.0 / m_f.rogueMeanMs)(m_rng);
    }
    if (ShouldSend()) {
        // The timer was running before anyone looked: any phase.
        RestartTimer(t - Uniform(0, Period()));
        // Jitter can put the first point at or before t; the loop steps along the grid until one
        // lies ahead. With a period of 1000 ms and a phase of 400, the first frame is due at t +
        // 600, give or take the jitter.
        while (m_nextAuto && *m_nextAuto <= t) {
            ++m_gridK;
            m_nextAuto = m_gridFrom + static_cast<double>(m_gridK) * Period() + m_f.jitter * Uniform(-1, 1) * Period();
        }
    }
}

// Entries must come in time order, since ValueAt does a binary search. An unchanged value adds
// none, so each entry marks a real change.
void ModuleModel::Record(std::uint16_t reg, std::uint16_t value, double t) {
    auto &h = m_history[reg];
    if (!h.empty() && h.back().second == value)
        return;
    h.emplace_back(t, value);
}

// A change counts from its own moment on: with 250 from the start and 251 from 1000, asking for
// 999 gives 250 and for 1000 gives 251. A register without a history reads 0.
std::uint16_t ModuleModel::ValueAt(std::uint16_t reg, double t) const {
    const auto it = m_history.find(reg);
    if (it == m_history.end() || it->second.empty())
        return 0;
    const auto &h = it->second;
    auto after = std::upper_bound(h.begin(), h.end(), t,
                                  [](double x, const std::pair<double, std::uint16_t> &e) { return x < e.first; });
    if (after == h.begin())
        return h.front().second;
    return std::prev(after)->second;
}

// The value in force at from comes first, then those that came up after it until to inclusive,
// each value once. A change exactly at from is already in the first.
std::vector<std::uint16_t> ModuleModel::ValuesDuring(std::uint16_t reg, double from, double to) const {
    std::vector<std::uint16_t> out{ValueAt(reg, from)};
    const auto it = m_history.find(reg);
    if (it == m_history.end())
        return out;
    for (const auto &[t, v] : it->second)
        if (t > from && t <= to && std::find(out.begin(), out.end(), v) == out.end())
            out.push_back(v);
    return out;
}

bool ModuleModel::Held(std::uint16_t reg, std::uint16_t value, double from, double to) const {
    const std::vector<std::uint16_t> v = ValuesDuring(reg, from, to);
    return std::find(v.begin(), v.end(), value) != v.end();
}

// A rogue module goes its own way whatever the auto-send register says; only without that fault
// does the register decide.
bool ModuleModel::ShouldSend() const {
    switch (m_f.rogue) {
    case ModuleFaults::Rogue::None: return ValueAt(RegAutoSend, m_now) != 0;
    case ModuleFaults::Rogue::SendsWhileOff: return true;
    case ModuleFaults::Rogue::StartsAndStops: return m_rogueOn;
    }
    return false;
}

// The register counts in steps of 100 ms, and 0 is taken as 1: a value of 10 gives 1000 ms before
// factor and drift. A factor of 0.01 on a value of 1 would give 1 ms and is raised to MinPeriodMs.
double ModuleModel::Period() const {
    const double reg = std::max<std::uint16_t>(1, ValueAt(RegInterval, m_now));
    return std::max(MinPeriodMs, 100.0 * reg * m_f.periodFactor * (1 + m_f.drift));
}

// Jitter is laid on the grid points and does not add up: with 0.1 and a period of 1000 ms, the
// first frame falls 900 to 1100 ms after t, the second 1900 to 2100.
void ModuleModel::RestartTimer(double t) {
    m_gridFrom = t;
    m_gridK = 1;
    m_nextAuto = t + Period() + m_f.jitter * Uniform(-1, 1) * Period();
}

void ModuleModel::HostWrites(const ByteFrame &frame, double t) {
    // Events up to t are settled first, so the new frame cannot affect what happened before it was
    // written.
    RunTo(t);
    // A frame written while the last one is still leaving waits its turn, which also keeps m_heard
    // in time order. The module hears a frame when its last character ends: 8 bytes at 1.04 ms end
    // about 8.3 ms after the start.
    const double start = std::max(t, m_hostLineFree);
    const double end = start + m_charMs * static_cast<double>(frame.size());
    m_hostLineFree = end;
    m_heard.push_back({frame, end, false});
}

ByteFrame ModuleModel::EarlierRequest() {
    // What an earlier run of the window or vn47p-cli asked last: one register, or a block.
    static const std::pair<std::uint16_t, std::uint16_t> reads[] = {
        {0x0000, 6}, {0x0007, 6}, {0x0021, 1}, {0x0000, 1}, {0x0001, 1}, {0x0004, 1},
        {0x0005, 1}, {0x000A, 2}, {0x000B, 1}, {0x000C, 1}, {0x0008, 1},
    };
    const auto &r = reads[std::uniform_int_distribution<std::size_t>(0, std::size(reads) - 1)(m_rng)];
    return WithCrc({Address(), FnRead, static_cast<std::uint8_t>(r.first >> 8), static_cast<std::uint8_t>(r.first), 0,
                   static_cast<std::uint8_t>(r.second)});
}

// Opens the port and, with the earlierReply fault, lets the answer to a previous run's request
// fall around the opening.
void ModuleModel::HostOpens(double t) {
    RunTo(t);
    m_open = true;
    m_openFrom = t;
    // What arrived while the port was closed is gone.
    while (!m_bytes.empty() && m_bytes.front().first <= t)
        m_bytes.pop_front();
    m_earlierWritten.reset();
    if (m_f.earlierReply) {
        const double start = t + Uniform(-m_f.earlierLeadMs, m_f.earlierWithinMs);
        // The request must have been heard by the time of opening, hence the min below. Opening at
        // 1000 with a reply starting at 1010 and a turnaround of 30 puts the hearing at 980 and
        // the write of 8 bytes at about 971.7.
        const double heard = start - Uniform(m_f.turnaroundMinMs, m_f.turnaroundMaxMs);
        const ByteFrame request = EarlierRequest();
        m_earlierWritten = std::min(heard, t) - static_cast<double>(request.size()) * m_charMs;
        Answer({request, std::min(heard, t), true}, start);
    }
}

// Closing does not stop the module: queued frames are still sent, and TakeArrivals drops their
// bytes.
void ModuleModel::HostCloses(double t) {
    RunTo(t);
    m_open = false;
}

// The running number keeps frames that are ready at the same moment in the order they were queued.
void ModuleModel::Queue(Sent s, double ready, bool chunked) {
    m_jobs.push_back({std::move(s), ready, m_seq++, chunked});
}

void ModuleModel::Answer(const Heard &h, std::optional<double> readyAt) {
    const ByteFrame &f = h.frame;
    // A frame of another length or with a bad CRC gets silence, not an exception, so the host runs
    // into its time-out.
    if (f.size() != 8 || !CheckCRC(f, static_cast<int>(f.size())))
        return;
    // Read before a write is carried out, so the echo of an address change still bears the old
    // address. Station 0 is accepted too and answered under the module's own address.
    const std::uint8_t address = static_cast<std::uint8_t>(ValueAt(RegAddress, h.at));
    if (f[0] != address && f[0] != 0)
        return;
    Sent s;
    s.request = f;
    s.earlier = h.earlier;
    s.heardAt = h.at;
    auto refuse = [&](std::uint8_t code) {
        s.kind = Kind::Exception;
        // An exception carries the function code with its top bit set: 0x03 becomes 0x83.
        s.frame = WithCrc({address, static_cast<std::uint8_t>(f[1] | 0x80), code});
    };
    const std::uint16_t reg = Word(f, 2), val = Word(f, 4);
    if (f[1] == FnRead) {
        // At most 125 registers, whose 250 data bytes still fit the one-byte count. A bad count
        // gives code 3 before any register is looked at.
        bool ok = val >= 1 && val <= 125;
        if (!ok) {
            refuse(0x03);
        } else if (m_f.refuseBlocks && val > 1) {
            ok = false;
            refuse(0x02);
        } else {
            // A 32-bit counter lets the loop end when the range runs past 0xFFFF, where a 16-bit
            // one would wrap to 0 and go on.
            for (std::uint32_t r = reg; r < std::uint32_t(reg) + val; ++r)
                if (!Exists(static_cast<std::uint16_t>(r)) || Refuses(static_cast<std::uint16_t>(r)))
                    ok = false;
            if (!ok)
                refuse(0x02);
        }
        if (ok) {
            s.kind = Kind::Reply;
            s.first = reg;
            ByteFrame body{address, FnRead, static_cast<std::uint8_t>(2 * val)};
            for (std::uint16_t i = 0; i < val; ++i) {
                // Values are those at the moment the request was heard; a change during the
                // turnaround does not show in the reply.
                const std::uint16_t v = ValueAt(static_cast<std::uint16_t>(reg + i), h.at);
                s.values.push_back(v);
                body.push_back(static_cast<std::uint8_t>(v >> 8));
                body.push_back(static_cast<std::uint8_t>(v));
            }
            s.frame = WithCrc(body);
        }
    } else if (f[1] == FnWrite) {
        // The offset is judged as a signed number: 0xFF80 is -128 and passes, 0xFF7F is -129 and
        // gets code 3.
        const auto sv = static_cast<std::int16_t>(val);
        int code = 0;
        switch (reg) {
        case 0x0001: code = val >= 1 && val <= 247 ? 0 : 3; break;
        case 0x0003: code = val < 12 && val != 8 ? 0 : 3; break;
        case 0x0004: code = sv >= -128 && sv <= 127 ? 0 : 3; break;
        case 0x0007: code = val <= 1 ? 0 : 3; break;
        case 0x0008: code = val <= 2 ? 0 : 3; break;
        case 0x0009: code = val <= 2 ? 0 : 3; break;
        case 0x000A: code = val <= 1 ? 0 : 3; break;
        case 0x000B: code = val >= 1 ? 0 : 3; break;
        case 0x000C: code = val <= 1 ? 0 : 3; break;
        case 0x0025:
        case 0x0109: code = 0; break;  // restart and reset are taken and not modelled
        // Registers that can be read but not written, such as the temperature, end here as well.
        default: code = 2; break;
        }
        // A bad value keeps its code 3 even on a refused register; code 2 replaces only a success.
        if (code == 0 && Refuses(reg))
            code = 2;
        if (code) {
            refuse(static_cast<std::uint8_t>(code));
        } else {
            s.kind = Kind::Echo;
            s.first = reg;
            s.values = {val};
            s.frame = WithCrc({address, FnWrite, f[2], f[3], f[4], f[5]});
            if (reg != 0x0025 && reg != 0x0109)
                Record(reg, val, h.at);
            // The temperature register includes the offset, so it changes at the same moment.
            if (reg == RegOffset)
                Record(RegTemperature, static_cast<std::uint16_t>(m_sensor + sv), h.at);
            // Even writing the same value again restarts the timer, so the next automatic frame
            // comes a period after this write. The new value is recorded above first, because
            // ShouldSend and Period read it from the history.
            if (reg == RegAutoSend || reg == RegInterval) {
                if (reg == RegAutoSend && m_f.rogue == ModuleFaults::Rogue::StartsAndStops)
                    m_rogueOn = val != 0;
                if (ShouldSend())
                    RestartTimer(h.at);
                else
                    m_nextAuto.reset();
            }
        }
    } else {
        refuse(0x01);
    }
    const double ready = readyAt ? *readyAt : h.at + Uniform(m_f.turnaroundMinMs, m_f.turnaroundMaxMs);
    // Splitting needs room for two pieces, the fewest StartTx draws.
    Queue(std::move(s), ready, m_f.chunksMax >= 2);
}

// The frame has the same bytes as a reply to a read of the temperature alone, so only its timing
// tells the host which it is. It goes out in one piece.
void ModuleModel::ComposeAutomatic(double t) {
    Sent s;
    s.kind = Kind::Automatic;
    s.heardAt = t;
    const std::uint16_t v = ValueAt(RegTemperature, t);
    s.first = RegTemperature;
    s.values = {v};
    s.frame = WithCrc({Address(), FnRead, 2, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    Queue(std::move(s), t, false);
}

// A frame waits for 3.5 characters of silence after the one before it. At 1.04 ms a character, one
// ready at 100 on a line free since 99 starts at about 102.6.
double ModuleModel::NextTxAt() const {
    if (m_jobs.empty())
        return Never;
    double ready = Never;
    for (const Job &j : m_jobs)
        ready = std::min(ready, j.ready);
    return std::max(ready, m_txFree + 3.5 * m_charMs);
}

// Sends one whole frame: its bytes get their arrival times at once, and m_txFree holds back the
// next frame until they are through.
void ModuleModel::StartTx(double t) {
    // The frame ready longest goes first: one due while a reply was being prepared goes before it.
    auto it = std::min_element(m_jobs.begin(), m_jobs.end(), [](const Job &a, const Job &b) {
        return a.ready != b.ready ? a.ready < b.ready : a.seq < b.seq;
    });
    Job job = std::move(*it);
    m_jobs.erase(it);
    Sent &s = job.sent;
    const std::size_t n = s.frame.size();
    std::vector<std::size_t> cuts;
    if (job.chunked && n >= 4) {
        const int pieces = std::uniform_int_distribution<int>(2, std::min(3, m_f.chunksMax))(m_rng);
        // Cuts fall at even fractions, rounded down: 7 bytes in three pieces are cut before bytes
        // 2 and 4.
        for (int i = 1; i < pieces; ++i)
            cuts.push_back(n * static_cast<std::size_t>(i) / static_cast<std::size_t>(pieces));
    }
    s.startAt = t;
    double at = t;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::find(cuts.begin(), cuts.end(), i) != cuts.end())
            at += Uniform(m_f.chunkGapMinMs, m_f.chunkGapMaxMs);
        // A byte arrives when its last bit has, so the time moves on before the byte is stamped.
        at += m_charMs;
        // A reply of an earlier run that began before the port opened is heard only in part.
        if (at > m_openFrom)
            m_bytes.emplace_back(at, s.frame[i]);
    }
    s.endAt = at;
    m_txFree = at;
    m_sent.push_back(std::move(s));
}

// Handles one event per round, the earliest due by t, then looks again, since handling one may
// create another that is due too.
void ModuleModel::RunTo(double t) {
    for (;;) {
        // What comes first; a frame made due at the moment the line frees goes in that choice.
        double best = Never;
        int which = -1;
        auto consider = [&](double at, int w) {
            // With the strict comparison the first one considered wins a tie, so a request heard
            // at the very moment a frame could start is dealt with before the sending.
            if (at <= t && at < best) {
                best = at;
                which = w;
            }
        };
        if (!m_heard.empty())
            consider(m_heard.front().at, 0);
        if (m_nextAuto)
            consider(*m_nextAuto, 1);
        if (m_nextTemperature)
            consider(*m_nextTemperature, 2);
        if (m_nextModuleTemp)
            consider(*m_nextModuleTemp, 3);
        if (m_nextFlip)
            consider(*m_nextFlip, 4);
        consider(NextTxAt(), 5);
        if (which < 0)
            break;
        // A reply left from an earlier run may start before the port opened, so best can lie
        // behind m_now; the clock must not go back.
        m_now = std::max(m_now, best);
        switch (which) {
        case 0: {
            const Heard h = m_heard.front();
            m_heard.pop_front();
            Answer(h);
            break;
        }
        case 1:
            ComposeAutomatic(*m_nextAuto);
            ++m_gridK;
            // Counted from the start of the grid, not from the frame just made, so one late frame
            // does not delay the rest.
            m_nextAuto = m_gridFrom + static_cast<double>(m_gridK) * Period() + m_f.jitter * Uniform(-1, 1) * Period();
            break;
        case 2: {
            const int step = std::uniform_int_distribution<int>(1, std::max(1, m_f.temperatureStep))(m_rng);
            int next = m_sensor + (std::uniform_int_distribution<int>(0, 1)(m_rng) ? step : -step);
            // A step that would leave 150 to 350 is taken the other way: from 348, a step of 5 up
            // would give 353 and becomes 343. The limits apply to the sensor, before the offset.
            if (next < 150 || next > 350)
                next = m_sensor - (next - m_sensor);
            m_sensor = next;
            Record(RegTemperature,
                   static_cast<std::uint16_t>(m_sensor + static_cast<std::int16_t>(ValueAt(RegOffset, best))), best);
            *m_nextTemperature = best + std::exponential_distribution<double>(1.0 / m_f.temperatureEveryMs)(m_rng);
            break;
        }
        case 3: {
            const std::uint16_t v = ValueAt(RegModuleTemp, best);
            Record(RegModuleTemp, static_cast<std::uint16_t>(v + (std::uniform_int_distribution<int>(0, 1)(m_rng) ? 1 : -1)),
                   best);
            *m_nextModuleTemp = best + std::exponential_distribution<double>(1.0 / 2000.0)(m_rng);
            break;
        }
        case 4:
            // Switching on starts a fresh timer, so the first frame comes a period later;
            // switching off disarms it, but frames already queued still go out.
            m_rogueOn = !m_rogueOn;
            if (m_rogueOn)
                RestartTimer(best);
            else
                m_nextAuto.reset();
            *m_nextFlip = best + std::exponential_distribution<double>(1.0 / m_f.rogueMeanMs)(m_rng);
            break;
        case 5: StartTx(best); break;
        }
    }
    m_now = std::max(m_now, t);
}

// Bytes waiting to be taken count as events, so a caller that jumps from event to event stops at
// each arrival. The time may already be past; the callers here move on by at least 1 ms.
std::optional<double> ModuleModel::NextEvent() const {
    double best = Never;
    if (!m_bytes.empty())
        best = std::min(best, m_bytes.front().first);
    if (!m_heard.empty())
        best = std::min(best, m_heard.front().at);
    if (m_nextAuto)
        best = std::min(best, *m_nextAuto);
    if (m_nextTemperature)
        best = std::min(best, *m_nextTemperature);
    if (m_nextModuleTemp)
        best = std::min(best, *m_nextModuleTemp);
    if (m_nextFlip)
        best = std::min(best, *m_nextFlip);
    best = std::min(best, NextTxAt());
    if (best == Never)
        return std::nullopt;
    return best;
}

// Gives what RunTo has put on the line so far, so RunTo(t) must come first. With the port closed
// the bytes are removed all the same.
std::vector<std::pair<double, std::uint8_t>> ModuleModel::TakeArrivals(double t) {
    std::vector<std::pair<double, std::uint8_t>> out;
    while (!m_bytes.empty() && m_bytes.front().first <= t) {
        if (m_open)
            out.push_back(m_bytes.front());
        m_bytes.pop_front();
    }
    return out;
}

// ---- ModelLine ---------------------------------------------------------------------------------

ModelLine::ModelLine(ModuleModel &model) : m_model(model) {}

// Starts a new engine on the same model and clock. The port opens before settling, because
// HostOpens decides whether a reply of an earlier run is on its way and when its request was
// written.
void ModelLine::Open(link::Conversation::Probing probing, bool recorded) {
    Close();
    m_eng = std::make_unique<link::Conversation>(*this);
    link::LineTiming line;
    line.baud = m_model.Line().baud;
    line.bitsPerChar = m_model.Line().bitsPerChar;
    m_eng->SetLine(line);
    m_eng->SetProbing(probing);
    m_model.HostOpens(static_cast<double>(m_now));
    // As the programs do: vn47p-cli (which asks the module first) reads one register alone
    // where the module said it does not send.
    if (probing == link::Conversation::Probing::Always)
        m_eng->SetPairing(link::Conversation::Pairing::UnlessOff);
    if (recorded) {
        // The run before kept its request's line time and whole wait past its write; nothing
        // when none of its answers was on its way.
        std::optional<link::Tick> until;
        // At about 1.04 ms a character this is the write rounded up, plus 9 ms for the request's 8
        // characters, the default wait, and 32 ms for 30 characters more.
        if (const std::optional<double> w = m_model.EarlierWrittenAt())
            until = T(static_cast<std::int64_t>(std::ceil(*w)) + static_cast<std::int64_t>(std::ceil(8 * m_model.CharMs())) +
                      link::Conversation::DefaultWaitMs + static_cast<std::int64_t>(std::ceil(30 * m_model.CharMs())));
        m_eng->Settle(T(m_now), link::Conversation::QuietSettleMs(line), link::Conversation::SettleMaxMs, until);
    } else {
        m_eng->Settle(T(m_now));
    }
    m_eng->Advance(T(m_now));
}

// Does nothing without an engine, so Open can call it first. m_eng is null afterwards, which
// RunFor checks; the clock stays where it was.
void ModelLine::Close() {
    if (!m_eng)
        return;
    m_eng->Reset(T(m_now));
    m_eng.reset();
    m_model.HostCloses(static_cast<double>(m_now));
}

// Needs an open line, as the engine takes the request.
int ModelLine::Submit(const ByteFrame &frame, int retries, int waitMs) {
    link::Request r;
    r.frame = frame;
    r.retries = retries;
    r.waitMs = waitMs;
    const int id = m_eng->Submit(r, T(m_now));
    // The engine may call back before Submit returns. If the exchange has already ended, a pending
    // entry made now would stay for good; if OnSent made one, it is completed here and keeps its
    // write time.
    if (!m_ended.count(id)) {
        Exchange &x = m_pending[id];
        x.id = id;
        x.request = frame;
    }
    return id;
}

void ModelLine::Step() {
    m_model.RunTo(static_cast<double>(m_now));
    const auto bytes = m_model.TakeArrivals(static_cast<double>(m_now));
    // The serial layer hands over what arrived within each millisecond together.
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Times are rounded up to the tick: bytes at 10.2 and 10.9 form the group of tick 11, one
        // at 11.4 that of tick 12. Each group goes in with its own tick and the present one.
        const auto tick = static_cast<std::int64_t>(std::ceil(bytes[i].first));
        ByteFrame group;
        while (i < bytes.size() && static_cast<std::int64_t>(std::ceil(bytes[i].first)) == tick)
            group.push_back(bytes[i++].second);
        m_eng->Receive(group, T(std::min(tick, m_now)), T(m_now));
    }
    // Comes after the bytes, so the engine has seen what arrived by now before it acts on the
    // time.
    m_eng->Advance(T(m_now));
}

// Jumps from one due time to the next instead of counting milliseconds. False means the engine was
// still busy when the limit was reached.
bool ModelLine::RunUntilIdle(std::int64_t limitMs) {
    const std::int64_t stop = m_now + limitMs;
    for (;;) {
        Step();
        if (!m_eng->Busy() || m_now >= stop)
            break;
        std::int64_t next = stop;
        // At least 1 ms forward, or a due time already past would keep the loop in place. Model
        // times are rounded up, so the event has happened when Step gets there.
        if (const auto due = m_eng->NextDue())
            next = std::min(next, std::max(m_now + 1, Untick(*due)));
        if (const auto ev = m_model.NextEvent())
            next = std::min(next, std::max(m_now + 1, static_cast<std::int64_t>(std::ceil(*ev))));
        m_now = next;
    }
    return !m_eng->Busy();
}

// Goes on for the full time, busy or not, and also while the port is closed. The end is tested
// after the step, so what falls on the last millisecond is still handled.
void ModelLine::RunFor(std::int64_t ms) {
    const std::int64_t stop = m_now + ms;
    for (;;) {
        if (m_eng)
            Step();
        else {
            // The port is closed: what arrives is lost.
            m_model.RunTo(static_cast<double>(m_now));
            (void)m_model.TakeArrivals(static_cast<double>(m_now));
        }
        if (m_now >= stop)
            break;
        std::int64_t next = stop;
        if (m_eng)
            if (const auto due = m_eng->NextDue())
                next = std::min(next, std::max(m_now + 1, Untick(*due)));
        if (const auto ev = m_model.NextEvent())
            next = std::min(next, std::max(m_now + 1, static_cast<std::int64_t>(std::ceil(*ev))));
        m_now = next;
    }
}

// Called by the engine. The frame is logged with its time, then put on the model's line; success
// is reported each time, so failed writes are not played here.
bool ModelLine::Write(const ByteFrame &frame) {
    m_written.emplace_back(m_now, frame);
    m_model.HostWrites(frame, static_cast<double>(m_now));
    return true;
}

void ModelLine::OnSent(const link::SentInfo &s) {
    // Probes are the engine's own requests and get no exchange.
    if (s.probe)
        return;
    Exchange &x = m_pending[s.id];
    x.id = s.id;
    // Negative means not written yet; a repeat leaves the time of the first write alone.
    if (x.firstWrite < 0)
        x.firstWrite = Untick(s.tick);
}

// Only a frame the engine took as a reply sets the time; other roles leave the exchange as it is.
void ModelLine::OnFrame(const link::FrameInfo &f) {
    if (f.role == link::Role::Reply)
        m_pending[f.id].replyTick = Untick(f.tick);
}

// Moves the exchange from m_pending to m_ended. The write and reply times come from the pending
// entry, the outcome from the engine; an exchange that ends before Submit has made its entry is
// recorded too.
void ModelLine::OnEnded(const link::EndInfo &e) {
    Exchange x;
    if (const auto it = m_pending.find(e.id); it != m_pending.end()) {
        x = it->second;
        m_pending.erase(it);
    }
    x.id = e.id;
    x.outcome = e.outcome;
    x.request = e.request;
    x.reply = e.reply;
    x.attempts = e.attempts;
    x.endedAt = m_now;
    m_ended[e.id] = std::move(x);
}

} // namespace vn47p::test
