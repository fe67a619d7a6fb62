#pragma once
// The module as hardware behaves, in virtual time, for tests that must count wrong values.
//
// ModuleModel is one VN47-P on a serial line: the register set of vn47p-sim, answers to
// function 03 (any count over existing registers) and 06 (the echo), exception 02 for what it
// does not have, and its automatic sending of the temperature. Every imperfection real modules
// show can be switched on: a free-running timer with jitter and drift, a real period apart
// from its register, sending that starts or stops on its own, replies in chunks, turnarounds
// drawn per reply, refused blocks or registers, a reply of an earlier run still on its way.
// Line time is physical: the module hears a request only once its last byte has arrived, its
// own frames take their line time one after another (one UART), and it hears while it sends.
//
// It knows the truth: every frame it sent, what it answered with which values, and the
// history of each register, so a test can say whether a value taken was ever held.
//
// ModelLine connects it to a link::Conversation in virtual time: the engine's writes go to the
// model, the model's bytes come back with their arrival ticks, and time moves to whichever of
// the two has something to do next. No sleeping, no event loop.
#include "codec/Codec.h"
#include "link/Conversation.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vn47p::test {

// Every switch off: an exact module with a fixed turnaround.
struct ModuleFaults {
    // Automatic sending. Each frame strays from its place on the timer's grid by up to
    // jitter x the period either way (0.25 at most keeps frames in order); the grid's period is
    // drift longer (+) or shorter (-) than it should be; and the real period is the register's
    // times periodFactor.
    double jitter = 0;
    double drift = 0;
    double periodFactor = 1;
    enum class Rogue {
        None,
        SendsWhileOff,    // sends at the register's interval whatever 0x000A says
        StartsAndStops,   // its sending turns on and off by itself now and then
    };
    Rogue rogue = Rogue::None;
    double rogueMeanMs = 4000;  // StartsAndStops: mean time between changes

    // Replies.
    double turnaroundMinMs = 5, turnaroundMaxMs = 5;  // drawn per reply from this range
    int chunksMax = 1;                                // 2 or 3: replies in 2..chunksMax pieces
    double chunkGapMinMs = 1, chunkGapMaxMs = 5;      // the silence between pieces
    bool refuseBlocks = false;                        // exception 02 for any read of more than one
    std::vector<std::uint16_t> refused;               // registers it refuses even alone (02)
    // At each HostOpens, a reply to a read of an earlier run is on its way: it starts between
    // earlierLeadMs before the port opened (its first bytes are lost then) and earlierWithinMs
    // after, its request heard one turnaround before.
    bool earlierReply = false;
    double earlierLeadMs = 8, earlierWithinMs = 60;

    // The live temperature moves by 1..temperatureStep tenths, on average every
    // temperatureEveryMs (0: never).
    int temperatureStep = 3;
    double temperatureEveryMs = 60;

    std::string Describe() const;
};

// The line the module is set to: characters take bitsPerChar / baud each.
struct ModuleLine {
    long baud = 9600;
    int bitsPerChar = 10;
};

class ModuleModel {
public:

    // What the module sent and why.
    enum class Kind {
        Reply,      // an answer of function 03 with values
        Echo,       // the echo of a write it carried out
        Exception,  // a refusal
        Automatic,  // its own temperature frame
    };
    struct Sent {
        Kind kind;
        ByteFrame frame;
        ByteFrame request;         // what it answers (empty for Automatic)
        bool earlier = false;      // the request was one of an earlier run's
        double heardAt = 0;        // the request had fully arrived (Automatic: when it was due)
        double startAt = 0;        // its first bit on the line
        double endAt = 0;          // its last byte arrived at the host
        std::uint16_t first = 0;   // Reply: the first register; Echo: the register
        std::vector<std::uint16_t> values;  // Reply: the registers' values; Echo, Automatic: one
    };

    ModuleModel(std::uint64_t seed, ModuleFaults faults, ModuleLine line = {});

    // The registers as the module starts (before Start). Values of 0x0000 set the sensor.
    void Set(std::uint16_t reg, std::uint16_t value);
    // Time begins at t: the timer starts if the module sends.
    void Start(double t);

    // The host's request: its first byte goes on the line at t.
    void HostWrites(const ByteFrame &frame, double t);
    // The host's port opens (bytes before this are lost) or closes.
    void HostOpens(double t);
    void HostCloses(double t);
    // When the earlier run's request whose reply was on its way at the last HostOpens went on
    // the line: what that run would have kept as the moment its exchange began.
    std::optional<double> EarlierWrittenAt() const { return m_earlierWritten; }

    // Carries the module through everything due up to t.
    void RunTo(double t);
    // The next moment anything happens (a byte at the host, or within the module), after the
    // last RunTo; empty while nothing ever will.
    std::optional<double> NextEvent() const;
    // Bytes that have arrived at the host up to t (RunTo(t) first), each with its arrival
    // time, and taken away.
    std::vector<std::pair<double, std::uint8_t>> TakeArrivals(double t);

    // ---- the truth ----
    static bool Exists(std::uint16_t reg);
    bool Refuses(std::uint16_t reg) const;
    std::uint16_t ValueAt(std::uint16_t reg, double t) const;
    // Every value reg held at some moment in [from, to].
    std::vector<std::uint16_t> ValuesDuring(std::uint16_t reg, double from, double to) const;
    bool Held(std::uint16_t reg, std::uint16_t value, double from, double to) const;
    const std::vector<Sent> &SentFrames() const { return m_sent; }
    double CharMs() const { return m_charMs; }
    const ModuleLine &Line() const { return m_line; }
    std::uint8_t Address() const { return static_cast<std::uint8_t>(ValueAt(0x0001, m_now)); }
    const ModuleFaults &Faults() const { return m_f; }

    // The registers that exist, in order (those a read of one may ask for).
    static const std::vector<std::uint16_t> &Registers();

private:
    struct Job {
        Sent sent;
        double ready;
        std::uint64_t seq;
        bool chunked;
    };
    struct Heard {
        ByteFrame frame;
        double at;
        bool earlier;
    };

    void Record(std::uint16_t reg, std::uint16_t value, double t);
    // readyAt: when the answer is ready to go, if not one turnaround after it was heard.
    void Answer(const Heard &h, std::optional<double> readyAt = std::nullopt);
    void ComposeAutomatic(double t);
    double Period() const;
    void RestartTimer(double t);
    bool ShouldSend() const;
    void Queue(Sent s, double ready, bool chunked);
    double NextTxAt() const;
    void StartTx(double t);
    double Uniform(double lo, double hi);
    ByteFrame EarlierRequest();

    ModuleFaults m_f;
    ModuleLine m_line;
    double m_charMs;
    std::mt19937_64 m_rng;
    double m_now = 0;

    std::map<std::uint16_t, std::vector<std::pair<double, std::uint16_t>>> m_history;
    int m_sensor = 250;  // tenths, before the offset

    // host to module
    double m_hostLineFree = -1e18;
    std::deque<Heard> m_heard;  // in order of arrival

    // automatic sending
    bool m_rogueOn = false;  // StartsAndStops: what the firmware does
    std::optional<double> m_nextFlip;
    double m_gridFrom = 0;   // the timer's anchor
    std::int64_t m_gridK = 0;
    std::optional<double> m_nextAuto;

    std::optional<double> m_nextTemperature, m_nextModuleTemp;

    // module to host
    std::vector<Job> m_jobs;
    std::uint64_t m_seq = 0;
    double m_txFree = -1e18;
    std::deque<std::pair<double, std::uint8_t>> m_bytes;  // on their way to the host
    bool m_open = true;
    double m_openFrom = -1e18;
    double m_closedFrom = 1e18;
    std::optional<double> m_earlierWritten;

    std::vector<Sent> m_sent;
};

// The model and one conversation engine, in virtual time counted in whole milliseconds.
class ModelLine : public link::IHost {
public:
    struct Exchange {
        int id = 0;
        link::Outcome outcome = link::Outcome::NoReply;
        ByteFrame request, reply;
        int attempts = 0;
        std::int64_t firstWrite = -1;  // the request first went on the line
        std::int64_t replyTick = -1;   // the frame taken as its reply ended
        std::int64_t endedAt = -1;
    };

    // Ticks start near the 32-bit wrap, so every run crosses it.
    static constexpr link::Tick Base = 0xFFFF0000u;

    explicit ModelLine(ModuleModel &model);

    // A new run: a fresh engine on a freshly opened port, as a new process would have. With
    // recorded, the run before kept until when its answer could come (as the programs keep it
    // in their runtime folder), and the new one listens only briefly after that.
    void Open(link::Conversation::Probing probing, bool recorded = false);
    // The port closes: the engine goes, bytes that arrive until the next Open are lost.
    void Close();

    int Submit(const ByteFrame &frame, int retries = 0, int waitMs = -1);
    // Runs virtual time until every request has ended (or limitMs more have passed).
    bool RunUntilIdle(std::int64_t limitMs = 120000);
    // Lets virtual time pass, delivering and advancing as due.
    void RunFor(std::int64_t ms);

    std::int64_t Now() const { return m_now; }
    link::Conversation &Engine() { return *m_eng; }
    const std::map<int, Exchange> &Ended() const { return m_ended; }
    // Every frame the engines wrote, with its tick: for tracing a case.
    const std::vector<std::pair<std::int64_t, ByteFrame>> &Written() const { return m_written; }
    const Exchange &EndedOf(int id) const { return m_ended.at(id); }
    static link::Tick T(std::int64_t ms) { return static_cast<link::Tick>(Base + static_cast<std::uint64_t>(ms)); }

    // IHost
    bool Write(const ByteFrame &frame) override;
    void OnSent(const link::SentInfo &s) override;
    void OnFrame(const link::FrameInfo &f) override;
    void OnEnded(const link::EndInfo &e) override;

private:
    void Step();
    std::int64_t Untick(link::Tick t) const { return m_now + static_cast<std::int32_t>(t - T(m_now)); }

    ModuleModel &m_model;
    std::unique_ptr<link::Conversation> m_eng;
    std::int64_t m_now = 0;
    std::map<int, Exchange> m_pending;
    std::map<int, Exchange> m_ended;
    std::vector<std::pair<std::int64_t, ByteFrame>> m_written;
};

} // namespace vn47p::test
