#pragma once
// What the window tells a newcomer about the line: what a request was tried with when no reply
// came, when to add a line of advice, what the module's line is after a write of its line
// settings (or a reset), and the PC rate to start with. Pure functions and one small counter:
// no window, no port.
#include "codec/Codec.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace vn47p::device {

// One side's line and the station it answers to.
struct LineSettings {
    std::int32_t rate = 9600;  // bit/s
    int parity = 0;            // 0 none, 1 odd, 2 even: the order of both parity lists
    int stopTenths = 10;       // 10, 15 or 20: the module also knows 1.5 stop bits
    int address = 1;
    bool operator==(const LineSettings &o) const {
        return rate == o.rate && parity == o.parity && stopTenths == o.stopTenths && address == o.address;
    }
    bool operator!=(const LineSettings &o) const { return !(*this == o); }
};

// Where the module leaves the factory and every reset of its line settings.
inline constexpr LineSettings FactoryLine{9600, 0, 10, 1};

// "19200, EVEN, 1 停止位, 站地址 3": the parity as the module's list names it.
QString LineSettingsText(const LineSettings &s);

// Whether the PC side can be opened at these settings: a rate of the window's PC list that the
// serial layer has a code for (not 43000 or 56000), parity none, odd or even, 1 or 2 stop bits.
bool PcCanUse(const LineSettings &s);

// What to do after a frame that answers a request, when the request wrote the module's station
// address, baud rate, stop bits or parity and the reply is its echo, or when the reply is the
// echo of the reset of the line settings (the module then uses FactoryLine).
struct LineFollowUp {
    enum class Kind {
        Unchanged,  // the PC still reaches the module as it is: only the hint
        Ask,        // question: reopen the port at the module's settings?
        Tell,       // the PC cannot be set so (rate or stop bits): text says so, nothing offered
    };
    LineSettings module;
    Kind kind = Kind::Unchanged;
    QString hint;  // for the monitor: "模块现在使用 19200, EVEN, 1 停止位, 站地址 3"
    QString text;  // the box: the question, or what cannot be set
};
// pc: the open port's rate, parity and stop bits (its address is not looked at); station: the
// address the window talks to (0, broadcast, reaches the module whatever its address). The
// module answers with its own address, so the reply tells the station of the other writes.
// Nothing for any other frame, an exception reply or a value outside the module's lists.
std::optional<LineFollowUp> FollowUpOfEcho(const ByteFrame &request, const ByteFrame &reply, const LineSettings &pc,
                                           int station);

// "无应答 (COM1 9600 None 1, 站地址 1)": what was tried, the parity and stop bits as the PC's
// lists name them.
QString NoReplyText(int port, std::int32_t rate, int parity, int stopBits, int station);
// The one line of advice after several requests in a row went unanswered.
QString NoReplyAdvice();

// Counts requests in a row that got no reply; a reply or a new open starts over.
class NoReplyRun {
public:
    static constexpr int AdviceAfter = 3;
    // One more without a reply; true when this one makes the advice due (once per run).
    bool NoReply() { return ++m_count == AdviceAfter; }
    void Heard() { m_count = 0; }
    int Count() const { return m_count; }

private:
    int m_count = 0;
};

// The PC rate list position to take at load. stored: the remembered text, empty when nothing
// is remembered; then 9600, where the module leaves the factory. A remembered text is read as
// ever: decimal, and anything that is no position of the list gives the first entry.
int PcRatePositionAtLoad(const QString &stored, int listSize);

} // namespace vn47p::device
