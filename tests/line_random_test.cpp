// Thousands of exchanges in virtual time against a module that misbehaves as hardware does,
// read the window's way and vn47p-cli's way, every value taken checked against what the module
// truly held: a wrong value is never acceptable, whatever the line does.
//
// VN47P_RANDOM_SEEDS=N runs N seeds of each case instead of the few of a normal run;
// VN47P_RANDOM_TRACE=<case>:<seed> prints that seed's line, frame by frame, in time order.
#include "support/Frames.h"
#include "support/ModuleModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace vn47p {
namespace {

using link::Outcome;
using test::ModelLine;
using test::ModuleFaults;
using test::ModuleModel;

// Used when VN47P_RANDOM_SEEDS is unset or not a positive number; SeedsOf adds the listed hard
// seeds on top of these.
constexpr int DefaultSeeds = 8;
constexpr int WindowOps = 40;   // clicks of one window session
constexpr int CliRuns = 4;      // runs of `vn47p-cli read` after it
constexpr int CliRetries = 1;   // vn47p-cli's default

// Register and count go out high byte first, at bytes 2 and 4 of the frame. Truth and CheckReply
// read them back from those same offsets, so the layout here and the offsets there must change
// together.
ByteFrame Read(std::uint8_t station, std::uint16_t reg, std::uint16_t count) {
    return test::WithCrc({station, 0x03, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                   static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
}
// The value sits where Read puts the count, so Word(q, 4) serves both kinds of request. A negative
// setting is passed as its two's complement word: -10 goes in as 0xFFF6.
ByteFrame Write(std::uint8_t station, std::uint16_t reg, std::uint16_t value) {
    return test::WithCrc({station, 0x06, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}
// Reads two bytes, high byte first: 0x12, 0x34 gives 0x1234. It does not check the length, so the
// caller must know that at + 1 lies inside the frame.
std::uint16_t Word(const ByteFrame &f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }

std::string Hex(const ByteFrame &f) {
    std::string s;
    // Room for a space, two hex digits and the terminating zero, which is exactly the longest
    // piece printed below.
    char b[4];
    for (std::size_t i = 0; i < f.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", f[i]);
        s += b;
    }
    return s;
}

// The window reads these one at a time.
const std::vector<std::uint16_t> &WindowRegisters() {
    static const std::vector<std::uint16_t> r{0x0000, 0x0001, 0x0003, 0x0004, 0x0005, 0x0007,
                                              0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x0021};
    return r;
}

struct FaultCase {
    // Serves as the test's name in gtest, as the key into the hard seeds of SeedsOf and as the
    // left half of VN47P_RANDOM_TRACE, so it must be unique, and a rename must be made in SeedsOf
    // too.
    const char *name;
    ModuleFaults faults;
    int autoLo = 0, autoHi = 0;  // the interval register in tenths, drawn per seed; 0: not sending
    bool refuseOne = false;      // one register, drawn per seed, refused even alone
};

// Starts from the model's default faults and lets the setter change some, so a case states only
// where it departs from the defaults. The parameter is a plain function pointer, so a lambda
// passed here cannot capture anything.
ModuleFaults With(void (*set)(ModuleFaults &)) {
    ModuleFaults f;
    set(f);
    return f;
}

const std::vector<FaultCase> &Cases() {
    // The order of this list matters: RunSeed mixes a case's index into its random seed.
    // Inserting, removing or moving a case gives the cases after it different sessions, and their
    // hard seeds in SeedsOf then no longer replay the lines they were listed for. A new case at
    // the end disturbs none.
    static const std::vector<FaultCase> cases = [] {
        std::vector<FaultCase> c;
        auto chunks = [](ModuleFaults &f) { f.chunksMax = 3; };
        auto range = [](ModuleFaults &f) { f.turnaroundMinMs = 0, f.turnaroundMaxMs = 200; };
        auto longTa = [](ModuleFaults &f) { f.turnaroundMinMs = 150, f.turnaroundMaxMs = 250; };
        auto blocks = [](ModuleFaults &f) { f.refuseBlocks = true; };
        auto earlier = [](ModuleFaults &f) { f.earlierReply = true; };
        auto jitter = [](ModuleFaults &f) { f.jitter = 0.25; };
        auto drift = [](ModuleFaults &f) { f.drift = 0.04; };
        auto slowDrift = [](ModuleFaults &f) { f.drift = -0.03; };
        // The factor multiplies the interval the register states: a register of 10 (1000 ms) sends
        // every 300 ms with 0.3, and a register of 5 (500 ms) every 1000 ms with 2.0.
        auto apartFast = [](ModuleFaults &f) { f.periodFactor = 0.3; };
        auto apartSlow = [](ModuleFaults &f) { f.periodFactor = 2.0; };
        auto whileOff = [](ModuleFaults &f) { f.rogue = ModuleFaults::Rogue::SendsWhileOff; };
        auto flips = [](ModuleFaults &f) { f.rogue = ModuleFaults::Rogue::StartsAndStops; };
        auto none = [](ModuleFaults &) {};
        auto all = [](ModuleFaults &f) {
            f.jitter = 0.25, f.drift = 0.03, f.chunksMax = 3, f.turnaroundMinMs = 0, f.turnaroundMaxMs = 200;
        };
        // Each imperfection alone, on a module that does not send on its own ...
        c.push_back({"Quiet", With(none)});
        c.push_back({"Chunks", With(chunks)});
        c.push_back({"Turnaround0to200", With(range)});
        c.push_back({"TurnaroundLong", With(longTa)});
        c.push_back({"RefusesBlocks", With(blocks)});
        // The faults are the defaults here; the refused register is drawn by RunSeed for each
        // seed, because the last field is true.
        c.push_back({"RefusesOneRegister", With(none), 0, 0, true});
        c.push_back({"EarlierRunsReply", With(earlier)});
        // ... where the imperfection is its sending, that sending alone ...
        c.push_back({"SendsWhileRegisterSaysOff", With(whileOff), 0, 0});
        c.push_back({"StartsAndStopsOnItsOwn", With(flips), 0, 0});
        c.push_back({"SendsWhileOffTurnaround0to200", With([](ModuleFaults &f) {
                         f.rogue = ModuleFaults::Rogue::SendsWhileOff, f.turnaroundMinMs = 0, f.turnaroundMaxMs = 200;
                     }), 0, 0});
        c.push_back({"SendsWhileOffEverything", With([](ModuleFaults &f) {
                         f.rogue = ModuleFaults::Rogue::SendsWhileOff, f.jitter = 0.25, f.drift = 0.03,
                         f.chunksMax = 3, f.turnaroundMinMs = 0, f.turnaroundMaxMs = 200;
                     }), 0, 0});
        // ... and each combined with automatic sending every 0.1 s to 1 s ...
        c.push_back({"AutoFast", With(none), 1, 3});
        c.push_back({"AutoSlow", With(none), 4, 10});
        c.push_back({"AutoJitter25Fast", With(jitter), 1, 3});
        c.push_back({"AutoJitter25Slow", With(jitter), 4, 10});
        c.push_back({"AutoDriftFast", With(drift), 1, 10});
        c.push_back({"AutoDriftSlow", With(slowDrift), 1, 10});
        c.push_back({"AutoPeriodShorterThanRegister", With(apartFast), 2, 10});
        c.push_back({"AutoPeriodLongerThanRegister", With(apartSlow), 1, 5});
        c.push_back({"AutoChunks", With(chunks), 1, 10});
        c.push_back({"AutoTurnaround0to200", With(range), 1, 10});
        c.push_back({"AutoTurnaroundLong", With(longTa), 1, 10});
        c.push_back({"AutoRefusesBlocks", With(blocks), 1, 10});
        c.push_back({"AutoRefusesOneRegister", With(none), 1, 10, true});
        c.push_back({"AutoEarlierRunsReply", With(earlier), 1, 10});
        c.push_back({"AutoStartsAndStops", With(flips), 1, 10});
        c.push_back({"AutoEverythingAtOnce", With(all), 1, 10});
        // ... and a sending too slow to wait for its next frame before a read (2.5-5 s).
        c.push_back({"AutoVerySlowChunks", With(chunks), 25, 50});
        c.push_back({"AutoVerySlowEverything", With(all), 25, 50});
        // ... and a jittering timer every tenth of a second beside a turnaround that wanders over most
        // of a period, the temperature steady: frames of the sending taken for replies agree with
        // each other.
        c.push_back({"AutoJitter25EveryTenthTurnaround5to80", With([](ModuleFaults &f) {
                         f.jitter = 0.25, f.turnaroundMinMs = 5, f.turnaroundMaxMs = 80, f.temperatureEveryMs = 0;
                     }), 1, 1});
        return c;
    }();
    return cases;
}

// Text that is no number makes atoi return 0, and it falls back to the default just as zero or a
// negative number does.
int SeedsToRun() {
    if (const char *s = std::getenv("VN47P_RANDOM_SEEDS"))
        if (const int n = std::atoi(s); n > 0)
            return n;
    return DefaultSeeds;
}

// Seeds that once led the engine to a wrong value (or nearly), run in every run beside the first
// few: each is a line whose timing met a hole in the rules.
std::vector<int> SeedsOf(const std::string &name) {
    // A seed number means something only together with its case's index and the order of the
    // random draws in RunSeed. Adding, dropping or reordering a draw there turns these into
    // ordinary seeds that no longer meet the timing they were kept for.
    static const std::map<std::string, std::vector<int>> hard = {
        {"SendsWhileOffTurnaround0to200", {1, 92, 1958}},
        {"SendsWhileOffEverything", {49, 124, 145, 184, 283, 416, 2811, 3131}},
        {"AutoEverythingAtOnce", {19}},
        {"AutoRefusesOneRegister", {689, 988}},
        {"AutoTurnaroundLong", {469}},
        {"AutoTurnaround0to200", {63, 657}},
        {"AutoJitter25Fast", {5}},
        {"AutoJitter25EveryTenthTurnaround5to80", {103}},
    };
    // Hard seeds already inside 1..N are skipped so that none runs twice. With the default 8, {1,
    // 92, 1958} adds 92 and 1958 to 1..8, ten runs in all; with N = 100 it adds only 1958.
    std::vector<int> seeds;
    for (int seed = 1; seed <= SeedsToRun(); ++seed)
        seeds.push_back(seed);
    if (const auto it = hard.find(name); it != hard.end())
        for (int seed : it->second)
            if (seed > SeedsToRun())
                seeds.push_back(seed);
    return seeds;
}

// What became of the exchanges of one case.
struct Tally {
    // The counts overlap and need not add up to the exchanges: a reply with a wrong value is in
    // both replies and wrong, and so is a wrong refusal in refused and wrong. A mismatch is in
    // wrong alone.
    int exchanges = 0, replies = 0, wrong = 0, noReply = 0, cannotTell = 0, refused = 0, spoiled = 0, other = 0;
    int wrongFrameRightValue = 0;  // another frame taken whose values happened to be right
    std::map<std::string, int> wrongKinds;
    std::map<std::string, std::string> examples;  // the first of each kind of wrong value
    void Add(const Tally &t) {
        exchanges += t.exchanges, replies += t.replies, wrong += t.wrong, noReply += t.noReply;
        cannotTell += t.cannotTell, refused += t.refused, spoiled += t.spoiled, other += t.other;
        wrongFrameRightValue += t.wrongFrameRightValue;
        for (const auto &[k, n] : t.wrongKinds)
            wrongKinds[k] += n;
        // emplace leaves an existing entry alone, so the example kept for a kind comes from the
        // first seed that showed it.
        for (const auto &[k, e] : t.examples)
            examples.emplace(k, e);
    }
};

// Judges ended exchanges against the model's own history of what it sent and held. It keeps
// references to the model and the tally, so both must outlive it, and it must be asked only after
// the exchange has ended.
class Checker {
public:
    Checker(const ModuleModel &model, Tally &tally, std::string where)
        : m_model(model), m_tally(tally), m_where(std::move(where)) {}

    // The text in way only labels the report: "window", "cli" or "cli singly". The outcome decides
    // how much is checked: a reply and a refusal are compared with what the module did, a mismatch
    // is wrong by itself, and the rest are just counted.
    void Check(const ModelLine::Exchange &x, const char *way) {
        ++m_tally.exchanges;
        switch (x.outcome) {
        case Outcome::Reply: ++m_tally.replies; CheckReply(x, way); break;
        case Outcome::Refused: ++m_tally.refused; CheckRefusal(x, way); break;
        case Outcome::Mismatch:
            // This module never keeps another value than the one written: a mismatch is a frame
            // that was not its echo.
            Wrong(x, way, "echo mismatch the module never sent", "");
            break;
        case Outcome::NoReply: ++m_tally.noReply; break;
        case Outcome::CannotTell: ++m_tally.cannotTell; break;
        case Outcome::Spoiled: ++m_tally.spoiled; break;
        default: ++m_tally.other; break;
        }
    }

private:
    // The frame the module sent that the engine took, by its bytes and when it ended.
    const ModuleModel::Sent *Taken(const ModelLine::Exchange &x) const {
        // The same bytes may have been sent many times, so the end time must agree as well, within
        // 1.5 ms to bridge the engine's ticks and the model's fractional times. If two frames fit,
        // the later in the list wins; null means none fits.
        const ModuleModel::Sent *best = nullptr;
        for (const ModuleModel::Sent &s : m_model.SentFrames())
            if (s.frame == x.reply && std::abs(static_cast<double>(x.replyTick) - s.endAt) <= 1.5)
                best = &s;
        return best;
    }
    // What the taken frame was, for a frame that is not the module's answer to this request.
    std::string KindOf(const ModelLine::Exchange &x) const {
        // The tests run from the most foreign frame to the nearest, and the first that fits names
        // it. An empty result means the module's true answer to this exchange.
        const ModuleModel::Sent *s = Taken(x);
        if (!s)
            return "a frame the module never sent as it was taken";
        if (s->kind == ModuleModel::Kind::Automatic)
            return "the module's automatic frame";
        if (s->earlier)
            return "the reply to an earlier run's request";
        if (s->request != x.request)
            return "the reply to another request of this run";
        // firstWrite is the first attempt, so a late reply to an earlier attempt of the same
        // exchange still counts as its own answer. Only a reply to a request heard before this
        // exchange began is foreign.
        if (s->heardAt < static_cast<double>(x.firstWrite))
            return "a reply to the same request asked before";
        return "";
    }
    // Lists for each register asked the values it held between the two times, such as 0x0=250|251
    // when the temperature moved meanwhile. It serves the failure message only; the verdict comes
    // from Held.
    std::string Truth(const ByteFrame &request, double from, double to) const {
        std::ostringstream s;
        const std::uint16_t first = Word(request, 2);
        const std::uint16_t count = request[1] == 0x03 ? Word(request, 4) : 1;
        // A write names one register, so its count is taken as 1 above. The cap of 16 keeps a
        // message short whatever count the request carries.
        for (std::uint16_t i = 0; i < count && i < 16; ++i) {
            const std::uint16_t reg = static_cast<std::uint16_t>(first + i);
            s << (i ? ", " : "") << "0x" << std::hex << reg << std::dec << "=";
            const auto v = m_model.ValuesDuring(reg, from, to);
            for (std::size_t k = 0; k < v.size(); ++k)
                s << (k ? "|" : "") << v[k];
        }
        return s.str();
    }

    // Every wrong result passes through here, so the count, the kinds and the examples stay in
    // step. An empty kind reaches it when the frame was the module's answer to this very request
    // and its content still failed the check.
    void Wrong(const ModelLine::Exchange &x, const char *way, std::string kind, const std::string &detail) {
        ++m_tally.wrong;
        if (kind.empty())
            kind = "(unclassified)";
        ++m_tally.wrongKinds[kind];
        const double from = static_cast<double>(x.firstWrite), to = static_cast<double>(x.replyTick);
        std::ostringstream e;
        e << m_where << ", " << way << ": asked [" << Hex(x.request) << "] at " << x.firstWrite << " ms, took ["
          << Hex(x.reply) << "] ending " << x.replyTick << " ms (" << x.attempts << " attempt(s)); true: "
          << Truth(x.request, from, to) << (detail.empty() ? "" : "; " + detail);
        // Only the first example of each kind is stored, while m_firstWrong below keeps the first
        // of any kind for the seed's failure message.
        m_tally.examples.emplace(kind, e.str());
        if (m_firstWrong.empty())
            m_firstWrong = kind + ": " + e.str();
    }

    // A value is right if the register held it at any moment from the first write of the request
    // to the end of the reply. If the temperature goes from 250 to 251 in between, both pass,
    // since the module may have read it before or after the change.
    void CheckReply(const ModelLine::Exchange &x, const char *way) {
        const ByteFrame &q = x.request, &r = x.reply;
        const double from = static_cast<double>(x.firstWrite);
        // A negative replyTick means no reply time was recorded; the end of the exchange then
        // closes the window.
        const double to = static_cast<double>(x.replyTick >= 0 ? x.replyTick : x.endedAt);
        bool ok = true;
        std::string detail;
        if (q[1] == 0x03) {
            const std::uint16_t first = Word(q, 2), count = Word(q, 4);
            // Station, function, byte count and CRC make 5 bytes beside the data: 6 registers need
            // 17 bytes and a byte count of 12. The size is tested first, so the bytes indexed
            // after it and in the loop below exist.
            if (r.size() != 5u + 2u * count || r[1] != 0x03 || r[2] != 2 * count) {
                ok = false;
                detail = "not in the shape of the request";
            } else {
                for (std::uint16_t i = 0; i < count; ++i) {
                    const std::uint16_t reg = static_cast<std::uint16_t>(first + i);
                    // The data starts at byte 3, two bytes a register: the third register (i = 2)
                    // is at bytes 7 and 8.
                    const std::uint16_t v = Word(r, 3 + 2u * i);
                    if (!m_model.Held(reg, v, from, to)) {
                        ok = false;
                        detail += (detail.empty() ? "" : ", ") + std::string("0x") + ToHex(reg) + " taken as " +
                                  std::to_string(v);
                    }
                }
            }
        } else {
            // The echo says the module now holds the value written: it must have held it.
            const std::uint16_t reg = Word(q, 2), v = Word(q, 4);
            // An echo repeats the request, so the six bytes before the CRC must be equal; the size
            // test comes first to keep std::equal inside the reply. For registers 0x0025 and
            // 0x0109 the matching echo is enough and the held value is not asked for.
            if (r.size() != 8 || !std::equal(q.begin(), q.begin() + 6, r.begin())) {
                ok = false;
                detail = "not the echo";
            } else if (reg != 0x0025 && reg != 0x0109 && !m_model.Held(reg, v, from, to)) {
                ok = false;
                detail = "the module never held the value written";
            }
        }
        // Worked out for right values too, because a foreign frame can carry the right value by
        // chance. That does not fail the test; it is counted apart, and only if the frame can be
        // found among those the module sent.
        const std::string kind = KindOf(x);
        if (!ok)
            Wrong(x, way, kind, detail);
        else if (!kind.empty() && Taken(x))
            ++m_tally.wrongFrameRightValue;
    }

    // The bytes alone cannot settle it: an exception carries station, function and code but no
    // register, so refusals of two different reads look alike. The request it answered, the time
    // it was heard and the time it ended must therefore fit as well.
    void CheckRefusal(const ModelLine::Exchange &x, const char *way) {
        // Only a refusal the module sent to this very request, after it was written, counts.
        for (const ModuleModel::Sent &s : m_model.SentFrames())
            if (s.kind == ModuleModel::Kind::Exception && s.request == x.request && s.frame == x.reply &&
                s.heardAt >= static_cast<double>(x.firstWrite) && s.endAt <= static_cast<double>(x.replyTick) + 1.5)
                return;
        Wrong(x, way, "a refusal the module never sent to it", "");
    }

    static std::string ToHex(std::uint16_t v) {
        char b[8];
        std::snprintf(b, sizeof b, "%04X", v);
        return b;
    }

    const ModuleModel &m_model;
    Tally &m_tally;
    std::string m_where;

public:
    // Empty as long as nothing was wrong. RunSeed hands it to the test, which prints it beside the
    // count.
    std::string m_firstWrong;
};

struct Row {
    std::string name;
    Tally tally;
};
// Each case adds its row when it finishes, and TearDownTestSuite prints them together. A
// function's static outlives the single test objects, which gtest makes anew for each case.
std::vector<Row> &Table() {
    static std::vector<Row> rows;
    return rows;
}

class LineRandom : public ::testing::TestWithParam<FaultCase> {
public:
    // gtest calls this once, after the last case of the suite. Only cases that ran have a row, so
    // under a filter the total covers just those.
    static void TearDownTestSuite() {
        std::printf("\n%-30s %6s %6s %5s %6s %6s %6s %6s %6s\n", "fault set", "exch", "reply", "WRONG", "noRep",
                    "unclr", "refusd", "spoilt", "wfrmOK");
        Tally total;
        for (const Row &r : Table()) {
            const Tally &t = r.tally;
            std::printf("%-30s %6d %6d %5d %6d %6d %6d %6d %6d\n", r.name.c_str(), t.exchanges, t.replies, t.wrong,
                        t.noReply, t.cannotTell, t.refused, t.spoiled, t.wrongFrameRightValue);
            total.Add(t);
        }
        std::printf("%-30s %6d %6d %5d %6d %6d %6d %6d %6d\n", "total", total.exchanges, total.replies, total.wrong,
                    total.noReply, total.cannotTell, total.refused, total.spoiled, total.wrongFrameRightValue);
        for (const auto &[kind, n] : total.wrongKinds)
            std::printf("wrong, %s: %d\n", kind.c_str(), n);
        std::fflush(stdout);
    }
};

// VN47P_RANDOM_TRACE=<case>:<seed> prints what went on the line, in time order.
void PrintTimeline(const ModuleModel &model, const ModelLine &line) {
    // Sorted by time, and entries of equal time keep the order they were put in: host writes
    // first, then the module's frames, then the engine's ends.
    std::multimap<double, std::string> events;
    for (const auto &[t, f] : line.Written())
        events.emplace(static_cast<double>(t), "host writes    [" + Hex(f) + "]");
    // Indexed by the numeric value of Kind, so the names must stay in the order of that enum; the
    // outcomes below depend on Outcome in the same way.
    static const char *kinds[] = {"reply", "echo", "exception", "automatic"};
    for (const ModuleModel::Sent &s : model.SentFrames()) {
        char b[96];
        std::snprintf(b, sizeof b, "module %-9s (%s%.1f-%.1f ms) [", kinds[static_cast<int>(s.kind)],
                      s.earlier ? "earlier run's, " : "", s.startAt, s.endAt);
        // A frame is listed at its end, not its start, because only then has it arrived whole; the
        // start is in the text. An automatic frame answers no request and so shows no "to" part.
        events.emplace(s.endAt, b + Hex(s.frame) + "]" + (s.request.empty() ? "" : " to [" + Hex(s.request) + "]"));
    }
    for (const auto &[id, x] : line.Ended()) {
        static const char *outcomes[] = {"Reply", "Refused", "Mismatch", "NoReply", "Spoiled", "CannotTell", "NotSent", "Dropped"};
        // The extra 0.01 ms puts the engine's verdict below a frame that ended at the same instant
        // and led to it.
        events.emplace(static_cast<double>(x.endedAt) + 0.01,
                       "engine ends #" + std::to_string(id) + " " + outcomes[static_cast<int>(x.outcome)] + " [" +
                           Hex(x.request) + "] -> [" + Hex(x.reply) + "] first written " + std::to_string(x.firstWrite) +
                           ", reply at " + std::to_string(x.replyTick));
    }
    for (const auto &[t, e] : events)
        std::printf("%10.1f  %s\n", t, e.c_str());
}

// One module, one window session and a few runs of vn47p-cli against it.
Tally RunSeed(const FaultCase &c, int caseIndex, int seed, std::string *firstWrong) {
    // The case's index gives each case its own sessions for the same seed number; the unsigned
    // product may wrap, which is harmless here. Everything random below comes from this one
    // generator, so a seed replays only while the draws keep their number and order. The standard
    // fixes the generator but not the distributions, so another standard library may draw other
    // sessions.
    std::mt19937_64 rng(0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(caseIndex + 1) + static_cast<std::uint64_t>(seed));
    // Both bounds are included: pick(0, 99) gives one of 100 values, and an index needs size - 1
    // as its upper bound.
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto chance = [&rng](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };

    ModuleFaults faults = c.faults;
    // The registers that the session below writes (0x0004, 0x000A, 0x000B) are not among those
    // that can be refused, and neither are the temperature and the station address.
    const std::uint16_t refusable[] = {0x0003, 0x0005, 0x0007, 0x0008, 0x0009, 0x000C, 0x0021};
    if (c.refuseOne)
        faults.refused = {refusable[pick(0, static_cast<int>(std::size(refusable)) - 1)]};
    ModuleModel model(rng(), faults);
    // autoLo doubles as the switch: 0 leaves register 0x000A at 0. The rogue cases have 0 here as
    // well, and there the module may send in spite of it.
    const bool sending = c.autoLo > 0;
    const auto address = static_cast<std::uint8_t>(pick(1, 247));
    model.Set(0x0001, address);
    model.Set(0x0000, static_cast<std::uint16_t>(pick(200, 300)));
    // Going through int16_t keeps the sign in the register's 16 bits: -60 is stored as 0xFFC4.
    model.Set(0x0004, static_cast<std::uint16_t>(static_cast<std::int16_t>(pick(-60, 60))));
    model.Set(0x0005, static_cast<std::uint16_t>(pick(280, 330)));
    model.Set(0x0007, static_cast<std::uint16_t>(pick(0, 1)));
    model.Set(0x0008, static_cast<std::uint16_t>(pick(0, 2)));
    model.Set(0x0009, static_cast<std::uint16_t>(pick(0, 2)));
    model.Set(0x000A, sending ? 1 : 0);
    model.Set(0x000B, static_cast<std::uint16_t>(sending ? pick(c.autoLo, c.autoHi) : pick(1, 10)));
    model.Set(0x000C, static_cast<std::uint16_t>(pick(0, 1)));
    // Values far from the temperature and near it alike: the value is never the rule.
    model.Set(0x0021, static_cast<std::uint16_t>(chance(0.5) ? pick(0, 65535) : pick(200, 300)));
    // The registers are set before the start, so the history that Held and ValueAt look into
    // begins with these values at time 0.
    model.Start(0);

    std::ostringstream where;
    where << c.name << " seed " << seed << " (" << faults.Describe() << ", address " << int(address) << ", 0x000B "
          << model.ValueAt(0x000B, 0) << ")";
    Tally tally;
    Checker check(model, tally, where.str());
    ModelLine line(model);

    // The window: one port open for the whole session, clicks at any moment.
    line.Open(link::Conversation::Probing::WhenSending);
    // A random wait, here and after each operation, lets the requests fall anywhere in the
    // module's sending period instead of at a fixed phase.
    line.RunFor(pick(0, 300));
    bool autoRestore = false;
    for (int op = 0; op < WindowOps; ++op) {
        std::vector<int> ids;
        // Out of 100: 8 read every setting, 6 write the offset, 4 write the interval, 2 write the
        // sending switch and 80 read one register. The number is drawn even when autoRestore takes
        // the turn, so it is part of the sequence of draws.
        const int r = pick(0, 99);
        if (autoRestore) {
            ids.push_back(line.Submit(Write(address, 0x000A, sending ? 1 : 0)));
            autoRestore = false;
        } else if (r < 8) {
            // 全部读取: every setting at once, queued together.
            for (std::uint16_t reg : WindowRegisters())
                ids.push_back(line.Submit(Read(address, reg, 1)));
        } else if (r < 14) {
            ids.push_back(line.Submit(Write(address, 0x0004, static_cast<std::uint16_t>(static_cast<std::int16_t>(pick(-128, 127))))));
        } else if (r < 18) {
            // A new interval stays within the case's own range, so that a case named for fast
            // sending does not turn into a slow one halfway through.
            ids.push_back(line.Submit(Write(address, 0x000B, static_cast<std::uint16_t>(sending ? pick(c.autoLo, c.autoHi) : pick(1, 10)))));
        } else if (r < 20) {
            // Mostly what it already says (the timer starts again); now and then the other way,
            // put back at the next click.
            const bool flip = chance(0.3);
            // Without a flip it writes the mode the case started with, with a flip the opposite.
            // autoRestore then makes the next operation write the original back, so the rest of
            // the session still tests what its case is about.
            ids.push_back(line.Submit(Write(address, 0x000A, (sending != flip) ? 1 : 0)));
            autoRestore = flip;
        } else {
            const auto &regs = WindowRegisters();
            ids.push_back(line.Submit(Read(address, regs[static_cast<std::size_t>(pick(0, static_cast<int>(regs.size()) - 1))], 1)));
        }
        // The exchanges must have ended before their results are read. A full read queues twelve
        // requests, and all twelve are run to the end here.
        line.RunUntilIdle();
        for (int id : ids) {
            // A request that never ends fails the test, and the guard below then keeps EndedOf
            // from being asked for an id it does not have.
            EXPECT_TRUE(line.Ended().count(id)) << where.str() << ": a request never ended";
            if (line.Ended().count(id))
                check.Check(line.EndedOf(id), "window");
        }
        line.RunFor(pick(0, 400));
    }
    line.Close();

    // vn47p-cli read: a new process each time, the port closed between runs, each waiting for
    // what the run before kept of its last exchange. Every other run reads one setting alone
    // (`read temperature`, `read hardware_id`, `read offset`): its register and no other.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> all = {{0x0000, 6}, {0x0007, 6}, {0x0021, 1}};
    const std::uint16_t alone[] = {0x0000, 0x0021, 0x0004};
    for (int run = 0; run < CliRuns; ++run) {
        line.RunFor(pick(0, 300));
        // The window opens with WhenSending, these runs with Always, so one seed takes the engine
        // through both ways of probing against the same module, with the history left by the
        // window session.
        line.Open(link::Conversation::Probing::Always, true);
        std::vector<std::pair<std::uint16_t, std::uint16_t>> blocks = all;
        // Runs 0 and 2 read all three blocks, runs 1 and 3 one register alone.
        if (run % 2)
            blocks = {{alone[pick(0, 2)], 1}};
        for (const auto &[first, count] : blocks) {
            const int id = line.Submit(Read(address, first, count), CliRetries);
            line.RunUntilIdle();
            if (!line.Ended().count(id)) {
                ADD_FAILURE() << where.str() << ": a request never ended";
                continue;
            }
            const ModelLine::Exchange &x = line.EndedOf(id);
            check.Check(x, "cli");
            // A refused block is read one register at a time (0x0002 is no setting).
            if (x.outcome == Outcome::Refused && count > 1 && x.reply.size() >= 3 && (x.reply[2] == 2 || x.reply[2] == 3)) {
                // Reached only for exception codes 2 and 3, after the size test has made sure that
                // the code is there. A refused block of 6 from 0x0000 becomes five single reads:
                // 0x0000, 0x0001, 0x0003, 0x0004 and 0x0005. Each is checked as an exchange of its
                // own.
                for (std::uint16_t reg = first; reg < first + count; ++reg) {
                    if (reg == 0x0002)
                        continue;
                    const int one = line.Submit(Read(address, reg, 1), CliRetries);
                    line.RunUntilIdle();
                    if (line.Ended().count(one))
                        check.Check(line.EndedOf(one), "cli singly");
                }
            }
        }
        line.Close();
    }
    *firstWrong = check.m_firstWrong;
    // Printed after the whole session, when the model and the line hold their full histories. The
    // seed must be one that the case runs: AutoJitter25Fast:5 prints in a normal run, while a seed
    // above the count and not in the hard list prints nothing.
    if (const char *trace = std::getenv("VN47P_RANDOM_TRACE");
        trace && std::string(trace) == std::string(c.name) + ":" + std::to_string(seed))
        PrintTimeline(model, line);
    return tally;
}

TEST_P(LineRandom, NoValueTakenIsOneTheModuleDidNotHold) {
    const FaultCase &c = GetParam();
    int caseIndex = 0;
    // The index is found by name because gtest passes only the case itself. The parameters come
    // from Cases(), so the search ends; it has no bound of its own.
    while (Cases()[static_cast<std::size_t>(caseIndex)].name != std::string(c.name))
        ++caseIndex;
    Tally all;
    for (const int seed : SeedsOf(c.name)) {
        std::string firstWrong;
        const Tally t = RunSeed(c, caseIndex, seed, &firstWrong);
        // Covers the check below it only. Failures raised inside RunSeed have already happened by
        // then and carry the case and seed in their own text.
        SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed) + ": " + c.faults.Describe());
        EXPECT_EQ(t.wrong, 0) << "first: " << firstWrong;
        all.Add(t);
    }
    // Silence and "cannot tell" both leave the user without a value; refusals and spoiled
    // exchanges are not counted here. The limit below is one in ten: 500 exchanges allow 50.
    const int unanswered = all.noReply + all.cannotTell;
    std::cout << c.name << ": " << all.exchanges << " exchanges, " << all.replies << " replies, " << all.wrong
              << " wrong, " << all.noReply << " no reply, " << all.cannotTell << " cannot tell, " << all.refused
              << " refused, " << all.spoiled << " spoiled, " << all.wrongFrameRightValue
              << " other frames taken with right values\n";
    for (const auto &[kind, e] : all.examples)
        std::cout << "  wrong (" << kind << ", " << all.wrongKinds[kind] << "x): " << e << "\n";
    // A technician accepts a read left unanswered now and then, not one in ten.
    EXPECT_LE(unanswered * 10, all.exchanges) << unanswered << " of " << all.exchanges << " unanswered";
    // The checks above do not end the test when they fail, so a failing case still gets its row in
    // the table.
    Table().push_back({c.name, all});
}

INSTANTIATE_TEST_SUITE_P(Line, LineRandom, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the model itself: a fault in it would hide the engine's or invent some ----

struct ModelRow {
    const char *name;
    ModuleFaults faults;
    // Goes into register 0x000B: the interval in tenths of a second, before the period factor and
    // the drift are applied.
    std::uint16_t tenths;
};

class ModelLaw : public ::testing::TestWithParam<ModelRow> {};

// Whatever its faults, the module is one UART: its frames never overlap, each keeps 3.5
// characters from the one before, a reply starts no sooner than a turnaround after its request
// has arrived whole, and an automatic frame goes when due or right behind the frame in its way.
TEST_P(ModelLaw, TheLineIsPhysicalAndTheTimerKeepsItsPeriod) {
    const ModelRow &row = GetParam();
    // Both generators have fixed seeds, so a failure here repeats exactly on the next run.
    ModuleModel m(11, row.faults);
    m.Set(0x000A, 1);
    m.Set(0x000B, row.tenths);
    m.Start(0);
    std::mt19937 rng(5);
    const double c = m.CharMs();
    double t = 0;
    std::vector<double> written;
    // A minute of requests 20 to 400 ms apart, written without waiting for an answer. Many arrive
    // while a reply or an automatic frame is pending, which is where frames would overlap if the
    // model let them.
    while (t < 60000) {
        t += std::uniform_real_distribution<double>(20, 400)(rng);
        const auto reg = WindowRegisters()[rng() % WindowRegisters().size()];
        // A count of 2 may run into a register that is not there, so exceptions come under the
        // same timing checks as replies.
        const ByteFrame req = Read(1, reg, 1 + static_cast<std::uint16_t>(rng() % 2));
        m.HostWrites(req, t);
        written.push_back(t);
        (void)m.TakeArrivals(t);
    }
    // Two more seconds let the replies to the last requests go out before the list is examined.
    m.RunTo(t + 2000);
    const auto &sent = m.SentFrames();
    // Without enough frames the loop below would pass by having nothing to check; the count of
    // spacings after it guards the timer's part in the same way.
    ASSERT_GT(sent.size(), 100u);
    // The mean period in ms. The third row has 10 tenths and factor 0.3: 300 ms. The second has 2
    // tenths and drift 0.04: 208 ms.
    const double P = 100.0 * row.tenths * row.faults.periodFactor * (1 + row.faults.drift);
    // prevEnd starts far in the past so that the first frame passes the gap check; a negative
    // lastAuto means there is no automatic frame yet to measure from.
    double prevEnd = -1e9, lastAuto = -1, spacingSum = 0;
    int spacings = 0;
    for (const ModuleModel::Sent &s : sent) {
        SCOPED_TRACE(Hex(s.frame) + " at " + std::to_string(s.startAt));
        EXPECT_GE(s.startAt, prevEnd + 3.5 * c - 1e-9);
        // A lower bound, not an equality: a frame sent in chunks has pauses inside it and takes
        // longer than its characters alone.
        EXPECT_GE(s.endAt, s.startAt + c * static_cast<double>(s.frame.size()) - 1e-9);
        if (s.kind == ModuleModel::Kind::Automatic) {
            // For an automatic frame heardAt is the time it was due, for an answer the time its
            // request had arrived whole. A late automatic frame is accepted only if it starts
            // exactly 3.5 characters after the frame before it.
            const bool onTime = std::abs(s.startAt - s.heardAt) < 1e-9;
            const bool behind = std::abs(s.startAt - (prevEnd + 3.5 * c)) < 1e-9;
            EXPECT_TRUE(onTime || behind);
            if (lastAuto >= 0) {
                // Measured between due times, not starts, so a frame held up by another does not
                // blur the period. Both ends of a spacing may be shifted by the jitter, hence the
                // factor 2: 208 ms with 0.25 allows 104 to 312 ms.
                const double d = s.heardAt - lastAuto;
                EXPECT_GE(d, P * (1 - 2 * row.faults.jitter) - 1e-6);
                EXPECT_LE(d, P * (1 + 2 * row.faults.jitter) + 1e-6);
                spacingSum += d;
                ++spacings;
            }
            lastAuto = s.heardAt;
        } else {
            const double requestEnd = s.heardAt;
            EXPECT_GE(s.startAt, requestEnd + row.faults.turnaroundMinMs - 1e-9);
            // A request is 8 bytes, so it is whole 8 characters after it was written. This ties
            // the answer to a write that really took place.
            EXPECT_TRUE(std::any_of(written.begin(), written.end(), [&](double w) {
                return std::abs(w + 8 * c - requestEnd) < 1e-6;
            })) << "heard only once its last byte arrived";
            if (s.kind == ModuleModel::Kind::Reply) {
                // The answer carries the values held when the request was heard, not when the
                // reply went out; after a long turnaround the two can differ.
                for (std::size_t i = 0; i < s.values.size(); ++i)
                    EXPECT_EQ(s.values[i], m.ValueAt(static_cast<std::uint16_t>(s.first + i), s.heardAt));
            }
        }
        prevEnd = s.endAt;
    }
    ASSERT_GT(spacings, 10);
    EXPECT_NEAR(spacingSum / spacings, P, P * 0.05) << "the real period";
}

ModuleFaults Jittery() {
    ModuleFaults f;
    f.jitter = 0.25, f.drift = 0.04, f.chunksMax = 3, f.turnaroundMinMs = 0, f.turnaroundMaxMs = 200;
    return f;
}
// With the 10 tenths of its row the module sends every 300 ms and takes 150 to 250 ms to answer,
// so most of a period goes by before a reply.
ModuleFaults Apart() {
    ModuleFaults f;
    f.periodFactor = 0.3, f.turnaroundMinMs = 150, f.turnaroundMaxMs = 250;
    return f;
}
const ModelRow kModelRows[] = {
    {"Exact", ModuleFaults{}, 1},
    {"JitterDriftChunksTurnarounds", Jittery(), 2},
    {"PeriodApartLongTurnaround", Apart(), 10},
};
INSTANTIATE_TEST_SUITE_P(Model, ModelLaw, ::testing::ValuesIn(kModelRows),
                         [](const auto &info) { return std::string(info.param.name); });

struct AnswerRow {
    const char *name;
    ByteFrame request;
    bool refuseBlocks;
    // Left empty where the module must stay silent.
    ByteFrame reply;  // without its CRC
};

class ModelAnswers : public ::testing::TestWithParam<AnswerRow> {};

// Each row gets a fresh module with 0x0009 refused, so a block that contains that register must be
// refused as a whole. The temperature is held still, so the 253 expected in the block read cannot
// move while the request is on its way.
TEST_P(ModelAnswers, AsAModbusSlaveWithTheModulesRegisters) {
    const AnswerRow &row = GetParam();
    ModuleFaults f;
    f.temperatureEveryMs = 0;
    f.refuseBlocks = row.refuseBlocks;
    f.refused = {0x0009};
    ModuleModel m(1, f);
    m.Set(0x0000, 253);
    m.Set(0x0004, 0);
    m.Start(0);
    m.HostWrites(row.request, 0);
    m.RunTo(100);
    ByteFrame got;
    for (const auto &b : m.TakeArrivals(100))
        got.push_back(b.second);
    // All bytes that arrive within 100 ms are compared as text, so a surplus byte fails as surely
    // as a missing one, and a silent row must yield nothing at all.
    EXPECT_EQ(Hex(got), row.reply.empty() ? "" : Hex(test::WithCrc(row.reply)));
}

// An exception sets the top bit of the function: 0x03 comes back as 0x83, 0x06 as 0x86. Code 2
// answers a register that cannot be read or written so, code 3 a bad count or value. The offset
// takes 0xFFF6 (-10) but not 200.
const AnswerRow kAnswers[] = {
    {"ReadOne", Read(1, 0x0021, 1), false, {1, 3, 2, 0x12, 0x34}},
    {"ReadBlock", Read(1, 0x0000, 6), false, {1, 3, 12, 0, 253, 0, 1, 0, 0, 0, 5, 0, 0, 1, 0x36}},
    {"ReadTwoAcrossAGap", Read(1, 0x0005, 2), false, {1, 0x83, 2}},
    {"ReadRefusedRegister", Read(1, 0x0009, 1), false, {1, 0x83, 2}},
    {"ReadBlockHoldingARefusedRegister", Read(1, 0x0007, 6), false, {1, 0x83, 2}},
    {"ReadBlockRefused", Read(1, 0x000A, 2), true, {1, 0x83, 2}},
    {"ReadOneWhereBlocksAreRefused", Read(1, 0x000B, 1), true, {1, 3, 2, 0, 10}},
    {"ReadNothing", Read(1, 0x0000, 0), false, {1, 0x83, 3}},
    {"WriteOffset", Write(1, 0x0004, 0xFFF6), false, {1, 6, 0, 4, 0xFF, 0xF6}},
    {"WriteOffsetOutOfRange", Write(1, 0x0004, 200), false, {1, 0x86, 3}},
    {"WriteTemperature", Write(1, 0x0000, 1), false, {1, 0x86, 2}},
    {"OtherStation", Read(2, 0x0000, 1), false, {}},
};
INSTANTIATE_TEST_SUITE_P(Model, ModelAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto &info) { return std::string(info.param.name); });

// Follows writes through to their effects: the offset moves the temperature at once, and the
// interval and switch start the sending. Held and Truth rest on the history that this test checks.
TEST(Model, AWriteChangesWhatItHoldsAndHowItSends) {
    ModuleFaults f;
    f.temperatureEveryMs = 0;
    ModuleModel m(3, f);
    m.Set(0x0000, 250);
    m.Start(0);
    m.HostWrites(Write(1, 0x0004, 5), 0);
    m.RunTo(50);
    EXPECT_EQ(m.ValueAt(0x0004, 50), 5);
    EXPECT_EQ(m.ValueAt(0x0000, 50), 255) << "the offset is in the temperature";
    // At 1 ms the request is still arriving, so the old value stands: 250 before the write, 250 +
    // 5 = 255 after it, and therefore two values over the whole span.
    EXPECT_EQ(m.ValueAt(0x0000, 1), 250);
    const auto during = m.ValuesDuring(0x0000, 0, 50);
    EXPECT_EQ(during.size(), 2u);
    m.HostWrites(Write(1, 0x000B, 2), 100);
    // The interval is written first, so that the sending begins with 200 ms and not with the value
    // held before. Counted from the write at 120 ms, the fifth frame is due shortly after 1120 ms;
    // the run ends at 1130, in time for it and too early for a sixth.
    m.HostWrites(Write(1, 0x000A, 1), 120);
    m.RunTo(1130);
    int automatic = 0;
    for (const auto &s : m.SentFrames())
        automatic += s.kind == ModuleModel::Kind::Automatic;
    EXPECT_EQ(automatic, 5) << "every 0.2 s from the write that turned it on";
}

struct RogueRow {
    const char *name;
    ModuleFaults::Rogue rogue;
    // What register 0x000A says, which the rogue behaviour may contradict.
    std::uint16_t autoSend;
    bool sends;  // at all within a minute
};

class ModelRogue : public ::testing::TestWithParam<RogueRow> {};

TEST_P(ModelRogue, ItsSendingNeedNotBeWhatItsRegisterSays) {
    const RogueRow &row = GetParam();
    ModuleFaults f;
    f.rogue = row.rogue;
    f.rogueMeanMs = 3000;
    ModuleModel m(9, f);
    m.Set(0x000A, row.autoSend);
    // Every 0.1 s makes about 600 frames in the minute if the sending is never broken off; the
    // limits of 50 and 550 below are set against that number.
    m.Set(0x000B, 1);
    m.Start(0);
    m.RunTo(60000);
    int automatic = 0;
    for (const auto &s : m.SentFrames())
        automatic += s.kind == ModuleModel::Kind::Automatic;
    // Works both ways: a module that must not send fails on a single frame, and one that must send
    // fails on none.
    EXPECT_EQ(automatic > 0, row.sends);
    if (row.rogue == ModuleFaults::Rogue::StartsAndStops) {
        EXPECT_TRUE(automatic > 50 && automatic < 550) << automatic << ": on and off by turns";
    }
    // If the register followed the sending, reading it would give the behaviour away, and these
    // cases would no longer test what their name says.
    EXPECT_EQ(m.ValueAt(0x000A, 60000), row.autoSend) << "its register never changed";
}

const RogueRow kRogues[] = {
    {"HonestOff", ModuleFaults::Rogue::None, 0, false},
    {"SendsWhileOff", ModuleFaults::Rogue::SendsWhileOff, 0, true},
    {"StartsOnItsOwn", ModuleFaults::Rogue::StartsAndStops, 0, true},
    {"StopsOnItsOwn", ModuleFaults::Rogue::StartsAndStops, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Model, ModelRogue, ::testing::ValuesIn(kRogues),
                         [](const auto &info) { return std::string(info.param.name); });

// Repeated over 40 seeds because the arrival time and how much of the frame comes through vary
// from seed to seed.
TEST(Model, AnEarlierRunsReplyArrivesShortlyAfterThePortOpensAndOnlyThen) {
    int seen = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        ModuleFaults f;
        f.earlierReply = true;
        ModuleModel m(seed, f);
        m.Start(0);
        m.HostCloses(0);
        m.HostOpens(500);
        m.RunTo(700);
        const auto bytes = m.TakeArrivals(700);
        // The switch for automatic sending is not set and nothing is written, so the earlier run's
        // reply must be the only frame.
        ASSERT_EQ(m.SentFrames().size(), 1u);
        EXPECT_TRUE(m.SentFrames()[0].earlier);
        for (const auto &b : bytes)
            EXPECT_GT(b.first, 500.0);
        // Fewer bytes than the frame has are allowed: the host may catch only a part of it, or
        // nothing, which is why back() below is called only when there are bytes.
        EXPECT_LE(bytes.size(), m.SentFrames()[0].frame.size());
        seen += bytes.size() == m.SentFrames()[0].frame.size();
        if (!bytes.empty()) {
            EXPECT_LE(bytes.back().first, 500 + f.earlierWithinMs + 20);
        }
    }
    // More than half of the 40 seeds must deliver the whole frame, or the fault would mostly show
    // up as fragments.
    EXPECT_GT(seen, 20) << "mostly whole";
}

} // namespace
} // namespace vn47p

namespace vn47p::test {
namespace {

// The window's reads one after another beside a module that sends every tenth of a second and
// has no neighbour for the hardware ID: after the pair is refused, the register is asked alone,
// and each of the reads ends with the module's value.
class LineModelTurnaround : public ::testing::TestWithParam<double> {};

TEST_P(LineModelTurnaround, TheHardwareIdIsAskedAloneOnceItsPairIsRefusedAndEachReadEnds) {
    ModuleFaults faults;
    // Equal bounds make the turnaround constant, so each parameter tests one position of the reply
    // against the 100 ms sending period.
    faults.turnaroundMinMs = faults.turnaroundMaxMs = GetParam();
    ModuleModel model(11, faults);
    model.Set(0x0001, 1);
    model.Set(0x000A, 1);
    model.Set(0x000B, 1);
    // This lies in the 200 to 300 that RunSeed uses for temperatures, so its size does not set it
    // apart from a temperature.
    model.Set(0x0021, 250);
    model.Start(0);
    ModelLine line(model);
    line.Open(link::Conversation::Probing::WhenSending);
    line.RunFor(300);
    const std::uint16_t regs[] = {0x0001, 0x0004, 0x000B, 0x0021};
    // Twelve rounds over four registers ask each of them three times.
    for (int i = 0; i < 12; ++i) {
        const std::uint16_t reg = regs[i % 4];
        const int id = line.Submit(Read(1, reg, 1));
        ASSERT_TRUE(line.RunUntilIdle(5000)) << i;
        const ModelLine::Exchange &x = line.EndedOf(id);
        EXPECT_EQ(x.outcome, link::Outcome::Reply) << i << " reg " << reg;
        if (x.outcome == link::Outcome::Reply) {
            // The value now may stand for the value at the time of the reply because nothing
            // writes to these four registers during the test. For the temperature this would not
            // do, and a span as in CheckReply would be needed.
            EXPECT_EQ(x.reply[3] << 8 | x.reply[4], model.ValueAt(reg, static_cast<double>(line.Now()))) << i;
        }
        // Pauses of 10, 27, 44, 61 and 78 ms move the requests through the sending period. Five
        // pauses against four registers mean that a register meets a different pause each time it
        // comes round.
        line.RunFor(10 + 17 * (i % 5));
    }
}

// A turnaround short against the period, and one that puts every reply near the next frame.
INSTANTIATE_TEST_SUITE_P(Line, LineModelTurnaround, ::testing::Values(5.0, 80.0));

} // namespace
} // namespace vn47p::test
