#pragma once
// The conversation with the module on one serial line, for the window and vn47p-cli alike.
//
// Pure logic over bytes and the times they arrived: the host feeds what the serial layer
// received (with its arrival tick), submits requests, and calls Advance when NextDue says so;
// the engine decides when a request may go (one on the line at a time, after 3.5 characters of
// silence, clear of the module's automatic frames), which frame answers it, and how each
// request ends. It writes through the host and tells the host everything it saw, in order.
//
// The module's automatic sending is a temperature frame that looks exactly like the reply to a
// read of one register. Such a read therefore goes on the line as a read of two registers (the
// one wanted and its neighbour), whose reply no automatic frame can be mistaken for; the host
// gets the reply in the shape of its own request. Only where the module refuses that read is the
// register asked alone and its reply told apart by time: the engine learns each station's period,
// phase and spread from the frames it sends (its interval register is a first guess, never the
// last word), holds the request so that its reply does not meet a due automatic frame, takes no
// frame that came sooner than the station has ever answered, and when two frames still cannot
// be told apart it asks again, and at last says so instead of guessing from the value.
#include "codec/Codec.h"
#include "codec/FrameSplitter.h"
#include "device/LineStats.h"
#include "device/Outcome.h"
#include "link/Fifo.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vn47p::link {

// Milliseconds of the host's monotonic clock, cut to 32 bits (it wraps; differences do not).
using Tick = std::uint32_t;

using device::Outcome;

enum class Role {
    Reply,      // answers the request under way (its end follows in OnEnded)
    Automatic,  // the module's automatic sending of its temperature
    Unasked,    // a frame that answers nothing of ours (another master, a stray echo)
    Late,       // fits the request whose wait ran out: taken for nothing
    Probe,      // answers the engine's own read of a station's automatic-sending registers
};

struct Request {
    ByteFrame frame;     // with its CRC
    int tag = 0;         // the host's own (the window's ReplyKind)
    int waitMs = -1;     // after the request has left the wire; -1: 1000 ms and 30 characters
    int retries = 0;     // repeats of a request left without a reply or with a spoiled one
};

struct SentInfo {
    int id;
    int tag;
    bool probe;      // the engine's own read, not a request of the host's
    int attempt;     // 0 for the first time, 1.. for repeats
    const ByteFrame &frame;
    Tick tick;
};

struct FrameInfo {
    Role role;
    int id;          // the request it answers or fits (Reply, Late, Probe); -1 otherwise
    int tag;
    const ByteFrame &frame;
    Tick tick;       // when its last byte arrived
};

struct EndInfo {
    int id;
    int tag;
    Outcome outcome;
    const ByteFrame &request;
    const ByteFrame &reply;  // Reply, Refused, Mismatch: the frame; otherwise empty
    int attempts;            // how many times it went on the line
    std::uint32_t roundTripMs;  // Reply, Refused, Mismatch: from written to last byte
};

class IHost {
public:
    virtual ~IHost() = default;
    // True when the serial layer took the whole frame.
    virtual bool Write(const ByteFrame &frame) = 0;
    // Right before a request is written: an answer to it may be on the line until answerBy (its
    // line time and its whole wait), so that whoever opens the port next can wait that long.
    virtual void OnWriting(Tick answerBy) { (void)answerBy; }
    virtual void OnSent(const SentInfo &) {}
    virtual void OnFrame(const FrameInfo &) {}
    // Bytes that make no frame, as one piece (a single byte is noise too).
    virtual void OnNoise(const ByteFrame &, Tick) {}
    virtual void OnEnded(const EndInfo &) {}
};

struct LineTiming {
    long baud = 9600;
    int bitsPerChar = 10;  // start, 8 data, parity when used, stop bits
};

// What the engine knows of one station's automatic sending.
struct AutoModel {
    enum class State { Unknown, Off, On };
    State state = State::Unknown;
    double periodMs = 0;              // 0 while unknown
    std::optional<std::int64_t> last; // arrival of the last automatic frame seen
    std::optional<std::int64_t> lastSeen;  // of any automatic frame, displaced or not
    double jitterMs = 0;              // how far arrivals strayed from the prediction, lately
    // The latest strays, each of one interval: the second largest is the spread, so that one
    // frame that waited unseen behind another does not widen every band for long.
    double strays[8] = {};
    int nStrays = 0, nextStray = 0;
    // The latest intervals between frames, each divided by the periods it spans: their median
    // is the period, whatever the register says.
    double samples[8] = {};
    int nSamples = 0, nextSample = 0;
    // The values its frames of the sending (or frames that fit nothing) carried lately, and when.
    static constexpr int Carried = 8;
    std::pair<std::uint16_t, std::int64_t> carried[Carried] = {};
    int nextCarried = 0;
    // Frames of its shape that could not be told from a reply, or came late for one: the
    // sending's or the reply's, either.
    std::pair<std::uint16_t, std::int64_t> untold[Carried] = {};
    int nextUntold = 0;
    // The live and the module's temperature (0x0000, 0x0005) as its latest replies of two
    // registers or more gave them, and when: what a frame of its sending would carry.
    std::int16_t temperature[2] = {};
    std::optional<std::int64_t> temperatureAt[2];
    bool temperatureRefused = false;  // the engine's read of it had no answer
    bool periodFromRegister = false;  // the module said it; frames seen only refine the phase
    bool probed = false;              // its registers were asked for since the port opened
    bool seen = false;                // a frame of its automatic sending was seen
    bool phaseWaited = false;         // a request was held a period for its phase, in vain
    bool lastDisplaced = false;       // last came right behind a frame of ours: its time tells no phase
};

class Conversation {
public:
    static constexpr int DefaultWaitMs = 1000;
    static constexpr int WaitChars = 30;
    static constexpr int GuardMinMs = 100;
    static constexpr int GuardChars = 30;
    static constexpr int MaxRepeats = 2;  // of a request whose reply could not be told
    // Held bytes that make no frame yet are judged once the line has been quiet this long: the
    // window's idle gap of 100 ms and its 300 ms reply timer.
    static constexpr int QuietJudgeMs = 400;

    explicit Conversation(IHost &host);

    void SetLine(const LineTiming &line);
    // When the engine reads a station's automatic-sending registers (0x000A-0x000B) itself,
    // before a read whose reply could be taken for an automatic frame:
    enum class Probing {
        Never,
        WhenSending,  // once it has seen the station send on its own, to learn the exact period
        Always,       // also before the first such read of a station it knows nothing of
    };
    void SetProbing(Probing p) { m_probing = p; }
    // When a read of one register goes on the line as a read of two:
    enum class Pairing {
        Never,
        UnlessOff,  // unless the station is known not to send on its own (said so, none seen)
        Always,
    };
    void SetPairing(Pairing p) { m_pairing = p; }
    // Right after the port opened, the line may still carry the answer to a request of whoever
    // had it before (a run that was interrupted): the first request waits until the line has
    // been quiet for quietMs, and at most maxMs. Where that run said until when its answer could
    // come (until, if ahead of now and no more than MaxRecordedMs), the listening begins then.
    void Settle(Tick now, int quietMs = SettleQuietMs, int maxMs = SettleMaxMs, std::optional<Tick> until = {});
    // Whether a request submitted at now would still wait for the quiet listened for at the open.
    bool Settling(Tick now) const;
    // Without word of the run before: long enough for the rest of a reply on its way, or one that
    // starts within a module's usual turnaround; short enough to find between the frames of a
    // module that sends every tenth of a second.
    static constexpr int SettleQuietMs = 70;
    static constexpr int SettleMaxMs = 250;
    // With word of it: a frame under way shows itself within a Modbus silence, twice over for a
    // host that sees bytes a little late.
    static int QuietSettleMs(const LineTiming &line);
    static constexpr int MaxRecordedMs = 1100;
    const LineTiming &Line() const { return m_line; }

    // Queues a request; it goes when the line is the engine's to use. Gives its id.
    int Submit(const Request &r, Tick now);
    // Bytes as the serial layer received them, all at tick.
    void Receive(const std::uint8_t *data, std::size_t len, Tick tick, Tick now);
    void Receive(const ByteFrame &bytes, Tick tick, Tick now) { Receive(bytes.data(), bytes.size(), tick, now); }
    // Lets due time pass: sends what may go, ends waits that ran out.
    void Advance(Tick now);
    // When Advance should next be called; nothing while there is nothing to wait for.
    std::optional<Tick> NextDue() const;
    // The line went quiet: what is held and makes no frame yet is judged as one burst.
    void Flush(Tick now);
    // The port was opened or closed: everything held, queued and awaited is let go.
    void Reset(Tick now);

    bool Busy() const { return m_current.has_value() || !m_queue.empty(); }
    // Where the conversation stands.
    enum class State {
        Idle,      // nothing queued, nothing awaited
        Settling,  // the port just opened: the line is listened to before the first request
        Holding,   // a request is queued, held for the line's silence, a guard or the sending
        Awaiting,  // a request is on the line, its reply not come
        Deciding,  // frames that may be its reply are held until they can be told
    };
    State Now() const;
    // A request is on the line and its wait has not run out: when it will at the latest.
    std::optional<Tick> InFlightUntil() const;
    // The host's requests that have not gone yet end as dropped; the one on the line goes on.
    void DropQueued();
    // The host's requests not ended yet (the engine's own reads not counted).
    std::size_t Queued() const;
    const device::LineStats &Stats() const { return m_stats; }
    // Bytes received and not yet told as a frame or as noise.
    std::size_t PendingBytes() const;
    // Bytes let go of unjudged by Reset, since the engine was made.
    std::uint64_t DiscardedBytes() const { return m_discarded; }
    void ClearStats() { m_stats = {}; }
    // The station whose reply was taken last: automatic frames of others are not its temperature.
    std::optional<int> LastStation() const { return m_lastStation; }
    const AutoModel *Model(int station) const;
    // How long the module took to start its reply, as measured; empty before the first reply.
    std::optional<std::pair<double, double>> Turnaround() const;

private:
    struct Pending {
        int id;
        Request req;
        bool probe = false;
        int attempts = 0;
        int cannotTell = 0;
        int missing = 0;  // repeats for a missing or spoiled reply so far
        std::uint16_t reading[2] = {};  // values read so far, for a reply told by time alone
        int readings = 0;
        bool alone = false;  // the frame taken was the only one of its shape while its reply could come
        bool doubted = false;  // a second frame came while its reply could: readings must agree
        bool temperatureAsked = false;  // the engine read the temperature for it first
    };
    struct Mark {
        std::uint64_t end;  // absolute offset just past the bytes of this arrival
        std::int64_t t;
    };
    struct Candidate {
        ByteFrame frame;
        std::int64_t t;
    };
    struct Wait {
        Pending p;
        std::int64_t written;
        std::uint64_t rxAtWrite;  // bytes handed over before the write returned arrived before it
        std::int64_t left;       // the request has left the wire
        std::int64_t deadline;
        bool ambiguous = false;  // its reply looks like an automatic frame
        int station = -1;
        ByteFrame wire;          // what went on the line (the host's frame, or its pair read)
        int pairAt = -1;         // a pair read: which of its two words the host asked for
        std::vector<Candidate> held;  // frames that may be the reply or an automatic frame
        // Why the frames in held are held, and so what one frame alone means at decideAt.
        enum class Hold {
            PhaseUnknown,      // the station said it sends, none of its frames seen: the reply
            PhaseUnknownSeen,  // seen sending, its next frame's place unknown: cannot tell
            Alone,             // never seen sending, held until no second frame can come: the reply
            ByPhase,           // where a frame of the sending was due: that frame
            ClearOfBands,      // clear of every band, waiting for a second frame: the reply
        };
        Hold hold = Hold::PhaseUnknown;
        // A frame taken for the sending by its place while this waited.
        enum class Sending {
            NotSeen,
            Sure,      // where no reply could have come, or right where the timer puts one
            Doubtful,  // where the reply could have come too: any later frame cannot be told
        };
        Sending sending = Sending::NotSeen;
        std::optional<std::int64_t> decideAt;
    };

    std::int64_t Unwrap(Tick t);
    // When the listening at the open ends, as far as the line has shown (m_settleFrom set).
    std::int64_t SettledAt() const;
    Tick Wrap(std::int64_t t) const { return static_cast<Tick>(static_cast<std::uint64_t>(t)); }
    double CharMs() const;
    double LineMs(std::size_t bytes) const { return CharMs() * static_cast<double>(bytes); }
    // Whole milliseconds that n characters take on the line, rounded up.
    int CharsMs(std::size_t n) const;
    int WaitMsOf(const Request &r) const;
    int GuardMs() const;

    void Pump(std::int64_t now);
    std::int64_t MarkTime(std::uint64_t offset) const;
    void Consume(std::size_t n);
    void TakePieces(std::int64_t now);
    void JudgeRest(std::int64_t now);
    void HandleFrame(const ByteFrame &frame, std::uint64_t at, std::int64_t first, std::int64_t last,
                     std::int64_t now);
    void HandleNoise(const ByteFrame &bytes, std::int64_t last);
    void Unasked(const ByteFrame &frame, std::int64_t t);
    // Tells the host of a frame, keeping what the station's unasked frames carried.
    void Tell(const FrameInfo &f);
    // Whether a value is within a degree of one that frames of the station's sending carried
    // lately; with untold, of one that frames which may have been its sending carried.
    bool CarriedLately(int station, std::uint16_t value, std::int64_t now, bool untold = false) const;
    // How long a temperature read stays a guide to what the sending carries, and how far it may
    // have moved meanwhile: 10 °C, and 100 °C a second (in tenths, and tenths a millisecond).
    static constexpr int TemperatureFreshMs = 1000, TemperatureMoves = 100;
    // Within what the sensor may have moved since (within < 0), or within `within` tenths, of a
    // temperature the station gave lately.
    bool NearItsTemperature(int station, std::uint16_t value, std::int64_t t, int within = -1) const;
    // Whether temperature i of m was read no longer than withinMs before t.
    static bool FreshTemperature(const AutoModel &m, int i, std::int64_t t, int withinMs = TemperatureFreshMs);
    // The sending carries a temperature that wanders slowly: within a degree of one it carried, a
    // value is one its next frame may carry.
    static constexpr int CarriedWander = 10;
    bool UnlikeItsSending(int station, std::uint16_t value, std::int64_t t) const;
    // A frame of the shape of the sending, for the read under way, that carries what the
    // sending cannot.
    bool Unlike(const ByteFrame &frame, std::int64_t t) const;
    void Sighting(int station, std::int64_t t, bool timed = true);
    // Whether t is where a due automatic frame of the model, or a reply beside it, could end.
    bool InBand(const AutoModel &m, std::int64_t t, std::int64_t *bandEnd) const;
    std::optional<std::pair<double, double>> ReplyWindow(const Wait &w) const;
    void OnCandidate(const ByteFrame &frame, std::int64_t t, std::int64_t now);
    void Decide(std::int64_t now, bool force);
    void Accept(const ByteFrame &frame, std::int64_t t);
    void Learn(const ByteFrame &request, const ByteFrame &reply);
    void End(Outcome o, const ByteFrame &reply, std::int64_t now, std::uint32_t rtt = 0);
    void TrySend(std::int64_t now);
    std::int64_t EarliestSend(const Pending &p, std::int64_t now, bool *waitingForPhase) const;
    // When the line is free for any request: its silence, a guard, a settle, an unclear wait.
    std::int64_t LineFreeAt(std::int64_t now) const;
    // When a read whose reply could pass for a frame of the station's sending may go, from s:
    // clear of the frames due, its reply too.
    std::int64_t Placement(const AutoModel &m, const Pending &p, std::int64_t s) const;
    bool Ambiguous(const ByteFrame &request) const;
    // Whether the host's read of one register goes as a read of two, and which.
    bool GoesAsPair(const Pending &p) const;
    ByteFrame PairOf(const ByteFrame &request, int *pairAt) const;
    // A frame that ends sooner after the request than the station has ever answered.
    bool TooEarly(const Wait &w, const ByteFrame &frame, std::int64_t last) const;
    bool SendsOnItsOwn(const AutoModel &m) const;
    // A frame of the station and function asked whose length fits no answer to the request.
    bool WrongShape(const ByteFrame &request, const ByteFrame &frame) const;
    bool CouldBeReply(const Wait &w, const ByteFrame &frame, std::int64_t last) const;
    // The latest a reply to w could end.
    std::int64_t ReplyCouldEndBy(const Wait &w) const;
    // When the wait of w is over: its deadline, or later while a frame that began is still coming.
    std::int64_t WaitEnd(const Wait &w) const;
    // After an exchange that may not have had its reply: the next waits until it could have come.
    void HoldForLateReply(const Wait &w, std::int64_t now);
    // Holds a frame that fits as the reply until that moment, for a second one that would make
    // two that cannot be told; takes it at once when that moment has passed.
    void HoldForASecond(const ByteFrame &frame, std::int64_t t, std::int64_t now);
    // When no second frame of the shape of a frame that ended at t can still come while the
    // reply to w could: past the latest the turnarounds seen put its end, and past a reply held
    // back behind that frame. Unset while too few turnarounds have been seen to tell.
    std::optional<std::int64_t> AloneUntil(const Wait &w, std::int64_t t) const;
    // Whether a frame that ended at t came where a module whose turnaround has held steady (a
    // few alike) puts its reply to w.
    bool WhereTheReplyComes(const Wait &w, std::int64_t t) const;
    // The least and most of the latest turnarounds, where they are alike; with trimOne, once six
    // are there, without the one least and the one most.
    std::optional<std::pair<double, double>> SteadyTurnaround(bool trimOne) const;
    static double SpotMarginMs(const std::pair<double, double> &ta);
    // Whether a frame that ended at t came where turnarounds of ta put the reply to w.
    bool AtReplySpot(const Wait &w, std::int64_t t, const std::pair<double, double> &ta) const;
    double DelayMarginMs() const;
    // Whether t is where the station's timer, as its frames have shown it, puts a frame.
    bool OnTime(const AutoModel &m, std::int64_t t) const;
    static constexpr double HostBlurMs = 12;
    int StationOf(const ByteFrame &request) const;
    AutoModel &ModelOf(int station) { return m_models[station]; }
    double TolMs(const AutoModel &m) const;
    // How late a due automatic frame may end: behind the longest frame the module has sent in
    // answer (at least a write's echo) and the silence after it.
    double LateMs() const;

    IHost &m_host;
    LineTiming m_line;
    Probing m_probing = Probing::WhenSending;
    Pairing m_pairing = Pairing::Always;
    // Registers a station refused to read as a pair: asked alone from then on.
    std::map<int, std::vector<std::uint16_t>> m_pairRefused;
    // The shortest time from a request written to the first byte of its answer seen since the
    // port opened (the frame's line time taken off its last byte's arrival).
    std::optional<double> m_minDelay;
    double m_maxDelay = 0;
    std::int64_t m_holdUntil = INT64_MIN / 2;  // a request that could not be told may still be answered until
    int m_delays = 0;
    std::optional<std::int64_t> m_settleFrom;
    std::int64_t m_settleUntil = 0;
    int m_settleQuietMs = 0, m_settleMaxMs = 0;
    FrameSplitter m_rx;
    Fifo<Mark> m_marks;
    std::uint64_t m_consumed = 0;   // bytes taken out of the splitter so far
    std::uint64_t m_received = 0;   // bytes given to it so far
    std::uint64_t m_discarded = 0;
    Fifo<Pending> m_queue;
    std::optional<Wait> m_current;
    int m_nextId = 1;
    device::LineStats m_stats;
    std::map<int, AutoModel> m_models;
    std::optional<int> m_lastStation;
    std::vector<double> m_turnarounds;  // the latest few, in ms
    static constexpr std::size_t MinAloneTurnarounds = 3;
    // Whether the answers so far each took at least their request's and their own time on the
    // line; one that came sooner makes it a line without line time, for good.
    enum class Pacing { Unknown, Paced, Unpaced };
    Pacing m_pacing = Pacing::Unknown;
    // Readings of one value that are asked for before it is said not to be told.
    static constexpr int MaxAgreeAttempts = 8;
    std::size_t m_longestReply = 8;
    std::int64_t m_moduleFrameEnd = INT64_MIN / 2;  // the module's last answer to us ended
    // When the latest frames of any kind ended: one that ends right behind another may have
    // waited for it, and then tells neither a phase nor a turnaround.
    std::int64_t m_frameEnds[8] = {INT64_MIN / 2, INT64_MIN / 2, INT64_MIN / 2, INT64_MIN / 2,
                                   INT64_MIN / 2, INT64_MIN / 2, INT64_MIN / 2, INT64_MIN / 2};
    int m_nextFrameEnd = 0;
    // Whether something that ended at e is right in front of a frame that ended at t.
    bool RightBehind(std::int64_t t, std::int64_t e) const;
    bool RightBehindAnother(std::int64_t t) const;

    std::optional<std::int64_t> m_clock;  // the last tick seen, unwrapped
    Tick m_clockTick = 0;
    std::int64_t m_lastByte = INT64_MIN / 2;   // last byte received
    std::int64_t m_lineFreeAt = INT64_MIN / 2; // our own last request has left the wire
    // After a wait ran out: the request it was, and the guard that keeps the next one back.
    std::optional<ByteFrame> m_expired;
    int m_expiredId = -1, m_expiredTag = 0;
    std::int64_t m_expiredUntil = 0;
    bool m_expiredProbe = false;
    std::optional<std::int64_t> m_holdFrom;  // when the request at the front could first have gone
    std::int64_t m_guardFrom = 0;
    bool m_inGuard = false;
    bool m_inPump = false;
};

} // namespace vn47p::link
