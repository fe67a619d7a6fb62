#include "entries.h"

#include "BuildSettings.h"
#include "support/FakeSerialLib.h"
#include "support/VirtualTimeSource.h"
#include "codec/Codec.h"
#include "codec/FrameSplitter.h"
#include "link/Conversation.h"
#include "device/Device.h"
#include "device/TextForms.h"
#include "serial/cComm.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vn47p::fuzz {

namespace {

// What the current input amounts to, printed beside a broken property to make triage quick.
// It is made only then: making the text on every run cost a third of the run.
std::function<std::string()> g_context;

// Sets g_context for as long as an entry runs: what it refers to lives no longer.
class ContextScope {
public:
    explicit ContextScope(std::function<std::string()> context) { g_context = std::move(context); }
    ~ContextScope() { g_context = nullptr; }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;
};

// A broken property is a finding as much as a crash is: say which one and stop.
void Require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n%s\n", what, g_context ? g_context().c_str() : "");
        std::fflush(stderr);
        std::abort();
    }
}

// Takes values off the front of the input; past its end everything reads as zero.
class Input {
public:
    Input(const std::uint8_t *d, std::size_t n) : m_p(d), m_n(n) {}
    bool empty() const { return m_n == 0; }
    const std::uint8_t *Position() const { return m_p; }
    std::uint8_t u8() {
        if (!m_n)
            return 0;
        --m_n;
        return *m_p++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
    std::int32_t i32() {
        std::uint32_t v = u32();
        std::int32_t r;
        std::memcpy(&r, &v, sizeof r);
        return r;
    }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, m_n);
        std::vector<std::uint8_t> v(m_p, m_p + n);
        m_p += n;
        m_n -= n;
        return v;
    }
    std::vector<std::uint8_t> rest() { return bytes(m_n); }
    // The next n bytes (or as many as are left, in got) where they stand, without a copy.
    const std::uint8_t *view(std::size_t n, std::size_t &got) {
        got = std::min(n, m_n);
        const std::uint8_t *p = m_p;
        m_p += got;
        m_n -= got;
        return p;
    }
    // A length-prefixed piece of text: one length byte, or with the top bit set a 15-bit length.
    std::string text() {
        std::size_t len = u8();
        if (len & 0x80)
            len = ((len & 0x7F) << 8) | u8();
        auto b = bytes(len);
        return std::string(b.begin(), b.end());
    }

private:
    const std::uint8_t *m_p;
    std::size_t m_n;
};

std::uint16_t ReferenceCrc(const std::vector<std::uint8_t> &d, std::size_t n) {
    std::uint16_t r = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= d[i];
        for (int b = 0; b < 8; ++b)
            r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0xA001) : static_cast<std::uint16_t>(r >> 1);
    }
    return r;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// What hex text means, written out plainly so the codec has something to agree with.
std::optional<ByteFrame> ReferenceHex(const std::string &in, const std::string &delim) {
    std::size_t b = in.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::nullopt;
    std::size_t e = in.find_last_not_of(' ');
    std::string s = in.substr(b, e - b + 1);
    ByteFrame out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = s.find(delim, pos);
        std::string piece = s.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (piece.empty())
            return std::nullopt;
        unsigned v = 0;
        for (char c : piece) {
            if (!IsHexDigit(c))
                return std::nullopt;
            v = v * 16 + static_cast<unsigned>(HexValue(c));
            if (v > 255)
                return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(v));
        if (next == std::string::npos)
            break;
        pos = next + delim.size();
    }
    return out;
}

const std::vector<QLocale> &Locales() {
    static const std::vector<QLocale> all = {
        QLocale::c(),
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),
        QLocale(QLocale::Chinese, QLocale::China),
        QLocale(QLocale::Arabic, QLocale::Egypt),
        QLocale(QLocale::Russian, QLocale::Russia),
    };
    return all;
}

std::int16_t Signed16(std::uint8_t hi, std::uint8_t lo) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

int EntryHexText(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    // Mostly the one delimiter every caller passes; sometimes one or two bytes of the input.
    std::uint8_t mode = in.u8();
    std::string delim = " ";
    if (mode % 4 == 3) {
        auto d = in.bytes(1 + mode / 128);
        if (!d.empty())
            delim.assign(d.begin(), d.end());
    }
    auto raw = in.rest();
    std::string text(raw.begin(), raw.end());

    auto got = GetByteArrForHexString(text, delim);
    auto want = ReferenceHex(text, delim);
    Require(got.has_value() == want.has_value(), "hex text accepted exactly when every piece is a hex byte");
    if (got)
        Require(*got == *want, "hex text gives the bytes its pieces name");

    if (delim == " ") {
        auto frame = BuildRequestFrame(text);
        Require(frame.has_value() == got.has_value(), "a request frame builds exactly when its text converts");
        if (frame) {
            Require(frame->size() == got->size() + 2, "a request frame is its bytes and two CRC bytes");
            std::uint16_t crc = ReferenceCrc(*got, got->size());
            Require((*frame)[got->size()] == (crc & 0xFF) && (*frame)[got->size() + 1] == (crc >> 8),
                    "a request frame ends in its CRC, low byte first");
            Require(CheckCRC(*frame, static_cast<int>(frame->size())), "a built frame passes the frame check");
        }
    }
    // Whatever came in, its hex text reads back as the same bytes.
    ByteFrame any(raw.begin(), raw.end());
    std::string shown = GetHEXString(any);
    Require(shown.size() == (any.empty() ? 0 : any.size() * 3 - 1), "hex text has two digits and one blank per byte");
    if (!any.empty()) {
        auto back = GetByteArrForHexString(shown);
        Require(back && *back == any, "hex text of a frame reads back as the frame");
    }
    return 0;
}

int EntryNumberList(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    auto got = initArr_Long(text);

    std::vector<std::string> pieces;
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = text.find(',', pos);
        pieces.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    bool allPlain = true, someHasNoDigit = false;
    std::vector<std::int32_t> want;
    for (const auto &p : pieces) {
        bool hasDigit = std::any_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
        someHasNoDigit = someHasNoDigit || !hasDigit;
        std::size_t d = (!p.empty() && p[0] == '-') ? 1 : 0;
        bool plain = p.size() > d && p.size() - d <= 12 &&
                     std::all_of(p.begin() + static_cast<long>(d), p.end(), [](char c) { return c >= '0' && c <= '9'; });
        long long v = plain ? std::stoll(p) : 0;
        if (!plain || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            allPlain = false;
        else
            want.push_back(static_cast<std::int32_t>(v));
    }
    if (someHasNoDigit)
        Require(!got, "a list with a piece that holds no digit is refused");
    if (allPlain)
        Require(got && *got == want, "a list of plain 32-bit decimals gives those numbers in order");
    if (got)
        Require(got->size() == pieces.size(), "one number per piece");
    return 0;
}

int EntryCheckCrc(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    // The count is any 32-bit value, then cut to the 16 bits the routines take as often as not.
    std::int32_t nums = in.i32();
    if (nums & 1)
        nums = static_cast<std::int16_t>(nums >> 1);
    auto raw = in.rest();
    ByteFrame frame(raw.begin(), raw.end());
    const long n = static_cast<long>(frame.size());

    bool ok = CheckCRC(frame, nums);
    if (nums < 3)
        Require(!ok, "fewer than three bytes never pass the frame check");
    else if (nums <= n) {
        std::uint16_t crc = ReferenceCrc(frame, static_cast<std::size_t>(nums - 2));
        bool want = frame[static_cast<std::size_t>(nums - 2)] == (crc & 0xFF) &&
                    frame[static_cast<std::size_t>(nums - 1)] == (crc >> 8);
        Require(ok == want, "the frame check compares the last two bytes with the CRC of the rest");
    }

    std::uint8_t lo = 0x11, hi = 0x22;
    GetCRC(frame, nums, lo, hi);
    std::size_t covered = nums <= 0 ? 0 : static_cast<std::size_t>(std::min<long>(nums, n));
    std::uint16_t crc = ReferenceCrc(frame, covered);
    Require(lo == (crc & 0xFF) && hi == (crc >> 8), "GetCRC covers the leading bytes, cut to the frame");
    Require(Crc16Modbus(frame.data(), frame.size()) == ReferenceCrc(frame, frame.size()), "CRC-16/MODBUS");
    return 0;
}

int EntryDecodeReply(const std::uint8_t *data, std::size_t size) {
    static const int kinds[] = {device::RK_Detect, device::RK_Echo, device::RK_Temperature, device::RK_ModuleTemp,
                                device::RK_AutoSend, device::RK_Protocol, device::RK_Interval, device::RK_HardwareId,
                                device::RK_Address, device::RK_Baud, device::RK_Reset, device::RK_Offset,
                                device::RK_Sensor, device::RK_StopBits, device::RK_Parity};
    Input in(data, size);
    std::uint8_t sel = in.u8();
    int kind = sel < 240 ? kinds[sel % std::size(kinds)] : in.i32();
    const QLocale &locale = Locales()[in.u8() % Locales().size()];
    std::uint32_t startBits = in.u32();
    float start;
    std::memcpy(&start, &startBits, sizeof start);
    auto raw = in.rest();
    ByteFrame frame(raw.begin(), raw.end());
    // Most inputs would fail the frame check; fix the CRC of half of them so decoding is reached.
    if (frame.size() >= 3 && (sel & 1)) {
        std::uint16_t crc = ReferenceCrc(frame, frame.size() - 2);
        frame[frame.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
        frame[frame.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
    }

    float value = start;
    device::ReplyUpdate u = device::DecodeReply(kind, frame, value, locale);

    const bool good = frame.size() >= 2 && CheckCRC(frame, static_cast<int>(frame.size()));
    // Under -1 detection owns the port and the window never decodes, so only the safety properties hold.
    if (kind != device::RK_Detect)
        Require(u.accepted == good, "a reply is accepted on its length and CRC alone");
    const bool decoded = good && !(frame[1] & 0x80);
    auto only = [&](bool set, int owner, const char *what) {
        if (set)
            Require(decoded && kind == owner, what);
    };
    only(u.TC.has_value(), device::RK_Temperature, "only a good temperature reply fills TC");
    only(u.Module_T.has_value(), device::RK_ModuleTemp, "only a good module temperature reply fills Module_T");
    only(u.tadjust.has_value(), device::RK_Offset, "only a good offset reply fills tadjust");
    only(u.random_ID.has_value(), device::RK_HardwareId, "only a good ID reply fills random_ID");
    only(u.fhGPRSaddr.has_value(), device::RK_Address, "only a good address reply fills fhGPRSaddr");
    only(u.SNEDTIME.has_value(), device::RK_Interval, "only a good interval reply fills SNEDTIME");
    only(u.autosendenColor.has_value(), device::RK_AutoSend, "only a good auto-send reply colours the lamp");
    only(u.protocol.has_value(), device::RK_Protocol, "only a good protocol reply selects protocol");
    only(u.bt.has_value(), device::RK_Baud, "only a good baud reply selects bt");
    only(u.UP_speed1.has_value(), device::RK_Sensor, "only a good sensor reply selects UP_speed1");
    only(u.usart_stop.has_value(), device::RK_StopBits, "only a good stop-bits reply selects usart_stop");
    only(u.usart_PS.has_value(), device::RK_Parity, "only a good parity reply selects usart_PS");
    only(u.resetOk, device::RK_Reset, "only a good reset echo reports success");

    const bool has4 = frame.size() > 4, has5 = frame.size() > 5;
    const int b4 = has4 ? frame[4] : -1;
    auto listPos = [&](const std::optional<int> &pos, qsizetype count, const char *what) {
        if (pos)
            Require(*pos >= 0 && *pos < count, what);
    };
    listPos(u.protocol, device::ProtocolItems().size(), "protocol gets a position it has");
    listPos(u.bt, device::BaudItems().size(), "bt gets a position it has");
    listPos(u.UP_speed1, device::SensorItems().size(), "UP_speed1 gets a position it has");
    listPos(u.usart_stop, device::StopItems().size(), "usart_stop gets a position it has");
    listPos(u.usart_PS, device::ParityItems().size(), "usart_PS gets a position it has");

    const bool signedKind = kind == device::RK_Temperature || kind == device::RK_ModuleTemp || kind == device::RK_Offset;
    if (decoded && signedKind && has4) {
        std::int16_t v = Signed16(frame[3], frame[4]);
        Require(value == static_cast<float>(v), "the signed value comes from bytes 3 and 4");
        QString want = (kind != device::RK_Offset && v == device::SensorErrorMark)
                           ? QStringLiteral("错误")
                           : device::ShowTenths(static_cast<float>(v), locale);
        const auto &shown = kind == device::RK_Temperature ? u.TC : kind == device::RK_ModuleTemp ? u.Module_T : u.tadjust;
        Require(shown && *shown == want, "a signed reading is shown in tenths, or as the error mark");
    } else {
        Require(SameBits(value, start), "ReplyValue keeps its value unless a signed reading was decoded");
    }
    if (decoded && has4) {
        if (kind == device::RK_HardwareId || kind == device::RK_Address || kind == device::RK_Interval) {
            QString want = QString::number(frame[3] * 256 + frame[4]);
            const auto &shown = kind == device::RK_HardwareId ? u.random_ID
                                : kind == device::RK_Address  ? u.fhGPRSaddr
                                                              : u.SNEDTIME;
            Require(shown == want, "unsigned 16-bit reading");
        }
        if (kind == device::RK_AutoSend)
            Require(u.autosendenColor == static_cast<std::uint32_t>(b4) * 255u, "lamp colour is byte 4 times 255");
        if (kind == device::RK_Sensor)
            Require(u.UP_speed1 == (b4 < device::SensorItems().size() ? std::optional<int>(b4) : std::nullopt),
                    "sensor position from byte 4 when the list has it");
    }
    if (decoded && kind == device::RK_Reset) {
        bool match = has5 && frame[4] == (build::ResetGuard >> 8) && frame[5] == (build::ResetGuard & 0xFF);
        Require(u.resetOk == match, "reset success exactly when the echo carries the reset guard value");
    }

    // Shown tenths never fall back to an exponent, whatever the value.
    QString tenths = device::ShowTenths(start, locale);
    if (std::isfinite(start) && std::fabs(start) < 1e7f)
        Require(!tenths.contains(QLatin1Char('e')) && !tenths.contains(QLatin1Char('E')), "tenths without exponent");
    return 0;
}

namespace {

enum class ValueFrom { Fixed, Whole, List, Offset, Protocol };

struct CommandRow {
    device::Command cmd;
    int function;
    std::uint16_t reg;
    int replyKind;
    ValueFrom from;
    std::uint16_t fixed;  // the value for Fixed rows; for List rows, which list (0 bt, 1 sensor, 2 stop, 3 parity)
};

const CommandRow Commands[] = {
    {device::Command::Command8, 3, 0x0000, device::RK_Temperature, ValueFrom::Fixed, 1},
    {device::Command::Command20, 3, 0x0001, device::RK_Address, ValueFrom::Fixed, 1},
    {device::Command::Command7, 3, 0x0003, device::RK_Baud, ValueFrom::Fixed, 1},
    {device::Command::Command10, 3, 0x0004, device::RK_Offset, ValueFrom::Fixed, 1},
    {device::Command::Command11, 3, 0x0005, device::RK_ModuleTemp, ValueFrom::Fixed, 1},
    {device::Command::Command35, 3, 0x0007, device::RK_Sensor, ValueFrom::Fixed, 1},
    {device::Command::Command65, 3, 0x0008, device::RK_StopBits, ValueFrom::Fixed, 1},
    {device::Command::Command55, 3, 0x0009, device::RK_Parity, ValueFrom::Fixed, 1},
    {device::Command::Command2, 3, 0x000A, device::RK_AutoSend, ValueFrom::Fixed, 1},
    {device::Command::Command26, 3, 0x000B, device::RK_Interval, ValueFrom::Fixed, 1},
    {device::Command::Command24, 3, 0x000C, device::RK_Protocol, ValueFrom::Fixed, 1},
    {device::Command::Command36, 3, 0x0021, device::RK_HardwareId, ValueFrom::Fixed, 1},
    {device::Command::Command19, 6, 0x000A, device::RK_Echo, ValueFrom::Fixed, 1},
    {device::Command::Command22, 6, 0x000A, device::RK_Echo, ValueFrom::Fixed, 0},
    {device::Command::Command21, 6, 0x0001, device::RK_Echo, ValueFrom::Whole, 0},
    {device::Command::Command6, 6, 0x0003, device::RK_Echo, ValueFrom::List, 0},
    {device::Command::Command9, 6, 0x0004, device::RK_Echo, ValueFrom::Offset, 0},
    {device::Command::Command34, 6, 0x0007, device::RK_Echo, ValueFrom::List, 1},
    {device::Command::Command64, 6, 0x0008, device::RK_Echo, ValueFrom::List, 2},
    {device::Command::Command60, 6, 0x0009, device::RK_Echo, ValueFrom::List, 3},
    {device::Command::Command27, 6, 0x000B, device::RK_Echo, ValueFrom::Whole, 1},
    {device::Command::Command3, 6, 0x000C, device::RK_Echo, ValueFrom::Protocol, 0},
    {device::Command::Command59, 6, 0x0025, device::RK_Echo, ValueFrom::Fixed, build::RestartGuard},
    {device::Command::Command13, 6, 0x0109, device::RK_Reset, ValueFrom::Fixed, build::ResetGuard},
};

// List positions: mostly small ones near the lists' ends, sometimes any 32-bit value.
int Position(Input &in) {
    std::uint8_t b = in.u8();
    if (b < 200)
        return static_cast<int>(b % 16) - 2;
    return in.i32();
}

} // namespace

int EntryComposeRequest(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const CommandRow &row = Commands[in.u8() % std::size(Commands)];
    const QLocale &locale = Locales()[in.u8() % Locales().size()];
    device::FieldValues f;
    f.Slaveaddr = QString::fromUtf8(QByteArray::fromStdString(in.text()));
    f.fhGPRSaddr = QString::fromUtf8(QByteArray::fromStdString(in.text()));
    f.SNEDTIME = QString::fromUtf8(QByteArray::fromStdString(in.text()));
    f.tadjust = QString::fromUtf8(QByteArray::fromStdString(in.text()));
    f.bt = Position(in);
    f.UP_speed1 = Position(in);
    f.usart_stop = Position(in);
    f.usart_PS = Position(in);
    switch (in.u8() % 4) {
    case 0: f.protocolText = device::ProtocolItems().value(0); break;
    case 1: f.protocolText = device::ProtocolItems().value(1); break;
    case 2: f.protocolText = QStringLiteral("请选择"); break;
    default: f.protocolText = QString::fromUtf8(QByteArray::fromStdString(in.text())); break;
    }

    device::Request r = device::ComposeRequest(row.cmd, f, locale);
    const ContextScope context([&] {
        return QStringLiteral("command %1, locale %2, Slaveaddr [%3] fhGPRSaddr [%4] SNEDTIME [%5] tadjust [%6] "
                              "bt %7 UP_speed1 %8 usart_stop %9 usart_PS %10 protocol [%11] -> error %12 [%13]")
            .arg(static_cast<int>(row.cmd)).arg(locale.name(), f.Slaveaddr.left(40), f.fhGPRSaddr.left(40),
                 f.SNEDTIME.left(40), f.tadjust.left(40))
            .arg(f.bt).arg(f.UP_speed1).arg(f.usart_stop).arg(f.usart_PS)
            .arg(f.protocolText.left(40)).arg(static_cast<int>(r.error)).arg(r.text)
            .toStdString();
    });
    if (r.error != device::RequestError::None) {
        Require(r.text.isEmpty(), "a refused request has no text");
        Require(!device::ErrorMessage(r.error).isEmpty(), "a refused request has a message");
    }

    // Decide from the building blocks whether the fields hold what the command needs.
    auto prefix = device::StationPrefix(f.Slaveaddr, locale);
    std::optional<bool> shouldSend = prefix.has_value() ? std::optional<bool>(true) : std::optional<bool>(false);
    std::optional<std::uint16_t> value;
    if (row.from == ValueFrom::Fixed)
        value = row.fixed;
    if (row.from == ValueFrom::Whole) {
        auto v = device::ReadWholeNumber(row.fixed == 0 ? f.fhGPRSaddr : f.SNEDTIME, locale);
        if (!v)
            shouldSend = false;
        else if (*v >= std::numeric_limits<std::int32_t>::min() && *v <= std::numeric_limits<std::int32_t>::max()) {
            auto v32 = static_cast<std::int32_t>(*v);
            value = static_cast<std::uint16_t>((static_cast<std::uint8_t>(v32 / 256) << 8) |
                                               static_cast<std::uint8_t>(v32 % 256));
        }
        // The module's own address must stay one it can be reached at.
        if (row.fixed == 0 && v && (*v < device::MinStationAddress || *v > device::MaxStationAddress))
            shouldSend = false;
        // The interval only as the module takes it: 0 it refuses, and one register holds no more.
        if (row.fixed != 0 && v && (*v < device::IntervalRule.lo || *v > device::IntervalRule.hi))
            shouldSend = false;
        // Beyond one register the program may refuse the number; whatever it sends must be that number.
        if (v && (*v < 0 || *v > 65535) && shouldSend == true)
            shouldSend.reset();
    }
    if (row.from == ValueFrom::Offset) {
        auto x = device::ReadNumber(f.tadjust, locale);
        double n = x ? std::nearbyint(*x * 10.0) : 0.0;
        if (!x || !(n >= device::MinOffsetTenths && n <= device::MaxOffsetTenths))
            shouldSend = false;
        else
            value = static_cast<std::uint16_t>(static_cast<std::int16_t>(n));
    }
    if (row.from == ValueFrom::List) {
        const int pos[] = {f.bt, f.UP_speed1, f.usart_stop, f.usart_PS};
        const int count[] = {int(device::BaudItems().size()), int(device::SensorItems().size()),
                             int(device::StopItems().size()), int(device::ParityItems().size())};
        int p = pos[row.fixed];
        if (p == -1) {
            if (prefix)
                Require(r.error == device::RequestError::NotSelected, "a list set with nothing selected asks for a choice");
            shouldSend = false;
        } else if (p >= 0 && p < count[row.fixed]) {
            value = static_cast<std::uint16_t>(p);
        } else if (shouldSend == true) {
            shouldSend.reset();  // a position the list does not have never comes from the window
        }
    }
    if (row.from == ValueFrom::Protocol) {
        int p = static_cast<int>(device::ProtocolItems().indexOf(f.protocolText));
        value = static_cast<std::uint16_t>((static_cast<std::uint8_t>(p / 256) << 8) | static_cast<std::uint8_t>(p % 256));
        if (p < 0 && shouldSend == true)
            shouldSend.reset();  // no protocol named: sending "00 FF" or asking for a choice are both sound
    }

    if (shouldSend == false)
        Require(r.error != device::RequestError::None, "fields that do not hold what the command needs send nothing");
    if (shouldSend == true)
        Require(r.error == device::RequestError::None, "fields that hold what the command needs are sent");
    if (r.error != device::RequestError::None)
        return 0;

    Require(r.replyKind == row.replyKind, "each command awaits its own reply");
    auto frame = BuildRequestFrame(r.text.toStdString());
    Require(frame && frame->size() == 8, "every request is eight bytes with its CRC");
    const ByteFrame &b = *frame;
    Require(prefix && r.text.startsWith(*prefix), "the request starts with the station prefix");
    Require(b[1] == row.function, "function code of the command");
    Require(b[2] == (row.reg >> 8) && b[3] == (row.reg & 0xFF), "register of the command");
    if (value)
        Require(b[4] == (*value >> 8) && b[5] == (*value & 0xFF), "the value the fields hold, high byte first");
    if (row.from == ValueFrom::List)
        Require(b[4] == 0, "a list position has a zero high byte");
    return 0;
}

namespace {

// The fake library, also telling what each read asked for and handed over.
class TapLib : public test::FakeSerialLib {
public:
    // As new, keeping its room (see Reset).
    void Begin() {
        Reset();
        delivered.clear();
        deliveredTotal = 0;
        reads = 0;
        unsignalled = false;
    }
    // Since the last GetData, as long as it fits the gathering buffer: beyond that nothing is
    // compared, and a flood need not be copied twice.
    std::vector<std::uint8_t> delivered;
    std::size_t deliveredTotal = 0;
    std::size_t reads = 0;  // that handed bytes over
    bool unsignalled = false;  // bytes handed over since the last OnComm
    int sio_read_stamped(int port, char *buf, int len, std::uint32_t &tick) override {
        Require(len <= cComm::ReadBufSize, "a read asks for no more than the read buffer holds");
        int n = FakeSerialLib::sio_read_stamped(port, buf, len, tick);
        Require(n <= len, "the fake never hands over more than asked");
        if (n > 0) {
            ++reads;
            // As bytes, so that the copy is one block and not a loop of char conversions.
            const auto *b = reinterpret_cast<const std::uint8_t *>(buf);
            if (delivered.size() + static_cast<std::size_t>(n) <= static_cast<std::size_t>(cComm::RecvBufSize))
                delivered.insert(delivered.end(), b, b + n);
            deliveredTotal += static_cast<std::size_t>(n);
            unsignalled = true;
        }
        return n;
    }
};

} // namespace

int EntryCommPoll(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    // The fakes are made once and set back at the start of every run: making them (a timer
    // object, the ports' maps) cost more than many of the runs. What the code under test reads
    // is in fresh allocations each run all the same, so that reading past it is still found.
    static test::VirtualTimeSource time;
    static const std::unique_ptr<ITimer> timer = time.createTimer();
    static TapLib lib;
    time.Restart(in.u32());
    lib.Begin();
    lib.openable = {1, 2};
    lib.recordCalls = false;
    lib.recordWrites = false;
    lib.clock = [] { return time.tickCount(); };
    auto comm = std::make_unique<cComm>(lib, time);
    comm->InitObject(timer.get());
    bool takeInOnComm = false;
    std::size_t deliveredAtLastTake = 0;
    auto take = [&] {
        const int before = comm->DataLen();
        ByteFrame got = comm->GetData();
        Require(got.size() == static_cast<std::size_t>(std::max(before, 1)), "GetData gives what was gathered");
        Require(comm->DataLen() == 0, "GetData empties the count");
        if (lib.deliveredTotal - deliveredAtLastTake <= static_cast<std::size_t>(cComm::RecvBufSize) && before > 0)
            Require(got == lib.delivered, "what fits the buffer comes back whole and in arrival order");
        lib.delivered.clear();
        deliveredAtLastTake = lib.deliveredTotal;
    };
    QObject::connect(comm.get(), &cComm::OnComm, [&] {
        lib.unsignalled = false;
        if (takeInOnComm)
            take();
    });
    comm->OpenComm(1, 9600, 0, 0);

    // What an input may cost is bounded where the cost is, not in what it reaches: every read
    // is a trip through the layer, and filling the gathering buffer three bytes at a time is
    // thousands of them that say nothing a hundred do not. Bytes arrive only as far as the
    // reads left to the input can take at the current read size, and the layer holds at most
    // twice the gathering buffer (more arrives unread just the same).
    constexpr std::size_t MaxHeld = 2 * static_cast<std::size_t>(cComm::RecvBufSize);
    constexpr std::size_t ReadBudget = 256;
    auto held = [&] { return lib.ports[1].input.size(); };
    auto readsLeft = [&] { return lib.reads < ReadBudget ? ReadBudget - lib.reads : 0; };
    auto arrive = [&](const std::uint8_t *bytes, std::size_t n) {
        const std::size_t chunk = static_cast<std::size_t>(std::max(lib.maxReadChunk, 0));
        const std::size_t bound = chunk == 0 ? MaxHeld : std::min(MaxHeld, readsLeft() * chunk);
        lib.arrive(1, bytes, std::min(n, held() < bound ? bound - held() : 0));
    };
    constexpr std::size_t SmallFlood = 4 * static_cast<std::size_t>(cComm::ReadBufSize);
    std::vector<std::uint8_t> flood;
    bool floodedPast = false;
    bool listed = false;
    int ops = 0;
    while (!in.empty() && ++ops < 2000) {
        switch (in.u8() % 10) {
        case 0: {
            std::size_t n = 0;
            const std::uint8_t *b = in.view(in.u8(), n);
            arrive(b, n);
            break;
        }
        case 1: {  // a flood: many copies of one byte, now and then beyond the gathering buffer
            const std::uint8_t fill = in.u8();
            const std::uint16_t size = in.u16();
            // Mostly a few reads' worth. Near the buffer's size, short of it and beyond, only
            // when a size from the top 256 asks for it, and once an input: filling the buffer
            // is the dearest step by far, and a second time finds it full just the same.
            std::size_t n = size % SmallFlood;
            if (size >= 0xFF00 && !floodedPast) {
                floodedPast = true;
                n = static_cast<std::size_t>(cComm::RecvBufSize) - 4096 + 64 * static_cast<std::size_t>(size - 0xFF00);
            }
            flood.assign(n, fill);
            arrive(flood.data(), flood.size());
            break;
        }
        case 2: {
            // No smaller than the reads left can take what is held.
            const std::size_t chunk = in.u16() % 3000, left = std::max<std::size_t>(readsLeft(), 1);
            lib.maxReadChunk = static_cast<int>(chunk == 0 ? 0 : std::max(chunk, (held() + left - 1) / left));
            break;
        }
        case 3: time.advance(in.u8() * 4u); break;
        case 4: {
            const bool quiet = lib.ports[1].input.empty() || !lib.ports[1].open;
            // Past the idle gap and a few polls more, a quiet line only polls the same again.
            const std::uint64_t ms = 200 + in.u16() % 800;
            time.advance(ms);
            if (quiet && timer->isActive())
                Require(!lib.unsignalled && comm->BurstDone(), "a burst followed by silence is reported");
            break;
        }
        case 5: take(); break;
        case 6: comm->CloseComm(); break;
        case 7: {
            static const int rates[] = {300, 9600, 43000, 56000, 115200, 0, -1};
            int port = in.u8() % 4;
            int rate = rates[in.u8() % std::size(rates)];
            int stop = static_cast<int>(in.u8() % 4) - 1;
            int parity = static_cast<int>(in.u8() % 5) - 1;
            const bool wasOpen = comm->PortOpen();
            int st = comm->OpenComm(port, rate, stop, parity);
            Require(st >= 0 && st <= 3, "OpenComm gives one of its four statuses");
            if (wasOpen)
                Require(st == 2 && comm->PortOpen(), "opening an open port changes nothing");
            Require(comm->PortOpen() == (wasOpen || st == 0), "the port is open exactly after a good open");
            break;
        }
        case 8: {
            if (in.u8() & 1) {
                lib.failWith["sio_read"] = -static_cast<int>(in.u8() % 5);
            } else {
                lib.failWith.erase("sio_read");
            }
            if (in.u8() & 1)
                lib.getbaudOverride = static_cast<long>(in.i32() % 4) - 1;
            else
                lib.getbaudOverride.reset();
            break;
        }
        case 9: {
            std::uint8_t what = in.u8();
            if (what & 1)
                takeInOnComm = !takeInOnComm;
            if ((what & 2) && comm->PortOpen())
                comm->SendData(in.bytes(in.u8() % 16 + 1));
            // A hundred probes; what they find depends on nothing an input changes, so once.
            if ((what & 4) && !comm->PortOpen() && !listed) {
                listed = true;
                std::vector<std::int32_t> list;
                int count = comm->GetComPortList(list);
                Require(list.size() == 100 && count >= 0 && count <= 2, "the port list has 100 entries, openable first");
            }
            break;
        }
        }
        Require(comm->DataLen() >= 0 && comm->DataLen() <= cComm::RecvBufSize, "the count stays within the buffer");
    }
    comm.reset();
    return 0;
}

// The stream in chunks (a length byte, then that many bytes; a length byte of 0 takes the rest
// as the line going quiet). Whatever the bytes: nothing is lost, doubled or reordered, every
// frame given is whole and CRC-valid, and noise is given only in front of a frame.
int EntryFrameSplitter(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    FrameSplitter s;
    std::vector<std::uint8_t> fed, given;
    auto drain = [&] {
        while (auto piece = s.Next()) {
            Require(!piece->bytes.empty(), "a piece has bytes");
            if (piece->kind == FrameSplitter::Kind::Frame) {
                const auto &f = piece->bytes;
                Require(CheckCRC(f, static_cast<int>(f.size())), "a frame passes its CRC");
                const FrameLengths c = CandidateLengths(f.data(), f.size());
                Require((c.n > 0 && c.len[0] == f.size()) || (c.n > 1 && c.len[1] == f.size()),
                        "a frame is as long as its function code says");
            } else {
                auto next = s.Next();
                Require(next.has_value() && next->kind == FrameSplitter::Kind::Frame, "noise is given only before a frame");
                given.insert(given.end(), piece->bytes.begin(), piece->bytes.end());
                piece = std::move(next);
            }
            given.insert(given.end(), piece->bytes.begin(), piece->bytes.end());
        }
    };
    while (!in.empty()) {
        const std::size_t len = in.u8();
        if (len == 0) {
            drain();
            const ByteFrame rest = s.TakeRest();
            given.insert(given.end(), rest.begin(), rest.end());
            Require(s.Size() == 0, "taking the rest empties the splitter");
            continue;
        }
        const std::vector<std::uint8_t> chunk = in.bytes(len);
        const std::size_t before = s.Size();
        s.Append(chunk.data(), chunk.size());
        Require(s.Size() <= FrameSplitter::Capacity, "the splitter holds no more than its capacity");
        fed.insert(fed.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(s.Size() - before));
        drain();
    }
    const ByteFrame rest = s.TakeRest();
    given.insert(given.end(), rest.begin(), rest.end());
    Require(given == fed, "the pieces and the rest are the bytes that went in, in order");
    return 0;
}

namespace {

// A frame built in place: at most a read reply of three registers with its CRC.
struct SealedFrame {
    std::uint8_t bytes[16];
    std::size_t size = 0;
    void push(std::uint8_t b) { bytes[size++] = b; }
    void seal() {
        const std::uint16_t crc = Crc16Modbus(bytes, size);
        push(static_cast<std::uint8_t>(crc & 0xFF));
        push(static_cast<std::uint8_t>(crc >> 8));
    }
};

// The other end of the engine: it writes nothing anywhere, and checks what the engine tells.
// Its records are indexed by the engine's ids, which count up from 1, and reuse their room,
// also from one run to the next (Begin clears them): a map node or a copied frame per event
// cost more than the engine's own step.
class ConversationTap : public link::IHost {
public:
    void Begin() {
        writeFails = false;
        lastWritten.clear();
        std::fill(endings.begin(), endings.end(), 0);
        // The frames are handed to the code under test: each run's in allocations of its own.
        for (ByteFrame &f : requestOf)
            ByteFrame().swap(f);
        for (ByteFrame &f : sentAs)
            ByteFrame().swap(f);
        misfit = -1;
        answers.clear();
        std::fill(answerTaken.begin(), answerTaken.end(), false);
        told = 0;
        current = -1;
        writes = 0;
    }
    bool writeFails = false;
    ByteFrame lastWritten;             // the frame the last write put on the line
    std::vector<int> endings;          // id -> how often it ended
    std::vector<ByteFrame> requestOf;  // id -> its frame; empty for ids that are not the host's
    std::vector<ByteFrame> sentAs;     // id -> what last went on the line for it
    int misfit = -1;                   // the request a frame that fits no answer to it was told for
    // Where in the bytes received lie the answers the harness made. Bytes the fuzzer gives as
    // they are may also make a frame that fits, CRC and all, even one equal to an answer made
    // before: no engine can tell that from an answer, nor its value from an id. Only a reply made
    // by the harness is held to carry the id of its request.
    struct Span {
        std::uint64_t from, to;
    };
    std::vector<Span> answers;
    std::vector<bool> answerTaken;     // id -> the last frame taken as its reply was one made
    const link::Conversation *engine = nullptr;
    void Answered(std::uint64_t from, std::uint64_t to) { answers.push_back({from, to}); }
    // A frame about to be told, starting at the next byte not yet told or let go.
    bool MadeAnswer(std::size_t size) const {
        const std::uint64_t at = told + engine->DiscardedBytes();
        for (const Span &a : answers)
            if (a.from == at && a.to == at + size)
                return true;
        return false;
    }
    std::size_t told = 0;              // bytes told as frames or noise
    int current = -1;                  // the request the last write put on the line
    std::size_t writes = 0;            // writes the line took
    bool Write(const ByteFrame &f) override {
        if (writeFails)
            return false;
        lastWritten = f;
        ++writes;
        return true;
    }
    void OnSent(const link::SentInfo &s) override {
        Require(s.frame.size() >= 8, "a request goes out whole");
        current = s.probe ? -1 : s.id;
        // A read of one register may go as a read of two: its reply fits what went out.
        if (!s.probe) {
            if (static_cast<std::size_t>(s.id) >= sentAs.size())
                sentAs.resize(static_cast<std::size_t>(s.id) + 1);
            sentAs[static_cast<std::size_t>(s.id)] = s.frame;
        }
    }
    void OnFrame(const link::FrameInfo &f) override {
        const bool made = MadeAnswer(f.frame.size());
        told += f.frame.size();
        if (f.role == link::Role::Reply || f.role == link::Role::Late) {
            Require(Made(f.id), "a reply answers a request that was made");
            const std::size_t id = static_cast<std::size_t>(f.id);
            const bool fits = id < sentAs.size() && device::FitOfReply(sentAs[id], f.frame) != device::ReplyFit::Unrelated;
            // One that does not fit may only end its request as not matching.
            if (f.role == link::Role::Reply) {
                if (id >= answerTaken.size())
                    answerTaken.resize(id + 1, false);
                answerTaken[id] = made;
            }
            if (!fits && f.role == link::Role::Reply)
                misfit = f.id;
            else
                Require(fits, "a frame is taken only for a request it fits");
        }
    }
    void OnNoise(const ByteFrame &b, link::Tick) override {
        Require(!b.empty(), "noise has bytes");
        told += b.size();
    }
    void OnEnded(const link::EndInfo &e) override {
        Require(e.id >= 0, "every request ends exactly once");
        if (static_cast<std::size_t>(e.id) >= endings.size())
            endings.resize(static_cast<std::size_t>(e.id) + 1, 0);
        Require(++endings[static_cast<std::size_t>(e.id)] == 1, "every request ends exactly once");
        if (e.id == misfit) {
            Require(e.outcome == link::Outcome::Mismatch, "a frame that fits no answer to the request ends it as not matching");
            misfit = -1;
        }
        if (e.outcome == link::Outcome::Reply || e.outcome == link::Outcome::Mismatch) {
            // Replies the fuzzer makes carry the id of the request they were made for.
            const std::uint16_t tag = e.request[1] == 0x06 ? static_cast<std::uint16_t>(e.reply[4] << 8 | e.reply[5])
                                                          : static_cast<std::uint16_t>(e.reply[3] << 8 | e.reply[4]);
            // A read ended as not matching took a frame of another length: whoever's it was, it
            // was said as not matching, and no value of it shown.
            const bool misfitRead = e.outcome == link::Outcome::Mismatch && e.request[1] == 0x03;
            const bool made = static_cast<std::size_t>(e.id) < answerTaken.size() && answerTaken[static_cast<std::size_t>(e.id)];
            if (made && tag < 0x8000 && e.request[1] == 0x03 && !misfitRead)
                Require(tag == e.id, "no reply made for one request is taken for another");
        }
    }
    void Made(int id, const ByteFrame &frame) {
        if (static_cast<std::size_t>(id) >= requestOf.size())
            requestOf.resize(static_cast<std::size_t>(id) + 1);
        requestOf[static_cast<std::size_t>(id)] = frame;
    }
    bool Made(int id) const {
        return id >= 0 && static_cast<std::size_t>(id) < requestOf.size() && !requestOf[static_cast<std::size_t>(id)].empty();
    }
    int Endings(int id) const {
        return static_cast<std::size_t>(id) < endings.size() ? endings[static_cast<std::size_t>(id)] : 0;
    }
};

constexpr int MaxConversationOps = 200;
constexpr int MaxRepeatedOps = 16;  // an input's ops run again by its repeats, all of them
// A flood longer than this is one past the splitter's bound; the selector that asks for one.
constexpr std::size_t SmallConversationFlood = 32;
constexpr std::uint8_t PastBoundFlood = 0xFF;

} // namespace

// Ops, one selector byte each and then their values, read in the order written here (never
// two reads in one call's arguments, whose order the compiler chooses).
int EntryConversation(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    // The harness's own records keep their room from run to run; each run starts them afresh.
    // What the engine is handed is allocated anew, so that reading past it is still found.
    static ConversationTap tap;
    static std::vector<int> ids;
    tap.Begin();
    ids.clear();
    link::Conversation eng(tap);
    tap.engine = &eng;
    static const long rates[] = {300, 1200, 9600, 19200, 115200};
    link::LineTiming line;
    line.baud = rates[in.u8() % 5];
    eng.SetLine(line);
    eng.SetProbing(static_cast<link::Conversation::Probing>(in.u8() % 3));
    link::Tick now = in.u32();
    link::Tick lastArrival = now;
    std::size_t received = 0;
    auto receive = [&](const std::uint8_t *b, std::size_t n, link::Tick back) {
        // Arrivals are stamped in order, never after the moment they are handed over.
        link::Tick t = now - back;
        if (static_cast<std::int32_t>(t - lastArrival) < 0)
            t = lastArrival;
        lastArrival = t;
        received += n;
        eng.Receive(b, n, t, now);
    };
    std::vector<std::uint8_t> flood;
    int ops = 0, repeated = 0;
    bool stop = false;
    const std::uint8_t *starts[MaxConversationOps];  // where each op of the input began
    std::size_t started = 0;
    // One op from src; a repeat inside a repeat does nothing, so the cost stays bounded.
    auto step = [&](auto &self, Input &in, bool repeating) -> void {
        switch (in.u8() % 9) {
        case 0: {  // a request of the host's
            const std::uint8_t station = in.u8() % 3;
            SealedFrame body;
            body.push(station);
            if (in.u8() & 1) {
                body.push(0x03);
                body.push(0x00);
                body.push(static_cast<std::uint8_t>(in.u8() % 0x22));
                body.push(0x00);
                body.push(static_cast<std::uint8_t>(1 + in.u8() % 3));
            } else {
                body.push(0x06);
                body.push(0x00);
                body.push(static_cast<std::uint8_t>(in.u8() % 0x22));
                body.push(in.u8());
                body.push(in.u8());
            }
            body.seal();
            link::Request request;
            request.frame.assign(body.bytes, body.bytes + body.size);
            request.retries = in.u8() % 3;
            request.waitMs = (in.u8() & 1) ? -1 : in.u8() * 8;
            const int id = eng.Submit(request, now);
            tap.Made(id, request.frame);
            ids.push_back(id);
            break;
        }
        case 1: {  // the answer to what is on the line, made for it and tagged with its id
            if (tap.lastWritten.empty())
                break;
            const ByteFrame &req = tap.lastWritten;
            const int tag = tap.current > 0 ? tap.current : 0x7FFF;
            SealedFrame f;
            f.push(req[0] ? req[0] : std::uint8_t{1});
            if (req[1] == 0x03) {
                const int count = req[5];
                f.push(0x03);
                f.push(static_cast<std::uint8_t>(2 * count));
                for (int i = 0; i < count; ++i) {
                    f.push(static_cast<std::uint8_t>(tag >> 8));
                    f.push(static_cast<std::uint8_t>(tag));
                }
            } else {
                for (std::size_t i = 1; i < 6; ++i)
                    f.push(req[i]);
            }
            f.seal();
            const bool spoiled = in.u8() % 8 == 0;
            if (spoiled)
                f.bytes[f.size - 1] ^= 0xFF;
            const std::size_t cut = in.u8() % (f.size + 1);
            const link::Tick back = in.u8() % 4;
            const int onLine = tap.current;
            const std::size_t writes = tap.writes;
            const std::size_t from = received;
            if (!spoiled)
                tap.Answered(from, from + f.size);
            receive(f.bytes, cut, back);
            // The first part may have let the next request go: the rest of an answer made for
            // the one before would then be a duplicate no module sends, so it stays unsent.
            if (tap.current == onLine && tap.writes == writes)
                receive(f.bytes + cut, f.size - cut, 0);
            break;
        }
        case 2: {  // an automatic frame of a station, its value never an id
            SealedFrame f;
            f.push(static_cast<std::uint8_t>(1 + in.u8() % 2));
            f.push(0x03);
            f.push(0x02);
            f.push(static_cast<std::uint8_t>(0x80 | in.u8()));
            f.push(in.u8());
            f.seal();
            receive(f.bytes, f.size, in.u8() % 8);
            break;
        }
        case 3: {
            const std::size_t n = in.u8() % 40;
            std::size_t got = 0;
            const std::uint8_t *b = in.view(n, got);
            receive(b, got, in.u8() % 4);
            break;
        }
        case 4: {  // a flood of one byte, now and then past the splitter's bound
            std::uint8_t fill = in.u8();
            const std::uint8_t how = in.u8();
            const std::uint8_t extra = in.u8();
            // Past the bound scans ten thousand bytes or more, the costliest step by far. Only
            // when a selector of its own asks, of a byte that starts no frame (what the bound
            // does does not depend on the bytes; a run of bytes that look like frames is the
            // short floods' business), and as the input's last step: what followed it would
            // make every later finding an input that floods, and most executions pay for it.
            // Any other flood is longer than a frame and short of the cost.
            const bool past = how == PastBoundFlood;
            if (past && (fill == 0x03 || fill == 0x06 || fill >= 0x80))
                fill = 0x55;
            flood.assign(past ? FrameSplitter::Capacity + extra : extra % SmallConversationFlood, fill);
            receive(flood.data(), flood.size(), 0);
            stop = past;
            break;
        }
        case 5: now += in.u8() % 64; eng.Advance(now); break;
        case 6: {
            // To the next moment the engine asked for, as the host's timer brings it.
            if (const auto due = eng.NextDue()) {
                const std::int32_t d = static_cast<std::int32_t>(*due - now);
                Require(d < 24 * 3600 * 1000, "the engine asks for a moment within reach");
                if (d > 0)
                    now = *due;
            }
            eng.Advance(now);
            break;
        }
        case 7: eng.Flush(now); break;
        case 8: {
            const std::uint8_t what = in.u8();
            if (what & 1)
                eng.Reset(now);
            if (what & 2) {
                link::LineTiming t;
                t.baud = rates[in.u8() % 5];
                t.bitsPerChar = 10 + in.u8() % 3;
                eng.SetLine(t);
            }
            tap.writeFails = what & 4;
            if (what & 8) {
                // The last few ops again, a few times: a long conversation (nine replies,
                // three rounds of frames that cannot be told apart, an automatic frame each
                // period) in a short input.
                const std::uint8_t r = in.u8();
                const std::size_t back = 1 + (r & 7);
                const int times = 1 + (r >> 3) % 8;
                if (repeating || started < 2)
                    break;
                const std::size_t from = started - 1 > back ? started - 1 - back : 0;
                for (int k = 0; k < times && !stop; ++k) {
                    Input again(starts[from], static_cast<std::size_t>(starts[started - 1] - starts[from]));
                    while (!again.empty() && !stop && repeated < MaxRepeatedOps && ++ops < MaxConversationOps) {
                        ++repeated;
                        self(self, again, true);
                    }
                }
            }
            break;
        }
        }
        Require(tap.told + eng.PendingBytes() + eng.DiscardedBytes() == received, "no byte is lost or told twice");
    };
    while (!in.empty() && !stop && ++ops < MaxConversationOps) {
        starts[started++] = in.Position();
        step(step, in, false);
    }
    eng.Reset(now);
    Require(tap.told + eng.DiscardedBytes() == received, "no byte is lost or told twice");
    for (int id : ids)
        Require(tap.Endings(id) == 1, "every request ends exactly once");
    return 0;
}

} // namespace vn47p::fuzz
