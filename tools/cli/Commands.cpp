#include "Commands.h"

#include "Line.h"
#include "ModuleSettings.h"

#include "BuildSettings.h"
#include "detect/cAutoComm.h"
#include "device/Device.h"
#include "platform/PortMap.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace vn47p::cli {

volatile std::sig_atomic_t g_interrupted = 0;

namespace {

using Clock = std::chrono::steady_clock;
namespace dev = vn47p::device;

constexpr std::uint8_t FnRead = 0x03, FnWrite = 0x06;
// How far the live temperature may move, in tenths, between its read and an unasked frame.
constexpr int TemperatureDrift = 1;

std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

std::string ExceptionText(int code) {
    static const char *const names[] = {"illegal function", "illegal data address", "illegal data value",
                                        "slave device failure", "acknowledge", "slave device busy"};
    const char *name = code >= 1 && code <= 6 ? names[code - 1] : "unknown";
    return "exception " + Hex2(static_cast<unsigned>(code)) + " (" + name + ")";
}

ByteFrame ReadRequest(int address, std::uint16_t reg, std::uint16_t count = 1) {
    return {static_cast<std::uint8_t>(address), FnRead, static_cast<std::uint8_t>(reg >> 8),
            static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count & 0xFF)};
}

ByteFrame WriteRequest(int address, std::uint16_t reg, std::uint16_t value) {
    return {static_cast<std::uint8_t>(address), FnWrite, static_cast<std::uint8_t>(reg >> 8),
            static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value & 0xFF)};
}

// 1500 -> "1.5 s"
std::string SecondsText(int ms) {
    std::string frac = std::to_string(ms % 1000 + 1000).substr(1);
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    return std::to_string(ms / 1000) + (frac.empty() ? "" : "." + frac) + " s";
}

std::uint16_t Word(const ByteFrame &f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }

// Milliseconds that n characters take on the line.
int CharsMs(const LineSettings &line, int n) {
    return static_cast<int>((static_cast<long long>(n) * BitsPerChar(line) * 1000 + line.baud - 1) / line.baud);
}

std::string PortLabel(int com, const std::string &path) {
    std::string shown = path;
    const QString canonical = QFileInfo(QString::fromStdString(path)).canonicalFilePath();
    if (!canonical.isEmpty())
        shown = canonical.toStdString();
    return "COM" + std::to_string(com) + " (" + shown + ")";
}

// One port, the station on it and the line settings it is reached at, as they change.
class Session {
public:
    explicit Session(const Invocation &inv) : m_inv(inv), m_settings(inv.line), m_address(inv.address) {}

    int Resolve() {
        PortName port;
        const int rc = ResolvePort(m_inv, port);
        m_path = port.path;
        m_where = port.where;
        return rc;
    }

    bool TryOpen(SioPortInfo &why) {
        m_line = Line::Open(m_path, m_settings, why);
        if (m_line && m_inv.com)
            m_where = PortLabel(*m_inv.com, m_path);  // the link may only now lead somewhere
        return m_line != nullptr;
    }

    int OpenFailed(const SioPortInfo &why) const {
        Complain("cannot open " + m_where + ": " + OpenFailureText(why));
        return ExitPort;
    }

    int Open() {
        SioPortInfo why;
        return TryOpen(why) ? ExitDone : OpenFailed(why);
    }

    void Close() { m_line.reset(); }
    bool IsOpen() const { return m_line != nullptr; }

    // Goes on at other settings: the port is set up afresh.
    int Reach(const LineSettings &settings, int address) {
        m_address = address;
        if (settings == m_settings && m_line)
            return ExitDone;
        m_settings = settings;
        Close();
        return Open();
    }

    Outcome Exchange(const ByteFrame &request, int waitMs) {
        m_lastWaitMs = waitMs;
        return m_line->Exchange(request, waitMs);
    }

    // Tells what went wrong with what (a setting or command) and gives the exit code.
    int Fail(const std::string &what, const Outcome &o, const std::string &hint = {}) const {
        std::string msg;
        int code = ExitNoAnswer;
        switch (o.kind) {
        case Outcome::Kind::Reply:
            return ExitDone;
        case Outcome::Kind::NoAnswer:
            msg = "no answer from station " + std::to_string(m_address) + " on " + m_where + " at " +
                  LineText(m_settings) + " within " + std::to_string(m_lastWaitMs) + " ms";
            break;
        case Outcome::Kind::Garbled:
            msg = "the reply failed its CRC check (the module may be at other line settings, or the line is noisy)";
            break;
        case Outcome::Kind::Exception:
            msg = "the module refused: " + ExceptionText(o.exceptionCode);
            code = ExitRefused;
            break;
        case Outcome::Kind::PortFailed:
            msg = m_where + " stopped working: " + std::strerror(o.err);
            code = ExitPort;
            break;
        }
        Complain(what + ": " + msg + (hint.empty() ? "" : "; " + hint));
        return code;
    }

    // A reply of one register and an unasked temperature frame look alike. So a read-back
    // prefers the reply that holds the value written (expect), any other read the one farthest
    // from the live temperature last read; a reply that only looks like the other is taken when
    // nothing better follows it at once.
    int ReadRegister(const Setting &s, std::uint16_t &raw, std::optional<std::uint16_t> expect = std::nullopt) {
        std::function<int(const ByteFrame &)> doubt;
        if (expect) {
            doubt = [v = *expect](const ByteFrame &f) { return Word(f, 3) == v ? 0 : 1; };
        } else if (s.reg != dev::RegTemperature && m_liveTemperature) {
            doubt = [t = *m_liveTemperature](const ByteFrame &f) {
                const int off = std::abs(static_cast<std::int16_t>(Word(f, 3)) - t);
                return off > TemperatureDrift ? 0 : TemperatureDrift + 1 - off;
            };
        }
        m_lastWaitMs = ReplyWaitMs(m_inv, m_settings);
        // The real reply comes right behind an unasked frame: its time and the module's turnaround.
        const int graceMs = CharsMs(m_settings, 7) + 50;
        const Outcome o = m_line->Exchange(ReadRequest(m_address, s.reg), m_lastWaitMs, doubt, graceMs);
        if (o.kind != Outcome::Kind::Reply)
            return Fail(s.name, o);
        raw = Word(o.frame, 3);
        if (s.reg == dev::RegTemperature)
            m_liveTemperature = static_cast<std::int16_t>(raw);
        return ExitDone;
    }

    // Reads the live temperature for ReadRegister's sake alone: a module that refuses it is read
    // without, and a failure is told as the failure of what was asked for.
    int LearnLiveTemperature(const std::string &what) {
        m_lastWaitMs = ReplyWaitMs(m_inv, m_settings);
        const Outcome o = m_line->Exchange(ReadRequest(m_address, dev::RegTemperature), m_lastWaitMs);
        if (o.kind == Outcome::Kind::Reply)
            m_liveTemperature = static_cast<std::int16_t>(Word(o.frame, 3));
        if (o.kind == Outcome::Kind::Reply || o.kind == Outcome::Kind::Exception)
            return ExitDone;
        return Fail(what, o);
    }

    // Writes value and checks the module's echo of it.
    int WriteRegister(const std::string &what, std::uint16_t reg, std::uint16_t value, const std::string &hint = {}) {
        const Outcome o = Exchange(WriteRequest(m_address, reg, value), ReplyWaitMs(m_inv, m_settings));
        if (o.kind != Outcome::Kind::Reply)
            return Fail(what, o, hint);
        if (Word(o.frame, 4) != value) {
            Complain(what + ": the module echoed " + std::to_string(Word(o.frame, 4)) + ", not the " +
                     std::to_string(value) + " written");
            return ExitRefused;
        }
        return ExitDone;
    }

    const LineSettings &settings() const { return m_settings; }
    int address() const { return m_address; }

private:
    const Invocation &m_inv;
    LineSettings m_settings;
    int m_address;
    std::string m_path, m_where;
    std::unique_ptr<Line> m_line;
    int m_lastWaitMs = 0;
    std::optional<std::int16_t> m_liveTemperature;  // tenths, as automatic sending carries it
};

void Print(const std::string &line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string JsonObject(const std::vector<std::pair<std::string, std::string>> &members) {
    std::string t = "{";
    for (const auto &m : members)
        t += (t.size() > 1 ? ", " : "") + ("\"" + m.first + "\": ") + m.second;
    return t + "}";
}

} // namespace

int ResolvePort(const Invocation &inv, PortName &port) {
    if (!inv.device.empty()) {
        port.path = port.where = inv.device;
        return ExitDone;
    }
    port.path = devicePathForPort(*inv.com).toStdString();
    if (port.path.empty()) {
        Complain("COM" + std::to_string(*inv.com) + " has no device: map it with an entry com" +
                 std::to_string(*inv.com) + " in " + portsDirectory().toStdString());
        return ExitPort;
    }
    port.where = PortLabel(*inv.com, port.path);
    return ExitDone;
}

void Complain(const std::string &message) {
    std::fprintf(stderr, "vn47p-cli: %s\n", message.c_str());
    std::fflush(stderr);
}

int UsageError(const std::string &message) {
    Complain(message);
    std::fputs("Try 'vn47p-cli --help'.\n", stderr);
    return ExitUsage;
}

int ReplyWaitMs(const Invocation &inv, const LineSettings &line) {
    if (inv.timeoutMs)
        return *inv.timeoutMs;
    return 1000 + CharsMs(line, 30);
}

int RunRead(const Invocation &inv) {
    std::vector<const Setting *> wanted;
    for (const std::string &name : inv.operands) {
        const Setting *s = FindSetting(name);
        if (!s)
            return UsageError("unknown setting '" + name + "'; the settings are " + SettingNames());
        wanted.push_back(s);
    }
    if (wanted.empty())
        for (const Setting &s : AllSettings())
            wanted.push_back(&s);

    Session session(inv);
    if (int rc = session.Resolve(); rc != ExitDone)
        return rc;
    if (int rc = session.Open(); rc != ExitDone)
        return rc;
    // The live temperature first, asked for or not, so the other replies can be told from the
    // module's automatic sending.
    if (wanted.front()->reg != dev::RegTemperature)
        if (int rc = session.LearnLiveTemperature(wanted.front()->name); rc != ExitDone)
            return rc;
    std::vector<std::pair<std::string, std::string>> json;
    for (const Setting *s : wanted) {
        if (g_interrupted)
            return ExitInterrupted;
        std::uint16_t raw = 0;
        if (int rc = session.ReadRegister(*s, raw); rc != ExitDone)
            return rc;
        const Shown shown = Show(*s, raw);
        if (!inv.json) {
            Print(std::string(s->name) + ": " + shown.text);
            continue;
        }
        json.emplace_back(s->name, shown.json);
        if (shown.errorMark && s->reg == dev::RegTemperature)
            json.emplace_back("sensor_error", "true");
    }
    if (inv.json)
        Print(JsonObject(json));
    return ExitDone;
}

int RunWrite(const Invocation &inv) {
    struct Item {
        const Setting *setting;
        std::uint16_t value;
    };
    std::vector<Item> plain, reach;
    for (const std::string &op : inv.operands) {
        const std::size_t eq = op.find('=');
        if (eq == std::string::npos)
            return UsageError("'" + op + "' is not NAME=VALUE");
        const std::string name = op.substr(0, eq);
        const Setting *s = FindSetting(name);
        if (!s)
            return UsageError("unknown setting '" + name + "'; the settings are " + SettingNames());
        if (!s->writable)
            return UsageError(name + " cannot be written: it is read only");
        const auto seen = [s](const Item &i) { return i.setting == s; };
        if (std::any_of(plain.begin(), plain.end(), seen) || std::any_of(reach.begin(), reach.end(), seen))
            return UsageError(name + " is given twice");
        const WriteValue v = ParseWriteValue(*s, op.substr(eq + 1));
        if (!v.value)
            return UsageError(v.error);
        (ChangesReach(*s) ? reach : plain).push_back({s, *v.value});
    }
    // The module answers at a new address or line setting from its echo on, so those go last,
    // the address before the line settings, each read back where the module now answers.
    std::sort(reach.begin(), reach.end(), [](const Item &a, const Item &b) {
        auto rank = [](const Setting *s) {
            return static_cast<int>(std::find_if(AllSettings().begin(), AllSettings().end(),
                                                 [s](const Setting &x) { return &x == s; }) -
                                    AllSettings().begin());
        };
        return rank(a.setting) < rank(b.setting);
    });
    std::vector<Item> items = plain;
    items.insert(items.end(), reach.begin(), reach.end());

    Session session(inv);
    if (int rc = session.Resolve(); rc != ExitDone)
        return rc;
    if (int rc = session.Open(); rc != ExitDone)
        return rc;
    for (const Item &item : items) {
        if (g_interrupted)
            return ExitInterrupted;
        const Setting &s = *item.setting;
        LineSettings next = session.settings();
        int nextAddress = session.address();
        ApplyReach(s, item.value, next, nextAddress);
        const bool moves = next != session.settings() || nextAddress != session.address();
        const std::string hint =
            moves ? "the module may already answer at station " + std::to_string(nextAddress) + ", " + LineText(next)
                  : std::string();
        if (int rc = session.WriteRegister(s.name, s.reg, item.value, hint); rc != ExitDone)
            return rc;
        if (int rc = session.Reach(next, nextAddress); rc != ExitDone)
            return rc;
        std::uint16_t back = 0;
        if (int rc = session.ReadRegister(s, back, item.value); rc != ExitDone)
            return rc;
        if (back != item.value) {
            Complain(std::string(s.name) + ": read back " + Show(s, back).text + " after writing " +
                     Show(s, item.value).text);
            return ExitRefused;
        }
        Print(std::string(s.name) + ": " + Show(s, back).text);
    }
    return ExitDone;
}

int RunRestart(const Invocation &inv) {
    Session session(inv);
    if (int rc = session.Resolve(); rc != ExitDone)
        return rc;
    if (int rc = session.Open(); rc != ExitDone)
        return rc;
    if (int rc = session.WriteRegister("restart", dev::RegRestart, build::RestartGuard); rc != ExitDone)
        return rc;
    Print("restarted");
    return ExitDone;
}

int RunReset(const Invocation &inv) {
    Session session(inv);
    if (int rc = session.Resolve(); rc != ExitDone)
        return rc;
    const ByteFrame request = WriteRequest(inv.address, dev::RegReset, build::ResetGuard);
    // Short attempts, so that one of them falls inside the two seconds after power-up.
    const int attemptMs = std::min(ReplyWaitMs(inv, inv.line), 200 + CharsMs(inv.line, 16));
    constexpr auto Pause = std::chrono::milliseconds(100);
    const auto deadline = Clock::now() + std::chrono::milliseconds(inv.waitMs);
    const std::string waiting = "waiting up to " + SecondsText(inv.waitMs);
    std::optional<Outcome> last;
    SioPortInfo openErr;
    bool told = false;
    for (;;) {
        const auto started = Clock::now();
        if (!session.IsOpen() && !session.TryOpen(openErr) && !DeviceMissing(openErr))
            return session.OpenFailed(openErr);
        if (session.IsOpen()) {
            const Outcome o = session.Exchange(request, attemptMs);
            if (o.kind == Outcome::Kind::Reply) {
                if (Word(o.frame, 4) != build::ResetGuard) {
                    Complain("reset: the module echoed " + std::to_string(Word(o.frame, 4)) +
                             ", not the reset value " + std::to_string(build::ResetGuard));
                    return ExitRefused;
                }
                Print("reset: the module is at station 1, 9600 bit/s, parity none, 1 stop bit");
                return ExitDone;
            }
            // A module switched off with its USB adapter takes the port with it.
            if (o.kind == Outcome::Kind::PortFailed)
                session.Close();
            last = o;
        }
        if (g_interrupted)
            return ExitInterrupted;
        if (Clock::now() >= deadline)
            break;
        if (!told) {
            told = true;
            Complain(std::string(last && last->kind == Outcome::Kind::Exception ? "the module refused the reset"
                                                                                 : "no answer yet") +
                     ": it takes the reset only within 2 s of power-up, so power it up now (" + waiting + ")");
        }
        std::this_thread::sleep_until(std::min(deadline, started + Pause));
    }
    if (!last)
        return session.OpenFailed(openErr);
    return session.Fail("reset", *last, "the module takes the reset only within 2 s of power-up");
}

int RunScan(const Invocation &inv) {
    // The window's detection probe: a broadcast read of the five registers from 0.
    const ByteFrame probe{0x00, FnRead, 0x00, 0x00, 0x00, 0x05};
    const std::vector<std::int32_t> rates = initArr_Long(cAutoComm::BaudListText).value_or(std::vector<std::int32_t>{});
    struct Found {
        int port, baud, address;
    };
    std::vector<Found> found;
    for (int port = inv.firstPort; port <= inv.lastPort && !g_interrupted; ++port) {
        const std::string path = devicePathForPort(port).toStdString();
        if (path.empty())
            continue;
        for (const int rate : rates) {
            if (g_interrupted)
                break;
            // 56000 has no setting in the serial layer: only that rate is lost, as in the window.
            if (!IsPcRate(rate))
                continue;
            LineSettings settings;
            settings.baud = rate;
            SioPortInfo why;
            const std::unique_ptr<Line> line = Line::Open(path, settings, why);
            if (!line) {
                if (!DeviceMissing(why))
                    Complain("cannot open " + PortLabel(port, path) + ": " + OpenFailureText(why));
                break;  // a port that does not open is left with its remaining rates
            }
            const int waitMs = inv.timeoutMs ? *inv.timeoutMs
                                             : cAutoComm::ReplyTimeoutMs(probe.size() + 2, rate);
            const Outcome o = line->Exchange(probe, waitMs);
            if (o.kind == Outcome::Kind::Reply || o.kind == Outcome::Kind::Exception) {
                found.push_back({port, rate, o.frame[0]});
                if (!inv.json)
                    Print(PortLabel(port, path) + ": " + std::to_string(rate) + " bit/s, address " +
                          std::to_string(o.frame[0]));
                break;
            }
            if (o.kind == Outcome::Kind::PortFailed)
                break;
        }
    }
    if (g_interrupted)
        return ExitInterrupted;
    if (inv.json) {
        std::string t = "[";
        for (const Found &f : found)
            t += (t.size() > 1 ? ", " : "") + JsonObject({{"port", std::to_string(f.port)},
                                                          {"baud", std::to_string(f.baud)},
                                                          {"address", std::to_string(f.address)}});
        Print(t + "]");
    }
    if (found.empty()) {
        Complain("no module answered on COM" + std::to_string(inv.firstPort) +
                 (inv.lastPort != inv.firstPort ? "-COM" + std::to_string(inv.lastPort) : std::string()));
        return ExitNoAnswer;
    }
    return ExitDone;
}

std::string HelpText() {
    std::string t =
        "Usage: vn47p-cli [--com N | --device PATH] [--baud RATE] [--parity none|odd|even]\n"
        "                 [--stop 1|2] [--address A] [--timeout MS] COMMAND ...\n"
        "Reads and sets a VN47-P temperature transmitter over Modbus RTU.\n"
        "\n"
        "Commands:\n"
        "  read [SETTING ...] [--json]  read the settings named, or all of them\n"
        "  write NAME=VALUE ...         check every value, then write each and read it back;\n"
        "                               address, baud, parity and stop_bits go last\n"
        "  restart                      restart the module\n"
        "  reset [--wait S]             reset the module's line settings to 9600 bit/s,\n"
        "                               parity none, 1 stop bit and address 1; the module\n"
        "                               takes it within 2 s of power-up, so this retries\n"
        "                               until it answers or S seconds pass (default 10)\n"
        "  scan [--ports A-B] [--json]  look for modules on COMA-COMB (default 1-16) at the\n"
        "                               rates the window's detection tries\n"
        "  monitor [--seconds S]        print every frame on the line with a time stamp,\n"
        "                               until Ctrl+C or S seconds\n"
        "\n"
        "The port and the PC's side of the line:\n"
        "  --com N         COM N (1-100): the entry comN in $VN47P_PORTS_DIR (default\n"
        "                  ~/.config/vn47p-debug/ports), else COM1-32 /dev/ttyS0-31,\n"
        "                  COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31\n"
        "  --device PATH   the serial device itself\n"
        "  --baud RATE     " + PcRatesText() + " (default 9600)\n"
        "  --parity P      none (default), odd or even; always 8 data bits\n"
        "  --stop N        1 (default) or 2\n"
        "  --address A     the module's station address, 1-247 (default 1); 0, the\n"
        "                  broadcast address, only for read\n"
        "  --timeout MS    wait for a reply (default 1 s and 30 characters' time)\n"
        "\n"
        "Settings (NAME; * can be written):\n";
    for (const Setting &s : AllSettings()) {
        std::string name = std::string("  ") + s.name + (s.writable ? " *" : "");
        name.resize(23, ' ');
        const std::string what = s.description ? s.description : "the module's line rate, one of the --baud rates";
        t += name + what + "\n";
    }
    t += "\n"
         "Exit status: 0 done; 1 bad usage or a value refused (nothing sent); 2 the port\n"
         "could not be opened; 3 no answer; 4 the module refused (exception reply) or a\n"
         "value read back differs.\n";
    return t;
}

} // namespace vn47p::cli
