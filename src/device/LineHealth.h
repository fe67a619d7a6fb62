#pragma once
// What the line and each station on it did over a while, for a technician: how soon each station
// answers, the period it really sends at against what its register says, the spread of that,
// what went wrong how often, and one line of advice where something is off. Pure values fed by
// whoever conducts the conversation (the window, vn47p-cli diagnose): no port, no clock.
#include "codec/Codec.h"
#include "device/Outcome.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vn47p::device {

struct Spread {
    double min = 0, median = 0, max = 0;
    int count = 0;
};

// Each is something off that one line of advice names.
enum class HealthFault {
    PeriodDiffers,       // it sends at another period than its register says
    SendsThoughOff,      // it sends although its register says automatic sending is off
    NearWaitLimit,       // its slowest reply came close to the end of the wait
    Unanswered,          // requests left without a reply
    Spoiled,             // replies that failed their CRC check
    CannotTell,          // replies that could not be told from its automatic frames
    EchoFaults,          // write echoes with another value than the one written
    IdleNoise,           // bytes that make no frame while nothing was asked (the line, not a station)
    OwnEcho,             // our own requests came back (an RS-485 adapter that echoes)
};

struct StationHealth {
    int station = 0;
    // From the request having left the wire to the first byte of its reply, as measured.
    std::optional<Spread> turnaroundMs;
    // The slowest reply: how long it took after the request left the wire, and the wait it had.
    double slowestMs = 0, slowestWaitMs = 0;
    int replies = 0, refused = 0, unanswered = 0, spoiled = 0, cannotTell = 0, echoFaults = 0;
    int automaticFrames = 0;
    // Measured from its automatic frames: the median interval (each counted as the periods it
    // spans, so a frame lost leaves the period as it is) and the farthest an interval strayed.
    std::optional<double> periodMs, jitterMs;
    std::optional<int> registerPeriodMs;  // 0x000B, in milliseconds
    std::optional<bool> registerSends;    // 0x000A
    std::vector<HealthFault> faults;
};

struct HealthReport {
    double charMs = 0;
    int crcErrors = 0;   // pieces of bytes as long as a frame that fail the CRC check
    int noise = 0;       // shorter pieces: stray bytes
    int idleNoise = 0;   // pieces of either kind that came while nothing was asked
    int ownEchoes = 0;
    std::vector<HealthFault> faults;  // of the line itself
    std::vector<StationHealth> stations;  // by address
};

class LineHealth {
public:
    static constexpr double NearShare = 0.8;      // of the wait
    static constexpr double PeriodTolerance = 0.05;
    static constexpr double PeriodToleranceMinMs = 20;

    // The time one character takes on the line, to take the frames' own time off a round trip.
    void SetCharMs(double ms) { m_charMs = ms; }
    // A request went on the line, with its CRC or without.
    void Sent(const ByteFrame &request);
    using End = Outcome;
    // A request of ours ended; roundTripMs from its write to its reply's last byte, waitMs its
    // wait after it left the wire. A reply that holds 0x000A or 0x000B (or a write's echo of
    // them) tells what the station says of its sending.
    void Ended(const ByteFrame &request, const ByteFrame &reply, End how, double roundTripMs, double waitMs);
    // A frame of a station's automatic sending, its last byte at ms.
    void Automatic(int station, std::int64_t ms);
    // The answer to the engine's own read of 0x000A-0x000B.
    void Probed(const ByteFrame &reply);
    // A frame that answers nothing: our own request heard back is an echo of the adapter's.
    void Unasked(const ByteFrame &frame);
    // Bytes that make no frame; idle: nothing of ours was on the line or awaited.
    void Noise(std::size_t bytes, bool idle);
    void Clear() { *this = LineHealth{}; }

    HealthReport Report() const;

private:
    struct Station {
        std::vector<double> turnarounds;
        double slowestMs = 0, slowestWaitMs = 0;
        int replies = 0, refused = 0, unanswered = 0, spoiled = 0, cannotTell = 0, echoFaults = 0;
        std::vector<std::int64_t> arrivals;
        std::optional<int> registerPeriodMs;
        std::optional<bool> registerSends;
    };
    void Registers(int station, std::uint16_t first, const ByteFrame &reply, bool written);

    double m_charMs = 0;
    std::map<int, Station> m_stations;
    ByteFrame m_lastSent;
    int m_crcErrors = 0, m_noise = 0, m_idleNoise = 0, m_ownEchoes = 0;
};

// The report as lines of text: one per station and one of advice under each that has a fault,
// then the line's own. chinese: the window's words; otherwise vn47p-cli's.
QStringList HealthLines(const HealthReport &r, bool chinese);
// The advice of one fault of a station (or of the line, station empty).
QString FaultText(HealthFault f, const StationHealth *s, const HealthReport &r, bool chinese);

} // namespace vn47p::device
