#include "Simulator.h"

#include "BuildSettings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vn47p::sim {

namespace {

using std::chrono::milliseconds;

// Stray bytes keep this far from the module's frames, so that the tool sees them as frames
// of their own: it ends a burst after 100 ms of silence, polling every 50 ms, and then waits
// 300 ms more before it takes everything gathered as one frame.
constexpr auto NoiseGuard = milliseconds(600);
// Below this the scheduler of a loaded machine, not the line, decides where a frame ends.
constexpr auto MinFrameGap = milliseconds(10);
constexpr std::size_t MaxFrame = 256;
constexpr std::size_t LoggedBytes = 64;

std::string hex(const Frame &f) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i)
            s += ' ';
        s += digits[f[i] >> 4];
        s += digits[f[i] & 0x0F];
    }
    return s;
}

} // namespace

Simulator::Simulator(const Options &options, Link &port, int stopFd)
    : opt_(options), port_(port), stopFd_(stopFd), baudCode_(options.baudCode), parityCode_(options.parityCode),
      stopCode_(options.stopCode), seed_(options.seed ? *options.seed : std::random_device{}()) {
    std::mt19937 *const streams[] = {&rng_, &timerRng_, &turnaroundRng_, &chunkRng_};
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::seed_seq seq{seed_, i};
        streams[i]->seed(seq);
    }
    // Every station its own hardware ID: counting on from --id, else random and distinct.
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i < options.addresses.size(); ++i) {
        std::uint16_t id = 0;
        if (options.id) {
            id = static_cast<std::uint16_t>(*options.id + i);
        } else {
            do
                id = static_cast<std::uint16_t>(rng_() & 0xFFFF);
            while (std::find(ids.begin(), ids.end(), id) != ids.end());
        }
        ids.push_back(id);
        Station st;
        st.address = options.addresses[i];
        st.id = id;
        // Spread over a few degrees so that a bus scan's readings tell the stations apart.
        st.warmer = static_cast<int>(i) * 15;
        stations_.push_back(st);
    }
    std::uniform_real_distribution<double> phase(0.0, 6.283185307179586);
    for (double &p : phase_)
        p = phase(rng_);
    startedAt_ = bootedAt_ = Clock::now();
    lastTxEnd_ = lastNoiseEnd_ = startedAt_ - std::chrono::hours(1);
}

Simulator::~Simulator() {
    if (map_)
        modbus_mapping_free(map_);
    if (mb_)
        modbus_free(mb_);
    if (mbOut_ >= 0)
        ::close(mbOut_);
    if (mbIn_ >= 0)
        ::close(mbIn_);
}

bool Simulator::init(std::string &error) {
    // The context is never connected: its line settings are unused, only its RTU framing.
    mb_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
    int sv[2];
    if (!mb_ || socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = std::string("cannot set up libmodbus: ") + std::strerror(errno);
        return false;
    }
    mbOut_ = sv[0];
    mbIn_ = sv[1];
    fcntl(mbIn_, F_SETFL, fcntl(mbIn_, F_GETFL) | O_NONBLOCK);
    modbus_set_socket(mb_, mbOut_);
    map_ = modbus_mapping_new_start_address(0, 0, 0, 0, 0, reg::Last + 1, 0, 0);
    if (!map_) {
        error = "cannot allocate the register map";
        return false;
    }
    startedAt_ = bootedAt_ = Clock::now();
    if (opt_.noise)
        scheduleNoise(startedAt_);
    if (opt_.autoSendTenths) {
        stations_.front().autoSend = 1;
        stations_.front().interval = static_cast<std::uint16_t>(*opt_.autoSendTenths);
    }
    // Off is a module that sends as 0x000A says at first and then stops while it still says so.
    if (opt_.rogue == Options::Rogue::Off)
        stations_.front().autoSend = 1;
    if (stations_.front().autoSend)
        scheduleAuto(startedAt_ + realPeriod());
    if (opt_.rogue != Options::Rogue::None)
        rogueAt_ = startedAt_ + milliseconds(opt_.rogueAfterMs.value_or(opt_.rogue == Options::Rogue::Off ? RogueOffDefaultMs : 0));
    // Half an interval out of step with the module, whether or not the module sends yet.
    if (opt_.otherStation)
        nextOther_ = startedAt_ + period() / 2;
    if (opt_.noiseEveryMs > 0)
        nextNoiseEvery_ = startedAt_ + milliseconds(opt_.noiseEveryMs);
    burstPending_ = opt_.burstBytes > 0;
    return true;
}

std::string Simulator::settingsText() const {
    std::string who = stations_.size() == 1 ? "address " : "addresses ";
    for (std::size_t i = 0; i < stations_.size(); ++i)
        who += (i ? "," : "") + std::to_string(stations_[i].address);
    char buf[200];
    std::snprintf(buf, sizeof buf, ", %d baud, 8 data bits, parity %s, %s stop bit%s", baud(), parityName(parityCode_),
                  stopBitsName(stopCode_), stopCode_ == 0 ? "" : "s");
    return who + buf;
}

// ---- line ------------------------------------------------------------------------------------

int Simulator::baud() const { return BaudTable[baudCode_]; }

double Simulator::bitsPerChar() const {
    const double stop = stopCode_ == 0 ? 1.0 : stopCode_ == 1 ? 1.5 : 2.0;
    return 1.0 + 8.0 + (parityCode_ != 0 ? 1.0 : 0.0) + stop;
}

Clock::duration Simulator::charTime(std::size_t bytes) const {
    const double seconds = bytes * bitsPerChar() / baud();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Clock::duration Simulator::t35() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(3.5 * bitsPerChar() / baud()));
}

Clock::duration Simulator::frameGap() const { return std::max<Clock::duration>(t35(), MinFrameGap); }

bool Simulator::lineMatches(const ToolLine &t, std::string *why) const {
    char buf[160];
    if (!t.known) {
        *why = "the tool's line settings cannot be read";
        return false;
    }
    if (!t.eightDataBits) {
        *why = "the tool does not use 8 data bits";
        return false;
    }
    if (t.baud != static_cast<unsigned>(baud())) {
        std::snprintf(buf, sizeof buf, "the tool is at %u baud, the module at %d", t.baud, baud());
        *why = buf;
        return false;
    }
    if (stopCode_ == 1) {
        *why = "the module uses 1.5 stop bits, which a PC port cannot set";
        return false;
    }
    if (t.twoStopBits != (stopCode_ == 2)) {
        std::snprintf(buf, sizeof buf, "the tool uses %s stop bit%s, the module %s", t.twoStopBits ? "2" : "1",
                      t.twoStopBits ? "s" : "", stopBitsName(stopCode_));
        *why = buf;
        return false;
    }
    return true;
}

bool Simulator::toolLineMatches(std::string *why) const {
    return !port_.carriesLineSettings() || lineMatches(readToolLine(port_.fd()), why);
}

bool Simulator::toolSetUp() const { return !port_.carriesLineSettings() || readToolLine(port_.fd()).raw; }

// ---- model -----------------------------------------------------------------------------------

std::int16_t Simulator::liveTemperature(const Station &st, Clock::time_point now) const {
    if (opt_.sensorError)
        return SensorErrorMark;
    const double t = std::chrono::duration<double>(now - startedAt_).count();
    const double celsius = 24.0 + 1.2 * std::sin(6.283185307179586 * t / 600.0 + phase_[0]) +
                           0.4 * std::sin(6.283185307179586 * t / 97.0 + phase_[1]);
    const long tenths = std::lround(celsius * 10.0) + st.warmer + st.offset;
    return static_cast<std::int16_t>(std::clamp<long>(tenths, -32768, 32767));
}

std::int16_t Simulator::withNoise(long tenths) const {
    if (opt_.temperatureNoise > 0)
        tenths += std::uniform_int_distribution<long>(-opt_.temperatureNoise, opt_.temperatureNoise)(rng_);
    return static_cast<std::int16_t>(std::clamp<long>(tenths, -32768, 32767));
}

// One reading of the sensor, as a reply or an automatic frame carries it.
std::int16_t Simulator::sampleTemperature(const Station &st, Clock::time_point now) const {
    if (opt_.sensorError)
        return SensorErrorMark;
    return withNoise(liveTemperature(st, now));
}

// The other station's sensor sits somewhere cooler, about 18 degrees.
std::int16_t Simulator::otherTemperature(Clock::time_point now) const {
    const double t = std::chrono::duration<double>(now - startedAt_).count();
    return withNoise(std::lround(10.0 * (18.0 + 0.8 * std::sin(6.283185307179586 * t / 300.0 + phase_[3]))));
}

std::int16_t Simulator::moduleTemperature(Clock::time_point now) const {
    const double t = std::chrono::duration<double>(now - startedAt_).count();
    return static_cast<std::int16_t>(std::lround(10.0 * (31.0 + 0.5 * std::sin(6.283185307179586 * t / 900.0 + phase_[2]))));
}

std::optional<std::uint16_t> Simulator::readRegister(const Station &st, std::uint16_t r, Clock::time_point now) const {
    if (std::find(opt_.missingRegisters.begin(), opt_.missingRegisters.end(), r) != opt_.missingRegisters.end())
        return std::nullopt;
    switch (r) {
    case reg::Temperature: return static_cast<std::uint16_t>(sampleTemperature(st, now));
    case reg::Address: return static_cast<std::uint16_t>(st.address);
    case reg::Reserved: return 0; // read by the detection probe's block of five
    case reg::Baud: return static_cast<std::uint16_t>(baudCode_);
    case reg::Offset: return static_cast<std::uint16_t>(st.offset);
    case reg::ModuleTemperature: return static_cast<std::uint16_t>(moduleTemperature(now));
    case reg::SensorType: return st.sensorType;
    case reg::StopBits: return static_cast<std::uint16_t>(stopCode_);
    case reg::Parity: return static_cast<std::uint16_t>(parityCode_);
    case reg::AutoSend: return st.autoSend;
    case reg::Interval: return st.interval;
    case reg::Protocol: return st.protocol;
    case reg::HardwareId: return st.id;
    default: return std::nullopt;
    }
}

// Gives 0 when the write is taken, otherwise the exception code of the refusal.
int Simulator::checkWrite(std::uint16_t r, std::uint16_t v, Clock::time_point now) const {
    const auto s = static_cast<std::int16_t>(v);
    if (std::find(opt_.missingRegisters.begin(), opt_.missingRegisters.end(), r) != opt_.missingRegisters.end())
        return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    switch (r) {
    case reg::Address: return v >= 1 && v <= 247 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::Baud: return v < BaudTableSize && v != UnusableBaudCode ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::Offset: return s >= -128 && s <= 127 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::SensorType: return v <= 1 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::StopBits: return v <= 2 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::Parity: return v <= 2 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::AutoSend: return v <= 1 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::Interval: return v >= 1 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::Protocol: return v <= 1 ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::Restart: return v == build::RestartGuard ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case reg::Reset:
        if (v != build::ResetGuard)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        // Modbus's answer for a request the device is in the wrong state for.
        return now - bootedAt_ < ResetWindow ? 0 : MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    default: return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    }
}

void Simulator::applyWrite(std::size_t station, std::uint16_t r, std::uint16_t v, Clock::time_point now,
                           std::function<void()> &after) {
    Station &st = stations_[station];
    // Only the first station's timer sends: the others keep their registers and stay quiet.
    const bool sends = station == 0;
    // A module changes its line only once its echo has left at the old settings.
    auto lineChange = [this](const char *what) {
        log(std::string("-- ") + what + "; the module now uses " + settingsText());
    };
    switch (r) {
    case reg::Address:
        after = [this, station, v, lineChange] {
            stations_[station].address = v;
            lineChange("station address written");
        };
        break;
    case reg::Baud:
        after = [this, v, lineChange] {
            baudCode_ = v;
            lineChange("baud rate written");
        };
        break;
    case reg::StopBits:
        after = [this, v, lineChange] {
            stopCode_ = v;
            lineChange("stop bits written");
        };
        break;
    case reg::Parity:
        after = [this, v, lineChange] {
            parityCode_ = v;
            lineChange("parity written");
        };
        break;
    case reg::Offset: st.offset = static_cast<std::int16_t>(v); break;
    case reg::SensorType: st.sensorType = v; break;
    case reg::AutoSend: {
        const bool was = sends && autoActive();
        st.autoSend = v;
        // The timer free-runs: switched on again while it runs, it keeps its phase.
        if (sends && autoActive() && !was)
            restartAutoTimer(now);
        else if (sends && !autoActive())
            nextAuto_.reset();
        break;
    }
    case reg::Interval:
        st.interval = v;
        if (sends && autoActive())
            restartAutoTimer(now);
        break;
    case reg::Protocol: st.protocol = v; break;
    case reg::Restart: after = [this] { restart(Clock::now()); }; break;
    case reg::Reset:
        after = [this, station, lineChange] {
            baudCode_ = 5;
            parityCode_ = 0;
            stopCode_ = 0;
            stations_[station].address = 1;
            lineChange("communication parameters reset");
        };
        break;
    default: break;
    }
}

void Simulator::restart(Clock::time_point now) {
    // Registers survive; what was in flight does not.
    bootedAt_ = now;
    resetWindowOpen_ = true;
    rx_.clear();
    rxCount_ = 0;
    rxTaint_.clear();
    // The other station does not restart with us.
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [](const TxJob &j) { return j.kind != Kind::Other; }),
                   waiting_.end());
    if (autoActive())
        restartAutoTimer(now);
    log("-- restarted; " + settingsText() + "; reset window open for 2 s");
}

Clock::duration Simulator::period() const { return milliseconds(100) * stations_.front().interval; }

Clock::duration Simulator::realPeriod() const {
    if (opt_.realIntervalMs)
        return milliseconds(*opt_.realIntervalMs);
    if (opt_.driftHundredths == 0)
        return period();
    const double factor = 1.0 + opt_.driftHundredths / 10000.0;
    return std::chrono::duration_cast<Clock::duration>(period() * factor);
}

bool Simulator::autoActive() const { return (stations_.front().autoSend || rogueSending_) && !rogueSilent_; }

void Simulator::restartAutoTimer(Clock::time_point now) {
    scheduleAuto(now + realPeriod());
    if (nextOther_)
        nextOther_ = now + period() / 2;
}

// The frame of a tick goes at a moment of its own around it; the ticks keep their pace.
void Simulator::scheduleAuto(Clock::time_point tick) {
    autoTick_ = tick;
    nextAuto_ = tick;
    if (opt_.jitterPercent > 0) {
        const double span = std::chrono::duration<double>(realPeriod()).count() * opt_.jitterPercent / 100.0;
        const double off = std::uniform_real_distribution<double>(-span, span)(timerRng_);
        *nextAuto_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(off));
    }
}

void Simulator::startRogue(Clock::time_point now) {
    const Station &first = stations_.front();
    const bool was = autoActive();
    if (opt_.rogue == Options::Rogue::On) {
        rogueSending_ = true;
        if (!was)
            restartAutoTimer(now);
        log("-- automatic sending goes on by itself, whatever 0x000A says (it reads " + std::to_string(first.autoSend) +
            ")");
    } else {
        rogueSilent_ = true;
        nextAuto_.reset();
        log("-- automatic sending stops by itself for good; 0x000A still reads " + std::to_string(first.autoSend));
    }
}

int Simulator::drawTurnaroundMs() {
    if (opt_.turnaroundMaxMs <= opt_.turnaroundMs)
        return opt_.turnaroundMs;
    return std::uniform_int_distribution<int>(opt_.turnaroundMs, opt_.turnaroundMaxMs)(turnaroundRng_);
}

// ---- libmodbus -------------------------------------------------------------------------------

Frame Simulator::takeEncoded() {
    std::uint8_t buf[MaxFrame + 16];
    const ssize_t n = ::recv(mbIn_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0)
        return {};
    return Frame(buf, buf + n);
}

std::optional<Frame> Simulator::withCrc(const Frame &body) {
    if (body.size() < 2 || body.size() > MaxFrame - 2)
        return std::nullopt;
    if (modbus_send_raw_request(mb_, body.data(), static_cast<int>(body.size())) < 0)
        return std::nullopt;
    Frame f = takeEncoded();
    if (f.size() != body.size() + 2)
        return std::nullopt;
    return f;
}

// The frame of automatic sending: an unasked function-03 reply of one register.
std::optional<Frame> Simulator::temperatureFrame(int station, std::int16_t value) {
    const auto t = static_cast<std::uint16_t>(value);
    return withCrc({static_cast<std::uint8_t>(station), MODBUS_FC_READ_HOLDING_REGISTERS, 2,
                    static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t & 0xFF)});
}

bool Simulator::crcValid(const Frame &f) {
    if (f.size() < 4 || f.size() > MaxFrame)
        return false;
    const auto sealed = withCrc(Frame(f.begin(), f.end() - 2));
    return sealed && (*sealed)[f.size() - 2] == f[f.size() - 2] && (*sealed)[f.size() - 1] == f[f.size() - 1];
}

// ---- events ----------------------------------------------------------------------------------

void Simulator::handleToolEvents() {
    ToolEvents ev = port_.takeEvents();
    bool overflow = ev.overflow;
    for (const auto &n : ev.notes)
        log("-- " + n);
    for (std::size_t i = 0; i < ev.opens.size(); ++i) {
        if (ev.opens[i]) {
            // Nothing is written while the port is closed, so whatever is queued now slipped
            // in as the tool was closing: it is stale.
            if (toolOpens_ == 0) {
                const int dropped = port_.discardToolInput();
                log(dropped ? "-- the tool opened the port; " + std::to_string(dropped) + " stale byte(s) discarded"
                            : std::string("-- the tool opened the port"));
            }
            ++toolOpens_;
            continue;
        }
        if (toolOpens_ == 1 && i + 1 == ev.opens.size() && port_.openElsewhere().value_or(false)) {
            // Still open: either this close's open was merged into another, or the tool has
            // opened again since. An open that came since is queued by now, as its descriptor
            // is only there once its event is.
            ToolEvents more = port_.takeEvents();
            overflow = overflow || more.overflow;
            for (const auto &n : more.notes)
                log("-- " + n);
            if (more.opens.empty())
                continue;  // merged: the port stays open
            ev.opens.insert(ev.opens.end(), more.opens.begin(), more.opens.end());
        }
        toolOpens_ = std::max(0, toolOpens_ - 1);
        if (toolOpens_ == 0) {
            const int dropped = port_.discardToolInput();
            log("-- the tool closed the port" +
                (dropped ? "; " + std::to_string(dropped) + " unread byte(s) discarded" : std::string()));
        }
    }
    if (overflow) {
        // Open and close events were lost; assume the tool is there rather than go silent.
        toolOpens_ = std::max(toolOpens_, 1);
        log("-- lost track of the tool's opens and closes");
    }
}

void Simulator::readMaster(Clock::time_point now) {
    if (opt_.net == Options::Net::ModbusTcp)
        return takeModbusTcp(now);
    std::string why;
    const bool matches = toolLineMatches(&why);
    std::uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::read(port_.fd(), buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR && !port_.carriesLineSettings()))
            port_.lost();
        if (n <= 0)
            break;
        if (rx_.empty() && rxCount_ == 0) {
            rxTaint_.clear();
            rxFirst_ = now;
        }
        if (!matches && rxTaint_.empty())
            rxTaint_ = why;
        const std::size_t room = MaxFrame * 2 > rx_.size() ? MaxFrame * 2 - rx_.size() : 0;
        rx_.insert(rx_.end(), buf, buf + std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        rxCount_ += static_cast<std::size_t>(n);
        rxLast_ = now;
    }
}

// A gateway takes a request from its client whole, puts it on the line as an RTU frame and
// passes the reply back under the request's header. Its line is ours, so its request ends
// after the line time of the frame it stands for.
void Simulator::takeModbusTcp(Clock::time_point now) {
    std::uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::read(port_.fd(), buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            port_.lost();
            mbapIn_.clear();
            return;
        }
        if (n < 0)
            break;
        mbapIn_.insert(mbapIn_.end(), buf, buf + n);
    }
    while (mbapIn_.size() >= 7) {
        const std::uint16_t protocol = static_cast<std::uint16_t>(mbapIn_[2] << 8 | mbapIn_[3]);
        const std::size_t length = static_cast<std::size_t>(mbapIn_[4] << 8 | mbapIn_[5]);
        // A stream out of step cannot be found again: the gateway drops the connection.
        if (protocol != 0 || length < 2 || length > MaxFrame - 2) {
            logFrame("RX", Frame(mbapIn_.begin(), mbapIn_.begin() + 7),
                     "not a Modbus TCP header; connection dropped");
            port_.lost();
            mbapIn_.clear();
            return;
        }
        if (mbapIn_.size() < 6 + length)
            return;
        const Frame body(mbapIn_.begin() + 6, mbapIn_.begin() + static_cast<long>(6 + length));
        const std::uint32_t asked = static_cast<std::uint32_t>(mbapIn_[0] << 16 | mbapIn_[1] << 8 | body[0]);
        mbapIn_.erase(mbapIn_.begin(), mbapIn_.begin() + static_cast<long>(6 + length));
        Frame f = body;
        // Unit 255, "no particular unit" to a TCP device, is the first station, as is 0.
        if (f[0] == 0xFF)
            f[0] = 0;
        const auto rtu = withCrc(f);
        if (!rtu)
            continue;
        mbapAsked_ = asked;
        processFrame(*rtu, now, now + charTime(rtu->size()));
        mbapAsked_.reset();
    }
}

void Simulator::sendModbusTcp(TxJob &job) {
    if (job.kind != Kind::Reply || !job.mbap) {
        job.outcome = "not passed on: a gateway passes on replies only";
        return;
    }
    if (!crcValid(job.frame)) {
        job.outcome = "not passed on: the gateway drops a reply with a bad CRC";
        return;
    }
    if (toolOpens_ == 0) {
        job.outcome = "lost: the client has gone";
        return;
    }
    const std::uint32_t t = *job.mbap;
    const std::size_t length = job.frame.size() - 2; // unit and PDU, without the CRC
    Frame adu = {static_cast<std::uint8_t>(t >> 16), static_cast<std::uint8_t>(t >> 8), 0, 0,
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                 static_cast<std::uint8_t>(t)};
    adu.insert(adu.end(), job.frame.begin() + 1, job.frame.end() - 2);
    std::size_t done = 0;
    while (done < adu.size()) {
        const ssize_t n = ::write(port_.fd(), adu.data() + done, adu.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done < adu.size())
        job.outcome = "lost: the client is not reading";
}

// A pseudo-terminal hands over a request at once; on a line its last byte leaves the tool
// only after the line time of all of them.
Clock::time_point Simulator::rxWireEnd() const { return std::max(rxLast_, rxFirst_ + charTime(rxCount_)); }

// The module knows a request has ended after 3.5 characters of silence on the line; below
// MinFrameGap after the bytes came the scheduler, not the tool, would decide.
Clock::time_point Simulator::rxJudgeAt() const { return std::max(rxWireEnd() + t35(), rxLast_ + MinFrameGap); }

void Simulator::processFrame(const Frame &f, Clock::time_point now, Clock::time_point requestEnd) {
    auto ignore = [&](const std::string &why) { logFrame("RX", f, "ignored: " + why); };
    if (!rxTaint_.empty())
        return ignore(rxTaint_);
    if (f.size() < 4)
        return ignore("too short for a frame");
    if (f.size() > MaxFrame)
        return ignore("too long for a frame");
    if (!crcValid(f))
        return ignore("bad CRC");
    const int station = f[0];
    // A broadcast is the first station's alone: two replies at once would collide.
    std::size_t to = 0;
    if (station != 0) {
        while (to < stations_.size() && stations_[to].address != station)
            ++to;
        if (to == stations_.size())
            return ignore("for station " + std::to_string(station));
    }
    const Station &st = stations_[to];
    const int function = f[1];
    if (function == 0 || function >= 0x80 || ((function == 3 || function == 6) && f.size() != 8))
        return ignore("malformed request");
    if (opt_.noReply)
        return ignore("--no-reply");
    logFrame("RX", f, station == 0 ? "broadcast" : "");

    // The module answers a broadcast as well, and always with its own address.
    Frame req = f;
    req[0] = static_cast<std::uint8_t>(st.address);
    // Register and value exist only in the 8-byte frames of functions 03 and 06.
    const bool full = f.size() >= 8;
    const std::uint16_t r = full ? static_cast<std::uint16_t>(f[2] << 8 | f[3]) : 0;
    const std::uint16_t v = full ? static_cast<std::uint16_t>(f[4] << 8 | f[5]) : 0;
    const bool write = function == MODBUS_FC_WRITE_SINGLE_REGISTER;
    std::function<void()> after;
    int refusal = 0;
    std::string note;
    Frame reply;
    if (opt_.exceptionCode) {
        refusal = opt_.exceptionCode;
    } else if (write && opt_.echoMismatch) {
        // A module that took the request but kept its own value, and said so in its echo.
        const auto own = readRegister(st, r, now);
        const std::uint16_t other = own && *own != v ? *own : static_cast<std::uint16_t>(v ^ 1);
        if (auto echo = withCrc({req[0], req[1], req[2], req[3], static_cast<std::uint8_t>(other >> 8),
                                 static_cast<std::uint8_t>(other & 0xFF)}))
            reply = std::move(*echo);
        note = "echo mismatch: " + std::to_string(other) + " for " + std::to_string(v) + ", not carried out";
    } else if (function == MODBUS_FC_READ_HOLDING_REGISTERS && opt_.refuseBlocks && v > 1) {
        // Firmware that reads one register per request and takes any other count for a
        // register it does not have.
        refusal = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        note = "block refused";
    } else if (function == MODBUS_FC_READ_HOLDING_REGISTERS) {
        // Counts outside 1-125 are left to libmodbus, which refuses them itself.
        if (v >= 1 && v <= MODBUS_MAX_READ_REGISTERS)
            for (std::uint32_t a = r; a < std::uint32_t(r) + v; ++a)
                if (!readRegister(st, static_cast<std::uint16_t>(a), now)) {
                    refusal = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
                    break;
                }
    } else if (write) {
        refusal = checkWrite(r, v, now);
    } else {
        refusal = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }

    if (!reply.empty()) {
        // composed above
    } else if (refusal) {
        modbus_reply_exception(mb_, req.data(), static_cast<unsigned>(refusal));
        reply = takeEncoded();
    } else {
        if (write)
            applyWrite(to, r, v, now, after);
        // One sample of the temperature per reply, whichever registers it covers.
        for (std::uint16_t a = 0; a <= reg::Last; ++a)
            map_->tab_registers[a] = readRegister(st, a, now).value_or(0);
        modbus_reply(mb_, req.data(), static_cast<int>(req.size()), map_);
        reply = takeEncoded();
    }
    if (reply.empty()) {
        log("-- libmodbus composed no reply");
        if (after)
            after();
        return;
    }
    if (write && !refusal && opt_.badEchoCrc && reply.size() >= 2) {
        // The byte before the last: --crc-errors spoils the last, and the two must not cancel.
        reply[reply.size() - 2] ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng_));
        note += std::string(note.empty() ? "" : ", ") + "echo CRC spoiled";
    }
    const int turnaround = drawTurnaroundMs();
    const auto replyAt = std::max(now, requestEnd + milliseconds(turnaround));
    // What the reply carries, before any fault spoils it on its way.
    std::string fields;
    char buf[32];
    if (reply.size() >= 5 && (reply[1] & 0x80)) {
        fields = "exception=" + std::to_string(reply[2]);
    } else if (write && reply.size() >= 8) {
        std::snprintf(buf, sizeof buf, "reg=0x%04X echo=%u", static_cast<unsigned>(reply[2] << 8 | reply[3]),
                      static_cast<unsigned>(reply[4] << 8 | reply[5]));
        fields = buf;
    } else if (reply.size() >= 5) {
        std::snprintf(buf, sizeof buf, "reg=0x%04X values=", static_cast<unsigned>(r));
        fields = buf;
        for (std::size_t i = 0; 4 + 2 * i < reply.size() - 2 && i < reply[2] / 2u; ++i)
            fields += (i ? "," : "") + std::to_string(reply[3 + 2 * i] << 8 | reply[4 + 2 * i]);
    }
    fields += (fields.empty() ? "" : " ") + std::string("turnaround=") + std::to_string(turnaround);
    TxJob &job = queueFrame(std::move(reply), replyAt, Kind::Reply, opt_.late ? "late reply" : "reply", std::move(after));
    if (!note.empty())
        job.note = note + (job.note.empty() ? "" : ", " + job.note);
    job.fields = fields + (job.fields.empty() ? "" : " " + job.fields);
    if (opt_.floodBytes > 0 && !flooded_) {
        flooded_ = true;
        job.glueNext = true;
        Frame junk(static_cast<std::size_t>(opt_.floodBytes));
        for (auto &b : junk)
            b = static_cast<std::uint8_t>(rng_());
        cutAtLineRate(queueFrame(std::move(junk), replyAt, Kind::Flood, "flood", {}, false));
    }
}

Simulator::TxJob &Simulator::queueFrame(Frame f, Clock::time_point notBefore, Kind kind, std::string what,
                                        std::function<void()> after, bool faults) {
    TxJob job;
    job.kind = kind;
    if (faults && opt_.crcErrorPercent > 0 && f.size() >= 2 &&
        std::uniform_int_distribution<int>(0, 99)(rng_) < opt_.crcErrorPercent) {
        f.back() ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng_));
        job.note = "CRC corrupted";
    }
    job.cuts = {0};
    if (faults && opt_.splitMs && f.size() >= 2) {
        job.cuts.push_back(f.size() / 2);
        job.pause = milliseconds(*opt_.splitMs);
        job.note += std::string(job.note.empty() ? "" : ", ") + "split, " + std::to_string(*opt_.splitMs) + " ms apart";
    }
    job.cuts.push_back(f.size());
    job.frame = std::move(f);
    if (faults && opt_.chunksMax > 1)
        cutInChunks(job);
    job.notBefore = notBefore;
    job.seq = seq_++;
    job.what = std::move(what);
    job.afterSent = std::move(after);
    if (kind == Kind::Reply)
        job.mbap = mbapAsked_;
    waiting_.push_back(std::move(job));
    return waiting_.back();
}

// In pieces of about a millisecond of line time, each written when the line would have
// carried it: the pseudo-terminal never holds much more than a piece, and the tool sees one
// unbroken stream rather than lumps with silences between them.
void Simulator::cutAtLineRate(TxJob &job) const {
    const auto perMs = static_cast<std::size_t>(baud() / bitsPerChar() / 1000.0);
    const std::size_t piece = std::max<std::size_t>(perMs, 1);
    job.cuts.clear();
    for (std::size_t at = 0; at < job.frame.size(); at += piece)
        job.cuts.push_back(at);
    job.cuts.push_back(job.frame.size());
    job.pause = {};
}

// A receiver's UART hands a frame over in pieces, as its FIFO fills or falls quiet: the cuts
// fall anywhere, the byte count and the CRC included, so a reader must gather them.
void Simulator::cutInChunks(TxJob &job) {
    const std::size_t size = job.frame.size();
    const int drawn = std::uniform_int_distribution<int>(opt_.chunksMin, opt_.chunksMax)(chunkRng_);
    const std::size_t pieces = std::min<std::size_t>(static_cast<std::size_t>(drawn), size);
    if (pieces < 2)
        return;
    std::vector<std::size_t> inner;
    for (std::size_t i = 1; i < size; ++i)
        inner.push_back(i);
    std::shuffle(inner.begin(), inner.end(), chunkRng_);
    inner.resize(pieces - 1);
    std::sort(inner.begin(), inner.end());
    job.cuts = {0};
    job.cuts.insert(job.cuts.end(), inner.begin(), inner.end());
    job.cuts.push_back(size);
    job.pause = milliseconds(opt_.chunkGapMs);
    std::string sizes;
    for (std::size_t i = 0; i + 1 < job.cuts.size(); ++i)
        sizes += (i ? "+" : "") + std::to_string(job.cuts[i + 1] - job.cuts[i]);
    job.fields += (job.fields.empty() ? "" : " ") + std::string("chunks=") + sizes + " gap=" +
                  std::to_string(opt_.chunkGapMs);
}

bool Simulator::waiting(Kind kind) const {
    return std::any_of(waiting_.begin(), waiting_.end(), [kind](const TxJob &j) { return j.kind == kind; });
}

// The line goes to the frame that has been ready longest, whoever queued it first: an
// automatic frame that fell due while a reply was still being prepared goes before it.
std::vector<Simulator::TxJob>::iterator Simulator::nextJob() {
    return std::min_element(waiting_.begin(), waiting_.end(), [](const TxJob &a, const TxJob &b) {
        return a.notBefore != b.notBefore ? a.notBefore < b.notBefore : a.seq < b.seq;
    });
}

Clock::time_point Simulator::startOf(const TxJob &job) const {
    auto start = std::max(job.notBefore, lastTxEnd_ + (glued_ ? Clock::duration{} : frameGap()));
    if (opt_.noise && job.kind != Kind::Noise)
        start = std::max(start, lastNoiseEnd_ + NoiseGuard);
    return start;
}

void Simulator::serviceTx(Clock::time_point now) {
    for (;;) {
        if (!current_) {
            const auto it = nextJob();
            if (it == waiting_.end())
                return;
            const auto start = startOf(*it);
            if (now < start)
                return;
            current_ = std::move(*it);
            waiting_.erase(it);
            // Going on from a stream of stray bytes without a gap, it has to look like the
            // same stream: it goes at the line's rate, not in one piece at its end.
            if (glued_)
                cutAtLineRate(*current_);
            glued_ = false;
            current_->began = std::max(start, now - charTime(current_->cuts[1] - current_->cuts[0]));
            // The bytes appear once the line would have carried them.
            current_->partDue = start + charTime(current_->cuts[1] - current_->cuts[0]);
        }
        TxJob &job = *current_;
        if (now < job.partDue)
            return;
        writePart(job, job.cuts[job.part], job.cuts[job.part + 1]);
        ++job.part;
        if (job.part + 1 < job.cuts.size()) {
            // From when the part was due, not from now: a late wake-up catches up.
            job.partDue += job.pause + charTime(job.cuts[job.part + 1] - job.cuts[job.part]);
            continue;
        }
        TxJob done = std::move(job);
        current_.reset();
        lastTxEnd_ = now;
        glued_ = done.glueNext;
        if (done.kind == Kind::Noise)
            lastNoiseEnd_ = now;
        if (opt_.net == Options::Net::ModbusTcp)
            sendModbusTcp(done);
        std::string note = done.what;
        if (!done.note.empty())
            note += ", " + done.note;
        if (!done.outcome.empty())
            note += "; " + done.outcome;
        std::string fields = done.fields;
        if (done.kind == Kind::Reply || done.kind == Kind::Auto) {
            if (done.tick)
                fields += " tick=" + secondsText(*done.tick) + " due=" + secondsText(done.notBefore);
            fields += " t=" + secondsText(done.began);
        }
        logFrame("TX", done.frame, note, fields);
        if (done.afterSent)
            done.afterSent();
        if (done.kind == Kind::Burst)
            followBurst(now);
    }
}

void Simulator::writePart(TxJob &job, std::size_t from, std::size_t to) {
    const Frame bytes(job.frame.begin() + static_cast<long>(from), job.frame.begin() + static_cast<long>(to));
    writeBytes(bytes, from == 0 && to == job.frame.size(), job.outcome);
}

bool Simulator::writeBytes(Frame bytes, bool wholeFrame, std::string &outcome) {
    auto record = [&outcome](const std::string &what) {
        if (outcome.find(what) == std::string::npos)
            outcome += (outcome.empty() ? "" : "; ") + what;
        return false;
    };
    // Behind a gateway the frames stay on the line; the gateway passes on whole replies.
    if (opt_.net == Options::Net::ModbusTcp)
        return true;
    handleToolEvents(); // a close of a moment ago must not let these bytes queue up
    if (toolOpens_ == 0)
        return record("lost: the tool has the port closed");
    if (!toolSetUp())
        return record("lost: the tool has not set the port up");
    std::string why;
    if (!toolLineMatches(&why)) {
        // What a receiver at other settings makes of a frame: bytes, but not these.
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(rng_());
        if (wholeFrame && crcValid(bytes))
            bytes.back() ^= 0x01;
        record("garbled: " + why);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(port_.fd(), bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done < bytes.size())
        return record("overrun: the tool is not reading, " + std::to_string(bytes.size() - done) + " byte(s) lost");
    return true;
}

void Simulator::serviceAutoSend(Clock::time_point now) {
    const Station &first = stations_.front();
    if (!autoActive() || !nextAuto_ || now < *nextAuto_)
        return;
    // A module keeps one frame for its automatic sending: while the line holds it up, the
    // timer falls due again without a second frame queueing behind the first.
    // Both protocol codes send the same frame: an unasked function-03 reply with the temperature.
    if (!waiting(Kind::Auto)) {
        const std::int16_t value = sampleTemperature(first, now);
        if (auto f = temperatureFrame(first.address, value)) {
            TxJob &job = queueFrame(std::move(*f), *nextAuto_, Kind::Auto, "auto-send");
            job.fields = "value=" + std::to_string(static_cast<std::uint16_t>(value)) + (job.fields.empty() ? "" : " " + job.fields);
            job.tick = autoTick_;
        }
    }
    // Ticks the process slept through are gone; the phase stays.
    auto tick = autoTick_;
    do
        tick += realPeriod();
    while (tick + realPeriod() / 2 <= now);
    scheduleAuto(tick);
}

void Simulator::serviceOther(Clock::time_point now) {
    if (!nextOther_ || now < *nextOther_)
        return;
    // It waits for a quiet line as the module does, so both stations' frames stay whole.
    if (!waiting(Kind::Other))
        if (auto f = temperatureFrame(*opt_.otherStation, otherTemperature(now)))
            queueFrame(std::move(*f), *nextOther_, Kind::Other, "other station " + std::to_string(*opt_.otherStation),
                       {}, false);
    *nextOther_ += period();
    if (*nextOther_ <= now)
        nextOther_ = now + period();
}

void Simulator::scheduleNoise(Clock::time_point from) {
    nextNoise_ = from + milliseconds(std::uniform_int_distribution<int>(300, 1200)(rng_));
}

void Simulator::serviceNoise(Clock::time_point now) {
    if (!nextNoise_ || now < *nextNoise_)
        return;
    const bool nearAuto = nextAuto_ && *nextAuto_ < now + NoiseGuard;
    if (current_ || !waiting_.empty() || !rx_.empty() || now < lastTxEnd_ + NoiseGuard || nearAuto) {
        nextNoise_ = now + milliseconds(std::uniform_int_distribution<int>(50, 300)(rng_));
        return;
    }
    Frame f(static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 3)(rng_)));
    for (auto &b : f)
        b = static_cast<std::uint8_t>(rng_());
    queueFrame(std::move(f), now, Kind::Noise, "noise", {}, false);
    scheduleNoise(now);
}

// Noise from somewhere else on the line: it does not wait for the module's frames, nor they
// for it, so a burst may land right against a frame.
void Simulator::serviceNoiseEvery(Clock::time_point now) {
    if (!nextNoiseEvery_ || now < *nextNoiseEvery_)
        return;
    Frame f(static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 3)(rng_)));
    for (auto &b : f)
        b = static_cast<std::uint8_t>(rng_());
    std::string outcome;
    writeBytes(f, false, outcome);
    logFrame("TX", f, "noise" + (outcome.empty() ? std::string() : "; " + outcome));
    const auto every = milliseconds(opt_.noiseEveryMs);
    *nextNoiseEvery_ += every;
    if (*nextNoiseEvery_ <= now)
        nextNoiseEvery_ = now + every;
}

void Simulator::serviceBurst(Clock::time_point now) {
    // Only once the tool has set the port up: bytes before that would be thrown away.
    if (!burstPending_ || toolOpens_ == 0 || !toolSetUp())
        return;
    burstPending_ = false;
    Frame junk(static_cast<std::size_t>(opt_.burstBytes));
    for (auto &b : junk)
        b = static_cast<std::uint8_t>(rng_());
    TxJob &job = queueFrame(std::move(junk), now, Kind::Burst, "burst", {}, false);
    cutAtLineRate(job);
    job.glueNext = true;
}

// The automatic frames take up where the burst ends, with no gap: the one held up by the
// burst goes now, or, when none fell due during it, the next one is brought forward to now.
void Simulator::followBurst(Clock::time_point now) {
    const Station &first = stations_.front();
    if (!autoActive() || !nextAuto_ || waiting(Kind::Auto))
        return;
    const std::int16_t value = sampleTemperature(first, now);
    if (auto f = temperatureFrame(first.address, value)) {
        TxJob &job = queueFrame(std::move(*f), now, Kind::Auto, "auto-send");
        job.fields = "value=" + std::to_string(static_cast<std::uint16_t>(value)) + (job.fields.empty() ? "" : " " + job.fields);
        job.tick = now;
    }
    scheduleAuto(now + realPeriod());
}

void Simulator::run() {
    log("-- seed " + std::to_string(seed_) + ": --seed " + std::to_string(seed_) + " repeats this run's random choices");
    for (;;) {
        auto now = Clock::now();
        std::optional<Clock::time_point> due;
        auto consider = [&due](Clock::time_point t) {
            if (!due || t < *due)
                due = t;
        };
        if (!rx_.empty() || rxCount_ > 0)
            consider(rxJudgeAt());
        if (current_)
            consider(current_->partDue);
        else if (const auto it = nextJob(); it != waiting_.end())
            consider(startOf(*it));
        if (autoActive() && nextAuto_)
            consider(*nextAuto_);
        if (rogueAt_)
            consider(*rogueAt_);
        for (const auto &t : {nextOther_, nextNoise_, nextNoiseEvery_})
            if (t)
                consider(*t);
        if (burstPending_ && toolOpens_ > 0)
            consider(now + milliseconds(5)); // until the tool has set the port up
        if (resetWindowOpen_)
            consider(bootedAt_ + ResetWindow);
        timespec timeout{};
        if (due && *due > now) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*due - now).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }

        pollfd fds[3] = {{port_.fd(), POLLIN, 0}, {port_.watchFd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int rc = ::ppoll(fds, 3, due ? &timeout : nullptr, nullptr);
        if (rc < 0 && errno != EINTR)
            return;
        if (rc > 0 && fds[2].revents)
            return;
        handleToolEvents();
        if (rc > 0 && fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            readMaster(Clock::now());
            handleToolEvents(); // a client that has gone is let go at once
        }

        now = Clock::now();
        if ((!rx_.empty() || rxCount_ > 0) && now >= rxJudgeAt()) {
            const auto requestEnd = rxWireEnd();
            Frame f;
            f.swap(rx_);
            rxCount_ = 0;
            processFrame(f, now, requestEnd);
            rxTaint_.clear();
        }
        if (resetWindowOpen_ && now - bootedAt_ >= ResetWindow) {
            resetWindowOpen_ = false;
            log("-- reset window closed");
        }
        if (rogueAt_ && now >= *rogueAt_) {
            rogueAt_.reset();
            startRogue(now);
        }
        serviceAutoSend(now);
        serviceOther(now);
        serviceNoise(now);
        serviceNoiseEvery(now);
        serviceBurst(now);
        serviceTx(now);
    }
}

// ---- log -------------------------------------------------------------------------------------

void Simulator::log(const std::string &line) const {
    if (!opt_.log)
        return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    std::printf("%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(tv.tv_usec / 1000),
                line.c_str());
    std::fflush(stdout);
}

std::string Simulator::secondsText(Clock::time_point t) const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", std::chrono::duration<double>(t - startedAt_).count());
    return buf;
}

void Simulator::logFrame(const char *dir, const Frame &f, const std::string &note, const std::string &fields) const {
    if (!opt_.log)
        return;
    // A flood or a burst would fill the screen: its start, its end and its length are enough.
    if (f.size() > LoggedBytes) {
        const std::string head = hex(Frame(f.begin(), f.begin() + 16)), tail = hex(Frame(f.end() - 4, f.end()));
        log(std::string(dir) + " " + head + " .. " + tail + "  (" + note + "; " + std::to_string(f.size()) + " bytes)");
        return;
    }
    log(std::string(dir) + " " + hex(f) + (note.empty() ? "" : "  (" + note + ")") + (fields.empty() ? "" : "  " + fields));
}

} // namespace vn47p::sim
