#pragma once
// The VN47-P module, or several on one line: their registers, the line, its faults, served
// over a Link (a pseudo-terminal or a network port).
#include "Link.h"
#include "SimOptions.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <modbus.h>

namespace vn47p::sim {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<std::uint8_t>;

// Registers of the module.
namespace reg {
inline constexpr std::uint16_t Temperature = 0x0000;
inline constexpr std::uint16_t Address = 0x0001;
inline constexpr std::uint16_t Reserved = 0x0002;
inline constexpr std::uint16_t Baud = 0x0003;
inline constexpr std::uint16_t Offset = 0x0004;
inline constexpr std::uint16_t ModuleTemperature = 0x0005;
inline constexpr std::uint16_t SensorType = 0x0007;
inline constexpr std::uint16_t StopBits = 0x0008;
inline constexpr std::uint16_t Parity = 0x0009;
inline constexpr std::uint16_t AutoSend = 0x000A;
inline constexpr std::uint16_t Interval = 0x000B;
inline constexpr std::uint16_t Protocol = 0x000C;
inline constexpr std::uint16_t HardwareId = 0x0021;
inline constexpr std::uint16_t Restart = 0x0025;
inline constexpr std::uint16_t Reset = 0x0109;
inline constexpr std::uint16_t Last = Reset;
} // namespace reg

inline constexpr std::int16_t SensorErrorMark = -2048;
inline constexpr auto ResetWindow = std::chrono::milliseconds(2000);

class Simulator {
public:
    Simulator(const Options &options, Link &port, int stopFd);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    bool init(std::string &error);
    std::string settingsText() const;
    // Serves until stopFd becomes readable.
    void run();

private:
    // One module on the line: what its registers hold that is its own. The line settings are
    // the line's, shared by every station on it.
    struct Station {
        int address = 1;
        std::uint16_t id = 0;
        std::int16_t offset = 0;
        std::uint16_t sensorType = 0;
        std::uint16_t autoSend = 0;
        std::uint16_t interval = 10;
        std::uint16_t protocol = 0;
        int warmer = 0; // tenths of a degree its sensor reads above the first station's
    };

    // Who puts a frame on the line; the module's own frames and the other station's share it.
    enum class Kind { Reply, Auto, Other, Noise, Flood, Burst };

    struct TxJob {
        Kind kind = Kind::Reply;
        Frame frame;
        Clock::time_point notBefore; // ready from then on: a reply once prepared, a frame once due
        std::uint64_t seq = 0;       // among equally ready frames the first queued goes first
        std::string what;            // its name in the log
        std::string note;            // what was done to the frame
        std::function<void()> afterSent;
        std::vector<std::size_t> cuts; // part boundaries
        Clock::duration pause{};       // silence between parts
        bool glueNext = false;         // the next frame follows without the gap between frames
        // transmission state
        std::size_t part = 0;
        Clock::time_point partDue;
        std::string outcome;
        std::optional<std::uint32_t> mbap; // the Modbus TCP request it answers: transaction << 8 | unit
        // For the log: what the frame carries ("reg=0x0000 values=245"), and for an automatic
        // frame the tick of its timer; the moment it went on the line is added when it has.
        std::string fields;
        std::optional<Clock::time_point> tick;
        Clock::time_point began;
    };

    // line
    int baud() const;
    double bitsPerChar() const;
    Clock::duration charTime(std::size_t bytes) const;
    Clock::duration t35() const;
    Clock::duration frameGap() const;
    bool lineMatches(const ToolLine &t, std::string *why) const;
    bool toolLineMatches(std::string *why) const; // always, on a network port
    bool toolSetUp() const;

    // model
    std::int16_t liveTemperature(const Station &st, Clock::time_point now) const;
    std::int16_t sampleTemperature(const Station &st, Clock::time_point now) const;
    std::int16_t otherTemperature(Clock::time_point now) const;
    std::int16_t withNoise(long tenths) const;
    std::int16_t moduleTemperature(Clock::time_point now) const;
    std::optional<std::uint16_t> readRegister(const Station &st, std::uint16_t r, Clock::time_point now) const;
    int checkWrite(std::uint16_t r, std::uint16_t v, Clock::time_point now) const;
    void applyWrite(std::size_t station, std::uint16_t r, std::uint16_t v, Clock::time_point now, std::function<void()> &after);
    void restart(Clock::time_point now);
    Clock::duration period() const;     // what 0x000B says
    Clock::duration realPeriod() const; // what the module's timer does
    bool autoActive() const;            // whether the first station sends now, 0x000A or not
    void restartAutoTimer(Clock::time_point now);
    void scheduleAuto(Clock::time_point tick);
    void startRogue(Clock::time_point now);
    int drawTurnaroundMs();
    void cutInChunks(TxJob &job);

    // libmodbus
    Frame takeEncoded();
    std::optional<Frame> withCrc(const Frame &body);
    bool crcValid(const Frame &f);
    std::optional<Frame> temperatureFrame(int station, std::int16_t value);

    // events
    void handleToolEvents();
    void readMaster(Clock::time_point now);
    void takeModbusTcp(Clock::time_point now);
    void sendModbusTcp(TxJob &job);
    Clock::time_point rxWireEnd() const;
    Clock::time_point rxJudgeAt() const;
    void processFrame(const Frame &f, Clock::time_point now, Clock::time_point requestEnd);
    TxJob &queueFrame(Frame f, Clock::time_point notBefore, Kind kind, std::string what,
                      std::function<void()> after = {}, bool faults = true);
    void cutAtLineRate(TxJob &job) const;
    bool waiting(Kind kind) const;
    std::vector<TxJob>::iterator nextJob();
    Clock::time_point startOf(const TxJob &job) const;
    void serviceTx(Clock::time_point now);
    void writePart(TxJob &job, std::size_t from, std::size_t to);
    bool writeBytes(Frame bytes, bool wholeFrame, std::string &outcome);
    void serviceAutoSend(Clock::time_point now);
    void serviceOther(Clock::time_point now);
    void serviceNoise(Clock::time_point now);
    void scheduleNoise(Clock::time_point from);
    void serviceNoiseEvery(Clock::time_point now);
    void serviceBurst(Clock::time_point now);
    void followBurst(Clock::time_point now);

    void log(const std::string &line) const;
    void logFrame(const char *dir, const Frame &f, const std::string &note, const std::string &fields = {}) const;
    std::string secondsText(Clock::time_point t) const; // from the start, for the log's fields

    Options opt_;
    Link &port_;
    int stopFd_;

    // module state
    std::vector<Station> stations_; // the first answers broadcasts and sends automatically
    int baudCode_;
    int parityCode_;
    int stopCode_;
    Clock::time_point startedAt_;
    Clock::time_point bootedAt_;
    bool resetWindowOpen_ = true;
    bool flooded_ = false;
    double phase_[4] = {};

    // libmodbus does the Modbus work: it writes its frames into a datagram socket pair
    // from which we take them, so that delays, splits and faults stay ours.
    modbus_t *mb_ = nullptr;
    modbus_mapping_t *map_ = nullptr;
    int mbOut_ = -1;
    int mbIn_ = -1;

    // the tool
    int toolOpens_ = 0;

    // receive
    Frame rx_;
    Clock::time_point rxFirst_;
    Clock::time_point rxLast_;
    std::size_t rxCount_ = 0; // bytes of the frame under way, those past the buffer's bound too
    std::string rxTaint_;
    Frame mbapIn_;                           // Modbus TCP: what has come of the next request
    std::optional<std::uint32_t> mbapAsked_; // the request being answered, for its reply

    // transmit
    std::vector<TxJob> waiting_;
    std::optional<TxJob> current_;
    std::uint64_t seq_ = 0;
    bool glued_ = false; // the frame just sent wants the next one without a gap
    Clock::time_point lastTxEnd_;
    Clock::time_point lastNoiseEnd_;
    std::optional<Clock::time_point> nextAuto_;  // the next automatic frame's moment, jitter and all
    Clock::time_point autoTick_;                 // the tick of the timer that it belongs to
    std::optional<Clock::time_point> rogueAt_;   // when sending begins or ends against 0x000A
    bool rogueSending_ = false;                  // sends whatever 0x000A says
    bool rogueSilent_ = false;                   // sends nothing whatever 0x000A says
    std::optional<Clock::time_point> nextOther_;
    std::optional<Clock::time_point> nextNoise_;
    std::optional<Clock::time_point> nextNoiseEvery_;
    bool burstPending_ = false;

    // One stream of random numbers for each behaviour, all from the one seed: the timer's
    // jitter, say, stays the same for a seed however the requests fall between its ticks.
    std::uint32_t seed_ = 0;
    mutable std::mt19937 rng_;
    std::mt19937 timerRng_;
    std::mt19937 turnaroundRng_;
    std::mt19937 chunkRng_;
};

} // namespace vn47p::sim
