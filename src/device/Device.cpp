#include "device/Device.h"

#include "BuildSettings.h"
#include "device/TextForms.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace vn47p::device {

namespace {

enum class ValueSource {
    Fixed,        // the literal is the whole request
    Address,      // fhGPRSaddr, the module's own address
    Interval,     // SNEDTIME, 1..65535
    Offset,       // tadjust, tenths
    BaudPos,      // list positions
    SensorPos,
    StopPos,
    ParityPos,
    ProtocolPos,  // the editable combo's text must be one of its entries
    RestartGuard,
    ResetGuard,
};

struct CommandRow {
    Command command;
    int replyKind;
    ClearField clear;
    const char *clearText;
    const char *literal;  // follows the station prefix; the value bytes, if any, follow it
    ValueSource source;
};

// One row per button. Reads clear the field their reply fills; "" for plain text boxes and a
// single blank for the two boxes whose empty look would read as "nothing was asked".
const CommandRow kCommands[] = {
    {Command::Command8, RK_Temperature, ClearField::TC, "", " 03 00 00 00 01", ValueSource::Fixed},
    {Command::Command20, RK_Address, ClearField::fhGPRSaddr, " ", " 03 00 01 00 01", ValueSource::Fixed},
    {Command::Command7, RK_Baud, ClearField::None, "", " 03 00 03 00 01", ValueSource::Fixed},
    {Command::Command10, RK_Offset, ClearField::tadjust, "", " 03 00 04 00 01", ValueSource::Fixed},
    {Command::Command11, RK_ModuleTemp, ClearField::Module_T, "", " 03 00 05 00 01", ValueSource::Fixed},
    {Command::Command35, RK_Sensor, ClearField::UP_speed1, "", " 03 00 07 00 01", ValueSource::Fixed},
    {Command::Command65, RK_StopBits, ClearField::usart_stop, "", " 03 00 08 00 01", ValueSource::Fixed},
    {Command::Command55, RK_Parity, ClearField::usart_PS, "", " 03 00 09 00 01", ValueSource::Fixed},
    {Command::Command2, RK_AutoSend, ClearField::None, "", " 03 00 0A 00 01", ValueSource::Fixed},
    {Command::Command26, RK_Interval, ClearField::None, "", " 03 00 0B 00 01", ValueSource::Fixed},
    {Command::Command24, RK_Protocol, ClearField::None, "", " 03 00 0C 00 01", ValueSource::Fixed},
    {Command::Command36, RK_HardwareId, ClearField::random_ID, " ", " 03 00 21 00 01", ValueSource::Fixed},
    {Command::Command19, RK_Echo, ClearField::None, "", " 06 00 0A 00 01", ValueSource::Fixed},
    {Command::Command22, RK_Echo, ClearField::None, "", " 06 00 0A 00 00", ValueSource::Fixed},
    {Command::Command21, RK_Echo, ClearField::None, "", " 06 00 01", ValueSource::Address},
    {Command::Command6, RK_Echo, ClearField::None, "", " 06 00 03", ValueSource::BaudPos},
    {Command::Command9, RK_Echo, ClearField::None, "", " 06 00 04", ValueSource::Offset},
    {Command::Command34, RK_Echo, ClearField::None, "", " 06 00 07", ValueSource::SensorPos},
    {Command::Command64, RK_Echo, ClearField::None, "", " 06 00 08", ValueSource::StopPos},
    {Command::Command60, RK_Echo, ClearField::None, "", " 06 00 09", ValueSource::ParityPos},
    {Command::Command27, RK_Echo, ClearField::None, "", " 06 00 0B", ValueSource::Interval},
    {Command::Command3, RK_Echo, ClearField::None, "", " 06 00 0C", ValueSource::ProtocolPos},
    {Command::Command59, RK_Echo, ClearField::None, "", " 06 00 25", ValueSource::RestartGuard},
    {Command::Command13, RK_Reset, ClearField::None, "", " 06 01 09", ValueSource::ResetGuard},
};

const CommandRow *FindRow(Command c) {
    for (const CommandRow &s : kCommands)
        if (s.command == c)
            return &s;
    return nullptr;
}

// A list position counts only when the list has it; -1 is how the window says "none".
std::optional<int> ListPosition(int pos, const QStringList &items) {
    if (pos < 0 || pos >= items.size())
        return std::nullopt;
    return pos;
}

QString WordDigits(std::uint16_t v) {
    return ByteDigits(v >> 8) + QLatin1Char(' ') + ByteDigits(v & 0xFF);
}

Request Failed(RequestError e) {
    Request r;
    r.error = e;
    return r;
}

} // namespace

const QStringList &BaudItems() {
    static const QStringList items{"300", "600", "1200", "2400", "4800", "9600",
                                   "19200", "38400", "43000", "56000", "57600", "115200"};
    return items;
}

const QStringList &SensorItems() {
    static const QStringList items{"PT100", "PT1000"};
    return items;
}

const QStringList &StopItems() {
    static const QStringList items{"1.0", "1.5", "2.0"};
    return items;
}

const QStringList &ParityItems() {
    static const QStringList items{"NONE", "ODD", "EVEN"};
    return items;
}

const QStringList &ProtocolItems() {
    static const QStringList items{QStringLiteral("协议1"), QStringLiteral("协议2")};
    return items;
}

std::optional<double> ReadNumber(const QString &text, const QLocale &locale) {
    // Digit grouping is refused: "1,000" typed in an English locale is far more likely a slip
    // for "1.000" or "1" than a thousand, and guessing would send a wrong value to the module.
    QLocale strict = locale;
    strict.setNumberOptions(strict.numberOptions() | QLocale::RejectGroupSeparator);
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = strict.toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<std::int64_t> ReadWholeNumber(const QString &text, const QLocale &locale) {
    const std::optional<double> v = ReadNumber(text, locale);
    if (!v)
        return std::nullopt;
    const double r = RoundHalfEven(*v);
    // 2^63 is exactly representable; anything at or beyond it would overflow the cast.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

QString ByteDigits(std::int64_t v) {
    // The last two hex digits of the two's complement are the low byte, whatever the width.
    const auto low = static_cast<unsigned>(static_cast<std::uint64_t>(v) & 0xFFu);
    return QStringLiteral("%1").arg(low, 2, 16, QLatin1Char('0')).toUpper();
}

std::optional<QString> StationPrefix(const QString &slaveaddr, const QLocale &locale) {
    const std::optional<std::int64_t> a = ReadWholeNumber(slaveaddr, locale);
    if (!a || *a < StationRule.lo || *a > StationRule.hi)
        return std::nullopt;
    return ByteDigits(*a);
}

QString ErrorMessage(RequestError e) {
    switch (e) {
    case RequestError::None:
        return QString();
    // The same ranges and words as the command line's, from one rule each.
    case RequestError::BadAddress:
        return QStringLiteral("站地址必须是") + QString::fromUtf8(StationRule.chinese);
    case RequestError::BadWholeNumber:
        return QStringLiteral("自动发送时间间隔必须是") + QString::fromUtf8(IntervalRule.chinese);
    case RequestError::BadOffset:
        return QStringLiteral("偏移值必须是") + QString::fromUtf8(OffsetRule.chinese);
    case RequestError::BadStationAddress:
        return QStringLiteral("站地址必须是") + QString::fromUtf8(AddressRule.chinese);
    case RequestError::NotSelected:
        // The box appends the error description, which is empty when nothing went wrong but the choice.
        return QStringLiteral("请先选择\r\n");
    }
    return QString();
}

Request ComposeRequest(Command c, const FieldValues &f, const QLocale &locale) {
    const CommandRow *row = FindRow(c);
    if (!row)
        return Failed(RequestError::NotSelected);

    // The address comes first: without a valid station there is nothing to say to anybody.
    const std::optional<QString> prefix = StationPrefix(f.Slaveaddr, locale);
    if (!prefix)
        return Failed(RequestError::BadAddress);

    QString value;
    auto wholeNumber = [&](const QString &text) -> bool {
        const std::optional<std::int64_t> v = ReadWholeNumber(text, locale);
        if (!v || *v < IntervalRule.lo || *v > IntervalRule.hi)
            return false;
        value = QLatin1Char(' ') + WordDigits(static_cast<std::uint16_t>(*v));
        return true;
    };
    auto position = [&](std::optional<int> pos) -> bool {
        if (!pos)
            return false;
        value = QStringLiteral(" 00 ") + ByteDigits(*pos);
        return true;
    };

    switch (row->source) {
    case ValueSource::Fixed:
        break;
    case ValueSource::Address: {
        // A module given 0 or an address above 247 answers nobody any more.
        const std::optional<std::int64_t> a = ReadWholeNumber(f.fhGPRSaddr, locale);
        if (!a || *a < AddressRule.lo || *a > AddressRule.hi)
            return Failed(RequestError::BadStationAddress);
        value = QLatin1Char(' ') + WordDigits(static_cast<std::uint16_t>(*a));
        break;
    }
    case ValueSource::Interval:
        if (!wholeNumber(f.SNEDTIME))
            return Failed(RequestError::BadWholeNumber);
        break;
    case ValueSource::Offset: {
        const std::optional<double> x = ReadNumber(f.tadjust, locale);
        if (!x)
            return Failed(RequestError::BadOffset);
        // Tenths are formed in double on purpose: "0.35" gives 3.5000000000000004 and so 4,
        // which is what the module has always been sent for it.
        const double n = RoundHalfEven(*x * 10.0);
        if (!(n >= OffsetRule.lo && n <= OffsetRule.hi))
            return Failed(RequestError::BadOffset);
        value = QLatin1Char(' ') + WordDigits(static_cast<std::uint16_t>(static_cast<std::int16_t>(n)));
        break;
    }
    case ValueSource::BaudPos:
        if (!position(ListPosition(f.bt, BaudItems())))
            return Failed(RequestError::NotSelected);
        break;
    case ValueSource::SensorPos:
        if (!position(ListPosition(f.UP_speed1, SensorItems())))
            return Failed(RequestError::NotSelected);
        break;
    case ValueSource::StopPos:
        if (!position(ListPosition(f.usart_stop, StopItems())))
            return Failed(RequestError::NotSelected);
        break;
    case ValueSource::ParityPos:
        if (!position(ListPosition(f.usart_PS, ParityItems())))
            return Failed(RequestError::NotSelected);
        break;
    case ValueSource::ProtocolPos: {
        // The combo is editable: only text that is exactly one of its entries names a protocol.
        const int pos = ProtocolItems().indexOf(f.protocolText);
        if (!position(ListPosition(pos, ProtocolItems())))
            return Failed(RequestError::NotSelected);
        break;
    }
    case ValueSource::RestartGuard:
        value = QLatin1Char(' ') + WordDigits(build::RestartGuard);
        break;
    case ValueSource::ResetGuard:
        value = QLatin1Char(' ') + WordDigits(build::ResetGuard);
        break;
    }

    Request r;
    r.text = *prefix + QLatin1String(row->literal) + value;
    r.replyKind = row->replyKind;
    r.clear = row->clear;
    r.clearText = QString::fromLatin1(row->clearText);
    return r;
}

ReplyFit FitOfReply(const ByteFrame &request, const ByteFrame &reply) {
    if (request.size() < 6 || reply.size() < 5)
        return ReplyFit::Unrelated;
    if (request[0] != 0 && reply[0] != request[0])
        return ReplyFit::Unrelated;
    if (reply[1] == (request[1] | 0x80))
        return reply.size() == 5 ? ReplyFit::Refusal : ReplyFit::Unrelated;
    if (reply[1] != request[1])
        return ReplyFit::Unrelated;
    if (request[1] == 0x03) {
        const std::size_t bytes = 2u * static_cast<std::size_t>(request[4] << 8 | request[5]);
        return reply[2] == bytes && reply.size() == 5 + bytes ? ReplyFit::Answer : ReplyFit::Unrelated;
    }
    if (request[1] == 0x06)
        return reply.size() == 8 && reply[2] == request[2] && reply[3] == request[3] ? ReplyFit::Answer
                                                                                      : ReplyFit::Unrelated;
    return ReplyFit::Unrelated;
}

const ExceptionName *ExceptionNameOf(int code) {
    static const struct {
        int code;
        ExceptionName name;
    } names[] = {
        {0x01, {"illegal function", "非法功能"}},
        {0x02, {"illegal data address", "非法数据地址"}},
        {0x03, {"illegal data value", "非法数据值"}},
        {0x04, {"slave device failure", "从站设备故障"}},
        {0x05, {"acknowledge", "确认"}},
        {0x06, {"slave device busy", "从站设备忙"}},
        {0x08, {"memory parity error", "存储奇偶校验错误"}},
        // What a Modbus TCP gateway says of the serial line behind it.
        {0x0A, {"gateway path unavailable", "网关路径不可用"}},
        {0x0B, {"gateway target failed to respond", "网关目标设备无响应"}},
    };
    for (const auto &n : names)
        if (n.code == code)
            return &n.name;
    return nullptr;
}

QString ExceptionHint(const ByteFrame &reply) {
    const int function = reply.size() > 1 ? reply[1] & 0x7F : 0;
    const int code = reply.size() > 2 ? reply[2] : 0;
    const ExceptionName *known = ExceptionNameOf(code);
    const QString name = known ? QString::fromUtf8(known->chinese) : QStringLiteral("未知");
    return QStringLiteral("异常应答: 功能 %1, 代码 %2 (%3)").arg(ByteDigits(function), ByteDigits(code), name);
}

QString CrcErrorHint(const ByteFrame &bytes) {
    constexpr std::size_t kShown = 64;
    if (bytes.size() <= kShown)
        return QStringLiteral("校验错误: ") + QString::fromStdString(GetHEXString(bytes));
    const ByteFrame head(bytes.begin(), bytes.begin() + kShown);
    return QStringLiteral("校验错误: ") + QString::fromStdString(GetHEXString(head)) + QStringLiteral(" ...");
}

void byte_to_Integer(float &Nums, int a, int B) {
    a &= 0xFF;
    B &= 0xFF;
    int v = a * 256 + B;
    if (a & 0x80)
        v -= 65536;
    Nums = static_cast<float>(v);
}

QString ShowTenths(float v, const QLocale &locale) {
    const float q = v / 10.0f;
    if (q == 0.0f || !std::isfinite(q))
        return QStringLiteral("0");
    // Shortest fixed-notation text that reads back as the same single-precision value: the
    // float -1614.3 is really -1614.300048..., which must not show its tail.
    char buf[64];
    const std::to_chars_result res = std::to_chars(buf, buf + sizeof buf, q, std::chars_format::fixed);
    if (res.ec != std::errc())
        return QStringLiteral("0");
    QString text = QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
    // Digits and the minus sign stay ASCII so the text reads back through ReadNumber in any
    // locale; only the separator follows the user's settings.
    text.replace(QLatin1Char('.'), locale.decimalPoint());
    return text;
}

ReplyUpdate DecodeReply(int ReplyKind, const ByteFrame &frame, float &ReplyValue, const QLocale &locale) {
    ReplyUpdate u;
    if (ReplyKind == RK_Detect || frame.size() < 2)
        return u;
    if (frame.size() > static_cast<std::size_t>(INT_MAX) || !CheckCRC(frame, static_cast<int>(frame.size())))
        return u;
    u.accepted = true;

    // An exception reply carries an error code, not the register: decoding it would show its
    // CRC bytes as a value.
    if (frame[1] & 0x80)
        return u;

    auto has = [&](std::size_t i) { return frame.size() > i; };
    // The register sits in bytes 3 and 4; a step that needs a missing byte is skipped.
    auto signedValue = [&] {
        if (has(3) && has(4))
            byte_to_Integer(ReplyValue, frame[3], frame[4]);
    };
    auto temperatureText = [&] {
        return ReplyValue == static_cast<float>(SensorErrorMark) ? QStringLiteral("错误")
                                                                 : ShowTenths(ReplyValue, locale);
    };
    auto pick = [&](const QStringList &items) -> std::optional<int> {
        if (!has(4))
            return std::nullopt;
        return ListPosition(frame[4], items);
    };

    switch (ReplyKind) {
    case RK_Temperature:
        signedValue();
        u.TC = temperatureText();
        break;
    case RK_ModuleTemp:
        signedValue();
        u.Module_T = temperatureText();
        break;
    case RK_Offset:
        signedValue();
        u.tadjust = ShowTenths(ReplyValue, locale);
        break;
    case RK_HardwareId:
        if (has(4))
            u.random_ID = QString::number(frame[3] * 256 + frame[4]);
        break;
    case RK_Address:
        if (has(4))
            u.fhGPRSaddr = QString::number(frame[3] * 256 + frame[4]);
        break;
    case RK_Interval:
        if (has(4))
            u.SNEDTIME = QString::number(frame[3] * 256 + frame[4]);
        break;
    case RK_AutoSend:
        if (has(4))
            u.autosendenColor = static_cast<std::uint32_t>(frame[4]) * 255u;
        break;
    case RK_Protocol:
        u.protocol = pick(ProtocolItems());
        break;
    case RK_Baud:
        u.bt = pick(BaudItems());
        break;
    case RK_Sensor:
        u.UP_speed1 = pick(SensorItems());
        break;
    case RK_StopBits:
        u.usart_stop = pick(StopItems());
        break;
    case RK_Parity:
        u.usart_PS = pick(ParityItems());
        break;
    case RK_Reset:
        u.resetOk = has(5) && frame[4] == (build::ResetGuard >> 8) && frame[5] == (build::ResetGuard & 0xFF);
        break;
    default:
        break;
    }
    return u;
}

} // namespace vn47p::device
