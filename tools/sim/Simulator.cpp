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

Simulator::Simulator(const Options &options, PtyPort &port, int stopFd)
    : opt_(options), port_(port), stopFd_(stopFd), address_(options.address), baudCode_(options.baudCode),
      parityCode_(options.parityCode), stopCode_(options.stopCode), rng_(std::random_device{}()) {
    id_ = options.id ? *options.id : static_cast<std::uint16_t>(rng_() & 0xFFFF);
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
    return true;
}

std::string Simulator::settingsText() const {
    char buf[200];
    std::snprintf(buf, sizeof buf, "address %d, %d baud, 8 data bits, parity %s, %s stop bit%s", address_, baud(),
                  parityName(parityCode_), stopBitsName(stopCode_), stopCode_ == 0 ? "" : "s");
    return buf;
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

Clock::duration Simulator::frameGap() const {
    const auto t35 = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(3.5 * bitsPerChar() / baud()));
    return std::max<Clock::duration>(t35, MinFrameGap);
}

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

// ---- model -----------------------------------------------------------------------------------

std::int16_t Simulator::liveTemperature(Clock::time_point now) const {
    if (opt_.sensorError)
        return SensorErrorMark;
    const double t = std::chrono::duration<double>(now - startedAt_).count();
    const double celsius = 24.0 + 1.2 * std::sin(6.283185307179586 * t / 600.0 + phase_[0]) +
                           0.4 * std::sin(6.283185307179586 * t / 97.0 + phase_[1]);
    const long tenths = std::lround(celsius * 10.0) + offset_;
    return static_cast<std::int16_t>(std::clamp<long>(tenths, -32768, 32767));
}

std::int16_t Simulator::moduleTemperature(Clock::time_point now) const {
    const double t = std::chrono::duration<double>(now - startedAt_).count();
    return static_cast<std::int16_t>(std::lround(10.0 * (31.0 + 0.5 * std::sin(6.283185307179586 * t / 900.0 + phase_[2]))));
}

std::optional<std::uint16_t> Simulator::readRegister(std::uint16_t r, Clock::time_point now) const {
    switch (r) {
    case reg::Temperature: return static_cast<std::uint16_t>(liveTemperature(now));
    case reg::Address: return static_cast<std::uint16_t>(address_);
    case reg::Reserved: return 0; // read by the detection probe's block of five
    case reg::Baud: return static_cast<std::uint16_t>(baudCode_);
    case reg::Offset: return static_cast<std::uint16_t>(offset_);
    case reg::ModuleTemperature: return static_cast<std::uint16_t>(moduleTemperature(now));
    case reg::SensorType: return sensorType_;
    case reg::StopBits: return static_cast<std::uint16_t>(stopCode_);
    case reg::Parity: return static_cast<std::uint16_t>(parityCode_);
    case reg::AutoSend: return autoSend_;
    case reg::Interval: return interval_;
    case reg::Protocol: return protocol_;
    case reg::HardwareId: return id_;
    default: return std::nullopt;
    }
}

// Gives 0 when the write is taken, otherwise the exception code of the refusal.
int Simulator::checkWrite(std::uint16_t r, std::uint16_t v, Clock::time_point now) const {
    const auto s = static_cast<std::int16_t>(v);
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

void Simulator::applyWrite(std::uint16_t r, std::uint16_t v, Clock::time_point now, std::function<void()> &after) {
    // A module changes its line only once its echo has left at the old settings.
    auto lineChange = [this](const char *what) {
        log(std::string("-- ") + what + "; the module now uses " + settingsText());
    };
    switch (r) {
    case reg::Address:
        after = [this, v, lineChange] {
            address_ = v;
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
    case reg::Offset: offset_ = static_cast<std::int16_t>(v); break;
    case reg::SensorType: sensorType_ = v; break;
    case reg::AutoSend:
        autoSend_ = v;
        if (v)
            nextAuto_ = now + milliseconds(100) * interval_;
        else
            nextAuto_.reset();
        break;
    case reg::Interval:
        interval_ = v;
        if (autoSend_)
            nextAuto_ = now + milliseconds(100) * interval_;
        break;
    case reg::Protocol: protocol_ = v; break;
    case reg::Restart: after = [this] { restart(Clock::now()); }; break;
    case reg::Reset:
        after = [this, lineChange] {
            baudCode_ = 5;
            parityCode_ = 0;
            stopCode_ = 0;
            address_ = 1;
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
    rxTaint_.clear();
    tx_.clear();
    if (autoSend_)
        nextAuto_ = now + milliseconds(100) * interval_;
    log("-- restarted; " + settingsText() + "; reset window open for 2 s");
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

bool Simulator::crcValid(const Frame &f) {
    if (f.size() < 4 || f.size() > MaxFrame)
        return false;
    const auto sealed = withCrc(Frame(f.begin(), f.end() - 2));
    return sealed && (*sealed)[f.size() - 2] == f[f.size() - 2] && (*sealed)[f.size() - 1] == f[f.size() - 1];
}

// ---- events ----------------------------------------------------------------------------------

void Simulator::handleToolEvents() {
    const ToolEvents ev = port_.takeEvents();
    for (const bool open : ev.opens) {
        if (open) {
            // Nothing is written while the port is closed, so whatever is queued now slipped
            // in as the tool was closing: it is stale.
            if (toolOpens_ == 0) {
                const int dropped = port_.discardToolInput();
                log(dropped ? "-- the tool opened the port; " + std::to_string(dropped) + " stale byte(s) discarded"
                            : std::string("-- the tool opened the port"));
            }
            ++toolOpens_;
        } else {
            toolOpens_ = std::max(0, toolOpens_ - 1);
            if (toolOpens_ == 0) {
                const int dropped = port_.discardToolInput();
                log("-- the tool closed the port" +
                    (dropped ? "; " + std::to_string(dropped) + " unread byte(s) discarded" : std::string()));
            }
        }
    }
    if (ev.overflow) {
        // Open and close events were lost; assume the tool is there rather than go silent.
        toolOpens_ = std::max(toolOpens_, 1);
        log("-- lost track of the tool's opens and closes");
    }
}

void Simulator::readMaster(Clock::time_point now) {
    std::string why;
    const bool matches = lineMatches(readToolLine(port_.master()), &why);
    std::uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::read(port_.master(), buf, sizeof buf);
        if (n <= 0)
            break;
        if (rx_.empty())
            rxTaint_.clear();
        if (!matches && rxTaint_.empty())
            rxTaint_ = why;
        const std::size_t room = MaxFrame * 2 > rx_.size() ? MaxFrame * 2 - rx_.size() : 0;
        rx_.insert(rx_.end(), buf, buf + std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        rxLast_ = now;
    }
}

void Simulator::processFrame(const Frame &f, Clock::time_point now) {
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
    if (station != 0 && station != address_)
        return ignore("for station " + std::to_string(station));
    const int function = f[1];
    if (function == 0 || function >= 0x80 || ((function == 3 || function == 6) && f.size() != 8))
        return ignore("malformed request");
    if (opt_.noReply)
        return ignore("--no-reply");
    logFrame("RX", f, station == 0 ? "broadcast" : "");

    // The module answers a broadcast as well, and always with its own address.
    Frame req = f;
    req[0] = static_cast<std::uint8_t>(address_);
    // Register and value exist only in the 8-byte frames of functions 03 and 06.
    const bool full = f.size() >= 8;
    const std::uint16_t r = full ? static_cast<std::uint16_t>(f[2] << 8 | f[3]) : 0;
    const std::uint16_t v = full ? static_cast<std::uint16_t>(f[4] << 8 | f[5]) : 0;
    std::function<void()> after;
    int refusal = 0;
    if (opt_.exceptionCode) {
        refusal = opt_.exceptionCode;
    } else if (function == MODBUS_FC_READ_HOLDING_REGISTERS) {
        // Counts outside 1-125 are left to libmodbus, which refuses them itself.
        if (v >= 1 && v <= MODBUS_MAX_READ_REGISTERS)
            for (std::uint32_t a = r; a < std::uint32_t(r) + v; ++a)
                if (!readRegister(static_cast<std::uint16_t>(a), now)) {
                    refusal = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
                    break;
                }
    } else if (function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
        refusal = checkWrite(r, v, now);
    } else {
        refusal = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }

    if (refusal) {
        modbus_reply_exception(mb_, req.data(), static_cast<unsigned>(refusal));
    } else {
        if (function == MODBUS_FC_WRITE_SINGLE_REGISTER)
            applyWrite(r, v, now, after);
        for (std::uint16_t a = 0; a <= reg::Last; ++a)
            map_->tab_registers[a] = readRegister(a, now).value_or(0);
        modbus_reply(mb_, req.data(), static_cast<int>(req.size()), map_);
    }
    Frame reply = takeEncoded();
    if (reply.empty()) {
        log("-- libmodbus composed no reply");
        if (after)
            after();
        return;
    }
    queueFrame(std::move(reply), now + milliseconds(opt_.delayMs), "reply", std::move(after));
    if (opt_.floodBytes > 0 && !flooded_) {
        flooded_ = true;
        Frame junk(static_cast<std::size_t>(opt_.floodBytes));
        for (auto &b : junk)
            b = static_cast<std::uint8_t>(rng_());
        queueFrame(std::move(junk), now + milliseconds(opt_.delayMs), "flood", {}, false);
        // In pieces, each due when the line would have carried it, so the pseudo-terminal
        // never holds more than a piece and the tool sees one unbroken stream.
        TxJob &job = tx_.back();
        job.cuts.clear();
        for (std::size_t at = 0; at < job.frame.size(); at += 256)
            job.cuts.push_back(at);
        job.cuts.push_back(job.frame.size());
    }
}

void Simulator::queueFrame(Frame f, Clock::time_point notBefore, std::string what, std::function<void()> after,
                           bool faults) {
    TxJob job;
    if (faults && opt_.crcErrorPercent > 0 && f.size() >= 2 &&
        std::uniform_int_distribution<int>(0, 99)(rng_) < opt_.crcErrorPercent) {
        f.back() ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng_));
        job.note = "CRC corrupted";
    }
    job.cuts = {0};
    if (faults && opt_.splitMs && f.size() >= 2) {
        job.cuts.push_back(f.size() / 2);
        job.note += std::string(job.note.empty() ? "" : ", ") + "split, " + std::to_string(*opt_.splitMs) + " ms apart";
    }
    job.cuts.push_back(f.size());
    job.frame = std::move(f);
    job.notBefore = notBefore;
    job.what = std::move(what);
    job.afterSent = std::move(after);
    tx_.push_back(std::move(job));
}

void Simulator::serviceTx(Clock::time_point now) {
    while (!tx_.empty()) {
        TxJob &job = tx_.front();
        if (!job.started) {
            auto start = std::max(job.notBefore, lastTxEnd_);
            if (opt_.noise && job.what != "noise")
                start = std::max(start, lastNoiseEnd_ + NoiseGuard);
            job.partDue = start + charTime(job.cuts[1] - job.cuts[0]);
            job.started = true;
        }
        if (now < job.partDue)
            return;
        writePart(job, job.cuts[job.part], job.cuts[job.part + 1]);
        ++job.part;
        if (job.part + 1 < job.cuts.size()) {
            job.partDue = now + milliseconds(opt_.splitMs.value_or(0)) + charTime(job.cuts[job.part + 1] - job.cuts[job.part]);
            continue;
        }
        TxJob done = std::move(job);
        tx_.pop_front();
        lastTxEnd_ = now;
        if (done.what == "noise")
            lastNoiseEnd_ = now;
        std::string note = done.what;
        if (!done.note.empty())
            note += ", " + done.note;
        if (!done.outcome.empty())
            note += "; " + done.outcome;
        logFrame("TX", done.frame, note);
        if (done.afterSent)
            done.afterSent();
    }
}

void Simulator::writePart(TxJob &job, std::size_t from, std::size_t to) {
    auto record = [&job](const std::string &what) {
        if (job.outcome.find(what) == std::string::npos)
            job.outcome += (job.outcome.empty() ? "" : "; ") + what;
    };
    handleToolEvents(); // a close of a moment ago must not let these bytes queue up
    if (toolOpens_ == 0)
        return record("lost: the tool has the port closed");
    const ToolLine line = readToolLine(port_.master());
    if (!line.raw)
        return record("lost: the tool has not set the port up");
    Frame bytes(job.frame.begin() + static_cast<long>(from), job.frame.begin() + static_cast<long>(to));
    std::string why;
    if (!lineMatches(line, &why)) {
        // What a receiver at other settings makes of a frame: bytes, but not these.
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(rng_());
        if (from == 0 && to == job.frame.size() && crcValid(bytes))
            bytes.back() ^= 0x01;
        record("garbled: " + why);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(port_.master(), bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done < bytes.size())
        record("overrun: the tool is not reading, " + std::to_string(bytes.size() - done) + " byte(s) lost");
}

void Simulator::serviceAutoSend(Clock::time_point now) {
    if (!autoSend_ || !nextAuto_ || now < *nextAuto_)
        return;
    // Both protocol codes send the same frame: an unasked function-03 reply with the temperature.
    const auto t = static_cast<std::uint16_t>(liveTemperature(now));
    if (auto f = withCrc({static_cast<std::uint8_t>(address_), MODBUS_FC_READ_HOLDING_REGISTERS, 2,
                          static_cast<std::uint8_t>(t >> 8), static_cast<std::uint8_t>(t & 0xFF)}))
        queueFrame(std::move(*f), now, "auto-send");
    const auto period = milliseconds(100) * interval_;
    *nextAuto_ += period;
    if (*nextAuto_ <= now)
        nextAuto_ = now + period;
}

void Simulator::scheduleNoise(Clock::time_point from) {
    nextNoise_ = from + milliseconds(std::uniform_int_distribution<int>(300, 1200)(rng_));
}

void Simulator::serviceNoise(Clock::time_point now) {
    if (!nextNoise_ || now < *nextNoise_)
        return;
    const bool nearAuto = nextAuto_ && *nextAuto_ < now + NoiseGuard;
    if (!tx_.empty() || !rx_.empty() || now < lastTxEnd_ + NoiseGuard || nearAuto) {
        nextNoise_ = now + milliseconds(std::uniform_int_distribution<int>(50, 300)(rng_));
        return;
    }
    Frame f(static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 3)(rng_)));
    for (auto &b : f)
        b = static_cast<std::uint8_t>(rng_());
    queueFrame(std::move(f), now, "noise", {}, false);
    scheduleNoise(now);
}

void Simulator::run() {
    for (;;) {
        auto now = Clock::now();
        std::optional<Clock::time_point> due;
        auto consider = [&due](Clock::time_point t) {
            if (!due || t < *due)
                due = t;
        };
        if (!rx_.empty())
            consider(rxLast_ + frameGap());
        if (!tx_.empty())
            consider(tx_.front().started ? tx_.front().partDue : now);
        if (autoSend_ && nextAuto_)
            consider(*nextAuto_);
        if (nextNoise_)
            consider(*nextNoise_);
        if (resetWindowOpen_)
            consider(bootedAt_ + ResetWindow);
        int timeout = -1;
        if (due)
            timeout = *due <= now ? 0 : static_cast<int>(std::chrono::ceil<milliseconds>(*due - now).count());

        pollfd fds[3] = {{port_.master(), POLLIN, 0}, {port_.watchFd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int rc = ::poll(fds, 3, timeout);
        if (rc < 0 && errno != EINTR)
            return;
        if (fds[2].revents)
            return;
        handleToolEvents();
        if (fds[0].revents & POLLIN)
            readMaster(Clock::now());

        now = Clock::now();
        if (!rx_.empty() && now - rxLast_ >= frameGap()) {
            Frame f;
            f.swap(rx_);
            processFrame(f, now);
            rxTaint_.clear();
        }
        if (resetWindowOpen_ && now - bootedAt_ >= ResetWindow) {
            resetWindowOpen_ = false;
            log("-- reset window closed");
        }
        serviceAutoSend(now);
        serviceNoise(now);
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

void Simulator::logFrame(const char *dir, const Frame &f, const std::string &note) const {
    log(std::string(dir) + " " + hex(f) + (note.empty() ? "" : "  (" + note + ")"));
}

} // namespace vn47p::sim
