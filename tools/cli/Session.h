#pragma once
// What the commands share: the requests they build, how replies and failures are told, and the
// session of one port with the station on it as its line settings change.
#include "Commands.h"
#include "Line.h"

#include "device/BlockRead.h"
#include "device/Device.h"
#include "device/NamedSettings.h"
#include "platform/Mbap.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vn47p::cli {

namespace dev = vn47p::device;

// A setting of the module by name, as the device layer's table holds it.
using Setting = dev::NamedSetting;

// A NAME=VALUE the setting does not take, with the argument quoted as every message quotes it.
inline std::string Refusal(const Setting &s, const std::string &text, const dev::ParsedValue &refused) {
    return Echo(std::string(s.name) + "=" + text) + ": " + refused.reason;
}

inline constexpr std::uint8_t FnRead = 0x03, FnWrite = 0x06;

inline std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

inline std::string ExceptionText(int code) {
    const dev::ExceptionName *known = dev::ExceptionNameOf(code);
    return "exception " + Hex2(static_cast<unsigned>(code)) + " (" + (known ? known->english : "unknown") + ")";
}

inline ByteFrame ReadRequest(int address, std::uint16_t reg, std::uint16_t count = 1) {
    return {static_cast<std::uint8_t>(address), FnRead, static_cast<std::uint8_t>(reg >> 8),
            static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count & 0xFF)};
}

inline ByteFrame WriteRequest(int address, std::uint16_t reg, std::uint16_t value) {
    return {static_cast<std::uint8_t>(address), FnWrite, static_cast<std::uint8_t>(reg >> 8),
            static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value & 0xFF)};
}

// 1500 -> "1.5 s"
inline std::string SecondsText(int ms) {
    std::string frac = std::to_string(ms % 1000 + 1000).substr(1);
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    return std::to_string(ms / 1000) + (frac.empty() ? "" : "." + frac) + " s";
}

inline std::uint16_t Word(const ByteFrame &f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }

// Milliseconds that n characters take on the line.
inline int CharsMs(const LineSettings &line, int n) {
    return static_cast<int>((static_cast<long long>(n) * BitsPerChar(line) * 1000 + line.baud - 1) / line.baud);
}

inline std::string Times(int n) { return n == 2 ? "twice" : std::to_string(n) + " times"; }

// One port, the line to it, the station on it and the line settings it is reached at, as they
// change.
class Session {
public:
    explicit Session(const Invocation &inv) : m_inv(inv), m_settings(inv.line), m_address(inv.address) {}

    // What a command does first: the port named, then opened at the settings given. resolved
    // hears of it in between, while where() is the name the port was looked up by.
    int Start(const std::function<void()> &resolved = {}) {
        if (int rc = Resolve(); rc != ExitDone)
            return rc;
        if (resolved)
            resolved();
        return Open();
    }

    int Resolve() {
        PortName port;
        const int rc = ResolvePort(m_inv, port);
        m_port = port;
        return rc;
    }

    bool TryOpen(SioPortInfo &why) {
        const bool ok = m_line.Open(m_port.number, m_settings, why);
        if (ok && m_inv.com)
            m_port.where = PortLabel(*m_inv.com, m_port.path);  // the link may only now lead somewhere
        return ok;
    }

    int OpenFailed(const SioPortInfo &why) const {
        Tell("cannot open " + m_port.where + ": " + OpenFailureText(why));
        return ExitPort;
    }

    int Open() {
        SioPortInfo why;
        return TryOpen(why) ? ExitDone : OpenFailed(why);
    }

    void Close() { m_line.Close(); }
    bool IsOpen() const { return m_line.IsOpen(); }

    // Goes on at other settings: the port is set up afresh.
    int Reach(const LineSettings &settings, int address) {
        m_address = address;
        if (settings == m_settings && m_line.IsOpen())
            return ExitDone;
        m_settings = settings;
        Close();
        return Open();
    }

    const Exchanged &Exchange(const ByteFrame &request, int waitMs, int retries) {
        m_lastWaitMs = waitMs;
        m_last = m_line.Exchange(request, waitMs, retries);
        return m_last;
    }
    const Exchanged &Exchange(const ByteFrame &request) {
        return Exchange(request, ReplyWaitMs(m_inv, m_settings), RetriesFor(m_inv));
    }
    const Exchanged &Last() const { return m_last; }

    // Tells what went wrong with what (a setting or command) and gives the exit code. show
    // gives a value of what was written as a user reads it.
    int Fail(const std::string &what, const Exchanged &x, const std::string &hint = {},
             const std::function<std::string(std::uint16_t)> &show = {}) const {
        std::string msg;
        int code = ExitNoAnswer;
        const std::string asked = x.attempts > 1 ? " (asked " + Times(x.attempts) + ")" : std::string();
        switch (x.kind) {
        case Exchanged::Kind::Reply:
            return ExitDone;
        case Exchanged::Kind::Interrupted:
            return Interrupted();
        case Exchanged::Kind::NoAnswer:
            msg = "no answer from station " + std::to_string(m_address) + " on " + m_port.where +
                  (m_port.network ? std::string() : " at " + LineText(m_settings)) + " within " +
                  std::to_string(m_lastWaitMs) + " ms" + asked;
            break;
        case Exchanged::Kind::Spoiled:
            // A Modbus TCP connection carries no CRC: what spoiled the reply is the gateway's.
            if (ModbusTcp()) {
                const ByteFrame &noise = m_line.LastNoise();
                constexpr std::size_t Shown = 64;
                const ByteFrame head(noise.begin(), noise.begin() + static_cast<long>(std::min(noise.size(), Shown)));
                msg = "the gateway's answer was no reply to the request" + asked + ": " +
                      MbapNoiseText(noise.data(), noise.size(), Words::English) +
                      (noise.empty() ? std::string()
                                     : " (" + GetHEXString(head) + (noise.size() > Shown ? " ...)" : ")"));
                break;
            }
            msg = "the reply failed its CRC check" + asked +
                  " (the module may be at other line settings, or the line is noisy)";
            break;
        case Exchanged::Kind::CannotTell:
            msg = "cannot tell the reply from the module's automatic frames; turn automatic sending off first";
            break;
        case Exchanged::Kind::Refused:
            msg = "the module refused: " + ExceptionText(x.frame.size() > 2 ? x.frame[2] : 0);
            code = ExitRefused;
            break;
        case Exchanged::Kind::Mismatch: {
            if (x.frame.size() != 8 || x.frame[1] != 0x06 || m_lastWrite.size() < 6) {
                msg = "the reply does not match the request: " + GetHEXString(x.frame);
                code = ExitRefused;
                break;
            }
            const std::uint16_t echoed = Word(x.frame, 4), written = Word(m_lastWrite, 4);
            const auto text = [&show](std::uint16_t v) { return show ? show(v) : std::to_string(v); };
            msg = "the module echoed " + text(echoed) + ", not the " + text(written) + " written";
            code = ExitRefused;
            break;
        }
        case Exchanged::Kind::PortFailed:
            // A connection that drops midway is the network's answer, not a port that would not open.
            msg = m_port.where + (m_port.network ? " closed the connection" : " stopped working: " + x.error);
            code = m_port.network ? ExitNoAnswer : ExitPort;
            break;
        }
        std::string why = hint;
        if (x.kind == Exchanged::Kind::NoAnswer || x.kind == Exchanged::Kind::Spoiled) {
            const std::string others = OtherHolders(m_port.path);
            if (!others.empty())
                why += std::string(why.empty() ? "" : "; ") + "another program has the port open and may be reading it: " + others;
        }
        Tell(what + ": " + msg + (why.empty() ? "" : "; " + why));
        return code;
    }

    // The port went away while the command only listened: said and ended as an exchange cut
    // off by it is, so that every command gives the same code for the same cause.
    int PortLost(const std::string &what) const {
        Exchanged lost;
        lost.kind = Exchanged::Kind::PortFailed;
        lost.error = "the device went away";
        return Fail(what, lost);
    }

    int ReadRegister(const Setting &s, std::uint16_t &raw) {
        const Exchanged &x = Exchange(ReadRequest(m_address, s.reg));
        if (x.kind != Exchanged::Kind::Reply)
            return Fail(s.name, x);
        raw = Word(x.frame, 3);
        return ExitDone;
    }

    // Reads the registers of the settings wanted, a block of SettingBlocks() at a time, in
    // their order, into values; each block read calls done. A block the module refuses (an
    // address or value it does not take) is read one register at a time, said once; a register
    // it refuses alone is said for its setting and the others are still read (ExitRefused at
    // the end). Ends at any other failure, with the names of the settings left unread.
    int ReadSettings(const std::vector<const Setting *> &wanted, device::RegisterValues &values,
                     const std::function<void()> &done = {}) {
        std::vector<std::uint16_t> regs;
        for (const Setting *s : wanted)
            regs.push_back(s->reg);
        // The blocks go first, and a register read alone last: a block's reply can never be an
        // automatic frame, and the one of 0x0007-0x000C says whether the module sends on its own
        // and how often, so the engine places the lone read, whose reply looks like such a
        // frame, without first asking for those registers itself.
        const std::vector<device::RegisterBlock> blocks = device::BlocksFor(regs);
        int refused = ExitDone;
        for (const device::RegisterBlock &block : blocks) {
            std::vector<const Setting *> in;
            for (const Setting *s : wanted)
                if (block.holds(s->reg))
                    in.push_back(s);
            const bool refusedBefore =
                std::find(m_refusedBlocks.begin(), m_refusedBlocks.end(), block) != m_refusedBlocks.end();
            if (!refusedBefore && block.count > 1) {
                const Exchanged &x = Exchange(ReadRequest(m_address, block.first, block.count));
                device::BlockReply reply;
                if (x.kind == Exchanged::Kind::Reply || x.kind == Exchanged::Kind::Refused)
                    reply = device::DecodeBlockReply(static_cast<std::uint8_t>(m_address), block, x.frame);
                if (reply.kind == device::BlockReply::Kind::Values) {
                    for (const auto &[reg, value] : reply.values)
                        values[reg] = value;
                    if (done)
                        done();
                    continue;
                }
                if (!device::ReadSinglyAfter(reply)) {
                    if (x.kind != Exchanged::Kind::Reply)
                        return Fail(Names(in), x);
                    // Taken by the engine as the answer, yet not the block asked for.
                    Exchanged odd = x;
                    odd.kind = Exchanged::Kind::Spoiled;
                    return Fail(Names(in), odd);
                }
                m_refusedBlocks.push_back(block);
                Complain("the module refuses to read registers " + RangeText(block) + " at once (" +
                         ExceptionText(reply.exceptionCode) + "); reading them one register at a time");
            }
            // A reply that an automatic frame could pass for is taken by the engine only once
            // two readings agree.
            for (const Setting *s : in) {
                std::uint16_t raw = 0;
                if (int rc = ReadRegister(*s, raw); rc != ExitDone) {
                    if (rc != ExitRefused || m_last.kind != Exchanged::Kind::Refused)
                        return rc;
                    refused = rc;
                    continue;
                }
                values[s->reg] = raw;
                if (done)
                    done();
            }
        }
        return refused;
    }

    // Writes value and checks the module's echo of it.
    int WriteRegister(const std::string &what, std::uint16_t reg, std::uint16_t value, const std::string &hint = {},
                      const std::function<std::string(std::uint16_t)> &show = {}) {
        m_lastWrite = WriteRequest(m_address, reg, value);
        const Exchanged &x = Exchange(m_lastWrite);
        if (x.kind != Exchanged::Kind::Reply)
            return Fail(what, x, hint, show);
        return ExitDone;
    }

    Line &line() { return m_line; }
    const Invocation &invocation() const { return m_inv; }
    const LineSettings &settings() const { return m_settings; }
    int address() const { return m_address; }
    const std::string &where() const { return m_port.where; }
    bool network() const { return m_port.network; }
    // A Modbus TCP gateway, whose answers come in MBAP frames.
    bool ModbusTcp() const { return m_port.network && m_port.path.rfind("modbus-tcp://", 0) == 0; }
    // Says what went wrong on standard error, and keeps it for a report.
    void Tell(const std::string &message) const {
        m_error = message;
        Complain(message);
    }
    const std::string &LastError() const { return m_error; }

private:
    static std::string RangeText(const device::RegisterBlock &b) {
        char t[32];
        std::snprintf(t, sizeof t, "0x%04X-0x%04X", b.first, b.first + b.count - 1);
        return t;
    }
    static std::string Names(const std::vector<const Setting *> &settings) {
        std::string t;
        for (const Setting *s : settings)
            t += (t.empty() ? "" : ", ") + std::string(s->name);
        return t;
    }

    const Invocation &m_inv;
    Line m_line;
    LineSettings m_settings;
    int m_address;
    PortName m_port;
    int m_lastWaitMs = 0;
    Exchanged m_last;
    ByteFrame m_lastWrite;
    std::vector<device::RegisterBlock> m_refusedBlocks;  // the module would not read these at once
    mutable std::string m_error;
};

struct WriteItem {
    const Setting *setting;
    std::uint16_t value;
};
// What became of each setting of a write run, as the line that sums up a run that stopped says.
enum class Fate { Pending, Written, NotReadBack, Perhaps, NotWritten };
// Writes each in turn and reads it back where the module then answers (after an address or
// line setting, at the new one), printing each value read back; a run that stops midway says
// which were written. A signal leaves the write under way perhaps written: it is read back once
// where the line allows (the module answers where it did, or the echo said where it answers
// now) before the run ends. after gets each value read back, fates what became of each item.
int WriteAndReadBack(Session &session, const std::vector<WriteItem> &items, device::RegisterValues *after = nullptr,
                     std::vector<Fate> *fates = nullptr);
// A baud rate or parity written through a network port changes the module's side of the line
// alone: the server's stays as it is, and contact is lost until the server is set alike. Such a
// write goes only with --yes, which still has it said; without it, it is said with what to do
// and nothing is written: ExitUnconfirmed.
int ConfirmLineWrites(const Session &session, const std::vector<WriteItem> &items);

inline void Print(const std::string &line) { Out(line + "\n"); }

inline std::string JsonObject(const std::vector<std::pair<std::string, std::string>> &members) {
    std::string t = "{";
    for (const auto &m : members)
        t += (t.size() > 1 ? ", " : "") + ("\"" + m.first + "\": ") + m.second;
    return t + "}";
}


} // namespace vn47p::cli
