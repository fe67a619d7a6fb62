// Request text of every command and decoding of every reply kind, from field contents alone.
#include "device/Device.h"
#include "device/NamedSettings.h"
#include "device/TextForms.h"

#include "BuildSettings.h"
#include "codec/Codec.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QLocale>
#include <QSet>

#include <map>

using namespace vn47p;
using namespace vn47p::device;

namespace {

// Fixed locales keep the results independent of the machine's settings. They differ where it
// matters: English takes the point as decimal sign and the comma as group separator, German the
// other way round.
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);

// Turns spaced hex into a frame exactly as typed, so a CRC in the text is the one under test and
// none is worked out here. QByteArray::fromHex skips characters that are not hex digits, so a
// mistyped digit shortens the frame instead of failing.
ByteFrame Bytes(const char *hex) {
    const QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return ByteFrame(raw.begin(), raw.end());
}

// Writes a 16-bit value the way it stands in a request text, high byte first: 300 is 0x012C and
// gives "01 2C". There is no blank at either end, so callers put their own in front.
QString Word(std::uint16_t v) { return QString::asprintf("%02X %02X", v >> 8, v & 0xFF); }

// A window whose every field holds something sendable; each case spoils or changes one thing.
FieldValues Valid() {
    // These values are tied to the expected texts of EveryCommandFromValidFields: station 1 is the
    // leading 01, "300" ends as 01 2C, "1.5" as 00 0F (15 tenths), and list position 5 as 00 05.
    // Change one here and its row there must change too.
    FieldValues f;
    f.Slaveaddr = "1";
    f.fhGPRSaddr = "7";
    f.SNEDTIME = "300";
    f.tadjust = "1.5";
    f.bt = 5;
    f.UP_speed1 = 1;
    f.usart_stop = 2;
    f.usart_PS = 1;
    // The protocol is held as the shown text and not as a list position. The second entry goes out
    // as 00 01.
    f.protocolText = QStringLiteral("协议2");
    return f;
}

// Edits a fresh copy from Valid(), so no case sees the changes of another, and a refusal can be
// put down to what the edit changed.
template <class Edit> FieldValues With(Edit edit) {
    FieldValues f = Valid();
    edit(f);
    return f;
}

// Shorthands that replace one text field and leave the rest sendable. Capturing the argument by
// reference is fine because With runs the edit before it returns.
FieldValues Addr(const QString &s) { return With([&](FieldValues &f) { f.Slaveaddr = s; }); }
FieldValues Station(const QString &s) { return With([&](FieldValues &f) { f.fhGPRSaddr = s; }); }
FieldValues Interval(const QString &s) { return With([&](FieldValues &f) { f.SNEDTIME = s; }); }
FieldValues Offset(const QString &s) { return With([&](FieldValues &f) { f.tadjust = s; }); }
FieldValues Protocol(const QString &s) { return With([&](FieldValues &f) { f.protocolText = s; }); }

// ---------------------------------------------------------------------------------------------

struct CommandRow {
    // One row states the whole result of ComposeRequest for a command: the text to send, how the
    // reply is to be decoded, and which field is cleared with what.
    Command command;
    QString text;
    // Write commands expect RK_Echo here, except the one with the reset value, whose reply has a
    // kind of its own so that its content can be checked.
    int replyKind;
    ClearField clear;
    // Not always empty: the rows for fhGPRSaddr and random_ID expect a single blank. That blank
    // matters later, because a station address of " " must be refused when it is written.
    QString clearText;
};

// Each text is six bytes: station, function (03 reads, 06 writes), register high and low, then a
// register count of 1 for a read or the value for a write. The CRC is not part of the text;
// BuildRequestFrame adds it.
TEST(DeviceRequest, EveryCommandFromValidFields) {
    // The read rows take nothing but the station from the fields, while most write rows also carry
    // a value from Valid(). The two guard values come from the build settings, so their texts are
    // put together with Word instead of being typed out.
    const CommandRow rows[] = {
        {Command::Command8, "01 03 00 00 00 01", RK_Temperature, ClearField::TC, ""},
        {Command::Command20, "01 03 00 01 00 01", RK_Address, ClearField::fhGPRSaddr, " "},
        {Command::Command7, "01 03 00 03 00 01", RK_Baud, ClearField::None, ""},
        {Command::Command10, "01 03 00 04 00 01", RK_Offset, ClearField::tadjust, ""},
        {Command::Command11, "01 03 00 05 00 01", RK_ModuleTemp, ClearField::Module_T, ""},
        {Command::Command35, "01 03 00 07 00 01", RK_Sensor, ClearField::UP_speed1, ""},
        {Command::Command65, "01 03 00 08 00 01", RK_StopBits, ClearField::usart_stop, ""},
        {Command::Command55, "01 03 00 09 00 01", RK_Parity, ClearField::usart_PS, ""},
        {Command::Command2, "01 03 00 0A 00 01", RK_AutoSend, ClearField::None, ""},
        {Command::Command26, "01 03 00 0B 00 01", RK_Interval, ClearField::None, ""},
        {Command::Command24, "01 03 00 0C 00 01", RK_Protocol, ClearField::None, ""},
        {Command::Command36, "01 03 00 21 00 01", RK_HardwareId, ClearField::random_ID, " "},
        {Command::Command19, "01 06 00 0A 00 01", RK_Echo, ClearField::None, ""},
        {Command::Command22, "01 06 00 0A 00 00", RK_Echo, ClearField::None, ""},
        {Command::Command21, "01 06 00 01 00 07", RK_Echo, ClearField::None, ""},
        {Command::Command6, "01 06 00 03 00 05", RK_Echo, ClearField::None, ""},
        {Command::Command9, "01 06 00 04 00 0F", RK_Echo, ClearField::None, ""},
        {Command::Command34, "01 06 00 07 00 01", RK_Echo, ClearField::None, ""},
        {Command::Command64, "01 06 00 08 00 02", RK_Echo, ClearField::None, ""},
        {Command::Command60, "01 06 00 09 00 01", RK_Echo, ClearField::None, ""},
        {Command::Command27, "01 06 00 0B 01 2C", RK_Echo, ClearField::None, ""},
        {Command::Command3, "01 06 00 0C 00 01", RK_Echo, ClearField::None, ""},
        {Command::Command59, "01 06 00 25 " + Word(build::RestartGuard), RK_Echo, ClearField::None, ""},
        {Command::Command13, "01 06 01 09 " + Word(build::ResetGuard), RK_Reset, ClearField::None, ""},
    };
    // Collects the commands that have a row. The check after the loop walks the enum values from
    // Command8 to Command13, so it depends on these two being the ends of a gapless range; a
    // command placed between them without a row fails the test.
    QSet<int> seen;
    for (const CommandRow &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        seen.insert(static_cast<int>(row.command));
        // The C locale matches the decimal point in Valid()'s "1.5"; with a German locale the same
        // offset text would be refused.
        const Request r = ComposeRequest(row.command, Valid(), QLocale::c());
        EXPECT_EQ(r.error, RequestError::None);
        EXPECT_EQ(r.text, row.text);
        EXPECT_EQ(r.replyKind, row.replyKind);
        EXPECT_EQ(r.clear, row.clear);
        EXPECT_EQ(r.clearText, row.clearText);
    }
    // Every button of the window has its row.
    for (int c = static_cast<int>(Command::Command8); c <= static_cast<int>(Command::Command13); ++c)
        EXPECT_TRUE(seen.contains(c)) << "no row for command index " << c;
}

// One request built from spoiled or unusual fields. Unlike CommandRow it leaves out the reply kind
// and, for requests that succeed, the clearing, which the table of all commands already covers.
struct RequestCase {
    const char *name;
    Command command;
    FieldValues fields;
    QString text;  // empty when the request must fail
    RequestError error;
    // Last and with a default, so that only the rows about separators need to name a locale.
    QLocale locale = QLocale::c();
};

// Composes each case and compares error and text. The text is compared for refused requests as
// well, so a half-built text returned along with an error is a failure.
void RunRequestCases(const std::vector<RequestCase> &cases) {
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Request r = ComposeRequest(c.command, c.fields, c.locale);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.text, c.text);
        // A refused request must not name a field to clear: nothing is sent, so no reply would
        // come to fill the field again.
        if (c.error != RequestError::None) {
            EXPECT_EQ(r.clear, ClearField::None);
            EXPECT_TRUE(r.clearText.isEmpty());
        }
    }
}

// Short names keep each case on one line. BadAddr is about the station a request goes to,
// BadStation about the new address written into the module; the two have different ranges.
constexpr auto Ok = RequestError::None;
constexpr auto BadAddr = RequestError::BadAddress;
constexpr auto BadWhole = RequestError::BadWholeNumber;
constexpr auto BadOff = RequestError::BadOffset;
constexpr auto BadStation = RequestError::BadStationAddress;
constexpr auto NoSel = RequestError::NotSelected;

// The address is read in the given locale, rounded half to even, and only then held to 0 to 247.
// So 246.5 becomes 246 and passes, 247.5 becomes 248 and is refused, and -0.5 becomes 0, the
// broadcast, while -0.6 becomes -1 and is refused.
TEST(DeviceRequest, StationAddress) {
    // A one with 10000 zeros is beyond the range of a double and must end as a refusal, not as
    // some wrapped number. Its counterpart, 10000 zeros before a 7, is just as long but still
    // means 7, so length alone is no ground for refusal.
    const QString huge = "1" + QString(10000, '0');
    const QString leadingZeros = QString(10000, '0') + "7";
    // A read that needs only the station, so the first byte of the text and the error depend on
    // the address alone.
    const auto T = Command::Command8;
    // Group separators must be refused, not skipped: "1,5" in English would otherwise turn into
    // 15, a valid station, and so would "1.5" in German. Likewise 256 must not be cut to its low
    // byte, since that would make it 0 and address every module.
    RunRequestCases({
        {"broadcast", T, Addr("0"), "00 03 00 00 00 01", Ok},
        {"one", T, Addr("1"), "01 03 00 00 00 01", Ok},
        {"247", T, Addr("247"), "F7 03 00 00 00 01", Ok},
        {"248 is no module's", T, Addr("248"), "", BadAddr},
        {"255", T, Addr("255"), "", BadAddr},
        {"half to even down", T, Addr("2.5"), "02 03 00 00 00 01", Ok},
        {"half to even up", T, Addr("3.5"), "04 03 00 00 00 01", Ok},
        {"246.5 to 246", T, Addr("246.5"), "F6 03 00 00 00 01", Ok},
        {"247.4 to 247", T, Addr("247.4"), "F7 03 00 00 00 01", Ok},
        {"247.5 rounds to 248", T, Addr("247.5"), "", BadAddr},
        {"-0.5 to 0", T, Addr("-0.5"), "00 03 00 00 00 01", Ok},
        {"minus zero", T, Addr("-0"), "00 03 00 00 00 01", Ok},
        {"blanks around", T, Addr("  7 "), "07 03 00 00 00 01", Ok},
        {"exponent", T, Addr("1e1"), "0A 03 00 00 00 01", Ok},
        {"many leading zeros", T, Addr(leadingZeros), "07 03 00 00 00 01", Ok},
        {"German comma", T, Addr("2,5"), "02 03 00 00 00 01", Ok, German},
        {"256 is no broadcast", T, Addr("256"), "", BadAddr},
        {"300", T, Addr("300"), "", BadAddr},
        {"-1", T, Addr("-1"), "", BadAddr},
        {"-0.6", T, Addr("-0.6"), "", BadAddr},
        {"empty", T, Addr(""), "", BadAddr},
        {"blank", T, Addr("   "), "", BadAddr},
        {"letters", T, Addr("abc"), "", BadAddr},
        {"trailing junk", T, Addr("1x"), "", BadAddr},
        {"inner blank", T, Addr("1 2"), "", BadAddr},
        {"hex", T, Addr("0x10"), "", BadAddr},
        {"1e9", T, Addr("1e9"), "", BadAddr},
        {"inf", T, Addr("inf"), "", BadAddr},
        {"nan", T, Addr("nan"), "", BadAddr},
        {"10000 digits", T, Addr(huge), "", BadAddr},
        {"huge negative", T, Addr("-" + huge), "", BadAddr},
        {"above 64 bits", T, Addr("1e19"), "", BadAddr},
        {"English group separator", T, Addr("1,000"), "", BadAddr, English},
        {"English comma decimal", T, Addr("1,5"), "", BadAddr, English},
        {"German point", T, Addr("1.5"), "", BadAddr, German},
        {"German group separator", T, Addr("1.000"), "", BadAddr, German},
        // The address is judged before anything else the command needs.
        {"before the offset", Command::Command9, With([](FieldValues &f) { f.Slaveaddr = ""; f.tadjust = "x"; }),
         "", BadAddr},
        {"before the selection", Command::Command6, With([](FieldValues &f) { f.Slaveaddr = "256"; f.bt = -1; }),
         "", BadAddr},
        {"fixed write", Command::Command19, Addr("-1"), "", BadAddr},
        {"reset", Command::Command13, Addr(" "), "", BadAddr},
    });
}

// Covers the two whole numbers written to registers, both rounded half to even before the range
// check. The order decides the edges: an address of 0.6 becomes 1 and passes, 0.5 becomes 0 and is
// refused.
TEST(DeviceRequest, WholeNumbers) {
    // The new module address, 1 to 247. It is narrower than the station a request goes to, which
    // may also be 0.
    const auto S = Command::Command21;
    // The sending interval, 1 to 65535, which fills both value bytes: 300 gives 01 2C and 65535
    // gives FF FF.
    const auto I = Command::Command27;
    // Addresses fail with BadStation and intervals with BadWhole, so each refusal gets the message
    // with its own range. Values past 16 bits must be refused before they are cut: the low 16 bits
    // of 65536 are 0, and those of -300 are 65236, which would look like a valid interval.
    RunRequestCases({
        // The module's own address: a broadcast or an address above 247 would cut it off.
        {"1", S, Station("1"), "01 06 00 01 00 01", Ok},
        {"247", S, Station("247"), "01 06 00 01 00 F7", Ok},
        {"half to even", S, Station("2.5"), "01 06 00 01 00 02", Ok},
        {"0.6 rounds to 1", S, Station("0.6"), "01 06 00 01 00 01", Ok},
        {"247.4", S, Station("247.4"), "01 06 00 01 00 F7", Ok},
        {"German comma", S, Station("30,5"), "01 06 00 01 00 1E", Ok, German},
        {"0 is the broadcast", S, Station("0"), "", BadStation},
        {"0.5 rounds to 0", S, Station("0.5"), "", BadStation},
        {"247.5 rounds to 248", S, Station("247.5"), "", BadStation},
        {"248", S, Station("248"), "", BadStation},
        {"300", S, Station("300"), "", BadStation},
        {"65535", S, Station("65535"), "", BadStation},
        {"65536 does not wrap", S, Station("65536"), "", BadStation},
        {"-1", S, Station("-1"), "", BadStation},
        {"blank left by a read", S, Station(" "), "", BadStation},
        {"empty", S, Station(""), "", BadStation},
        {"letters", S, Station("ten"), "", BadStation},
        {"English group separator", S, Station("1,000"), "", BadStation, English},
        {"interval 300", I, Interval("300"), "01 06 00 0B 01 2C", Ok},
        {"interval 10", I, Interval(" 10 "), "01 06 00 0B 00 0A", Ok},
        {"interval 1", I, Interval("1"), "01 06 00 0B 00 01", Ok},
        {"interval 65535", I, Interval("65535"), "01 06 00 0B FF FF", Ok},
        {"interval 0 is refused by the module", I, Interval("0"), "", BadWhole},
        {"interval 0.4 rounds to 0", I, Interval("0.4"), "", BadWhole},
        {"interval 65536", I, Interval("65536"), "", BadWhole},
        {"interval -300", I, Interval("-300"), "", BadWhole},
        {"interval empty", I, Interval(""), "", BadWhole},
        {"interval inf", I, Interval("-inf"), "", BadWhole},
    });
}

// The offset is sent in tenths, rounded half to even, as a 16-bit two's complement number: "-1.5"
// is -15 and goes out as FF F1, and "0.25" is 2.5 tenths and goes out as 2.
TEST(DeviceRequest, Offset) {
    const auto O = Command::Command9;
    // The range of -128 to 127 tenths applies to the rounded number. 12.74 is 127.4 tenths,
    // becomes 127 and passes; 12.75 is 127.5, becomes 128 and is refused. A negative value is
    // still extended to both bytes, so -12.8 ends in FF 80 and not 00 80.
    RunRequestCases({
        {"1.5", O, Offset("1.5"), "01 06 00 04 00 0F", Ok},
        {"-1.5", O, Offset("-1.5"), "01 06 00 04 FF F1", Ok},
        {"12.7", O, Offset("12.7"), "01 06 00 04 00 7F", Ok},
        {"-12.8", O, Offset("-12.8"), "01 06 00 04 FF 80", Ok},
        {"0.25 half to even", O, Offset("0.25"), "01 06 00 04 00 02", Ok},
        {"0.35 just above the half", O, Offset("0.35"), "01 06 00 04 00 04", Ok},
        {"-0.25", O, Offset("-0.25"), "01 06 00 04 FF FE", Ok},
        {"25.55", O, Offset("25.55"), "", BadOff},
        {"0", O, Offset("0"), "01 06 00 04 00 00", Ok},
        {"rounds into range", O, Offset("12.74"), "01 06 00 04 00 7F", Ok},
        {"rounds into range below", O, Offset("-12.84"), "01 06 00 04 FF 80", Ok},
        // Held to the range of its caption: the module keeps one signed byte of tenths.
        {"12.8", O, Offset("12.8"), "", BadOff},
        {"12.75 rounds to 12.8", O, Offset("12.75"), "", BadOff},
        {"-12.9", O, Offset("-12.9"), "", BadOff},
        {"100", O, Offset("100"), "", BadOff},
        {"German comma", O, Offset("-1,5"), "01 06 00 04 FF F1", Ok, German},
        {"blanks around", O, Offset(" 1.5 "), "01 06 00 04 00 0F", Ok},
        {"too large", O, Offset("3276.8"), "", BadOff},
        {"too small", O, Offset("-3276.9"), "", BadOff},
        {"far too large", O, Offset("1e300"), "", BadOff},
        {"empty", O, Offset(""), "", BadOff},
        {"blank", O, Offset("  "), "", BadOff},
        {"letters", O, Offset("warm"), "", BadOff},
        {"nan", O, Offset("nan"), "", BadOff},
        {"German point", O, Offset("1.5"), "", BadOff, German},
    });
}

// For four of the lists the position itself is the register value, so the order of the entries is
// what the module gets to see. The protocol is looked up by its text instead.
TEST(DeviceRequest, ListSelections) {
    // Takes a pointer to the field so that one helper serves every list held as an int position.
    auto pos = [](int FieldValues::*member, int p) {
        return With([&](FieldValues &f) { f.*member = p; });
    };
    // A position is valid from 0 to the last entry: with twelve baud rates 11 goes out as 00 0B,
    // while 12 and -1 (nothing selected) are refused. The protocol text must match an entry
    // exactly, so the prompt, an unknown name or a leading blank counts as no selection.
    RunRequestCases({
        {"bt first", Command::Command6, pos(&FieldValues::bt, 0), "01 06 00 03 00 00", Ok},
        {"bt last", Command::Command6, pos(&FieldValues::bt, 11), "01 06 00 03 00 0B", Ok},
        {"bt none", Command::Command6, pos(&FieldValues::bt, -1), "", NoSel},
        {"bt past the end", Command::Command6, pos(&FieldValues::bt, 12), "", NoSel},
        {"sensor PT100", Command::Command34, pos(&FieldValues::UP_speed1, 0), "01 06 00 07 00 00", Ok},
        {"sensor none", Command::Command34, pos(&FieldValues::UP_speed1, -1), "", NoSel},
        {"sensor past the end", Command::Command34, pos(&FieldValues::UP_speed1, 2), "", NoSel},
        {"stop 2.0", Command::Command64, pos(&FieldValues::usart_stop, 2), "01 06 00 08 00 02", Ok},
        {"stop none", Command::Command64, pos(&FieldValues::usart_stop, -1), "", NoSel},
        {"parity EVEN", Command::Command60, pos(&FieldValues::usart_PS, 2), "01 06 00 09 00 02", Ok},
        {"parity none", Command::Command60, pos(&FieldValues::usart_PS, -1), "", NoSel},
        {"parity past the end", Command::Command60, pos(&FieldValues::usart_PS, 3), "", NoSel},
        {"protocol 1", Command::Command3, Protocol(QStringLiteral("协议1")), "01 06 00 0C 00 00", Ok},
        {"protocol 2", Command::Command3, Protocol(QStringLiteral("协议2")), "01 06 00 0C 00 01", Ok},
        {"protocol prompt", Command::Command3, Protocol(QStringLiteral("请选择")), "", NoSel},
        {"protocol empty", Command::Command3, Protocol(""), "", NoSel},
        {"protocol typed", Command::Command3, Protocol(QStringLiteral("协议3")), "", NoSel},
        {"protocol not exact", Command::Command3, Protocol(QStringLiteral(" 协议1")), "", NoSel},
    });
}

// Follows a request through both steps, from fields to text and from text to bytes. The expected
// CRC bytes are written out, low byte first as Modbus RTU sends them, so an error in the CRC code
// cannot hide behind itself.
TEST(DeviceRequest, WholeFramesWithCrc) {
    struct Row {
        Command command;
        FieldValues fields;
        const char *frame;
    } rows[] = {
        {Command::Command8, Valid(), "01 03 00 00 00 01 84 0A"},
        {Command::Command64, With([](FieldValues &f) { f.usart_stop = 2; }), "01 06 00 08 00 02 89 C9"},
        {Command::Command9, Offset("-1.5"), "01 06 00 04 FF F1 48 7F"},
        {Command::Command3, Protocol(QStringLiteral("协议2")), "01 06 00 0C 00 01 88 09"},
        {Command::Command19, Valid(), "01 06 00 0A 00 01 68 08"},
        {Command::Command21, With([](FieldValues &f) { f.Slaveaddr = "247"; f.fhGPRSaddr = "247"; }),
         "F7 06 00 01 00 F7 8D 1A"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.frame);
        const Request r = ComposeRequest(row.command, row.fields, QLocale::c());
        // The fatal form of the check: after an error the text is empty and there is no frame
        // worth comparing.
        ASSERT_EQ(r.error, RequestError::None);
        const std::optional<ByteFrame> frame = BuildRequestFrame(r.text.toStdString());
        // Must stop the test on failure, because the next lines dereference the optional.
        ASSERT_TRUE(frame.has_value());
        // Six bytes of text and two of CRC.
        EXPECT_EQ(frame->size(), 8u);
        EXPECT_EQ(GetHEXString(*frame), row.frame);
    }
}

// Compares whole strings, so the ranges, the units and the line break that ends only the
// NotSelected message are all pinned.
TEST(DeviceRequest, ErrorMessages) {
    EXPECT_EQ(ErrorMessage(RequestError::BadAddress), QStringLiteral("站地址必须是0到247之间的整数 (0为广播地址)"));
    EXPECT_EQ(ErrorMessage(RequestError::BadWholeNumber), QStringLiteral("自动发送时间间隔必须是1到65535之间的整数 (单位0.1秒, 模块不接受0)"));
    EXPECT_EQ(ErrorMessage(RequestError::BadOffset), QStringLiteral("偏移值必须是-12.8到12.7之间的数 (步长0.1)"));
    EXPECT_EQ(ErrorMessage(RequestError::BadStationAddress), QStringLiteral("站地址必须是1到247之间的整数"));
    EXPECT_EQ(ErrorMessage(RequestError::NotSelected), QStringLiteral("请先选择\r\n"));
}

// One rule for each value: what the window sends for a text typed into its field and what
// vn47p-cli writes for NAME=TEXT are the same value, and one is refused where the other is,
// with the same range in their words.
TEST(DeviceRequest, TheWindowAndTheCommandLineTakeTheSameValues) {
    struct Row {
        const char *setting;
        const char *text;
        // The one verdict both paths must reach.
        bool taken;
    };
    // "address" is the module's new address here, so 0 is refused, whereas the station check
    // further down accepts 0. Each setting is tried at both ends of its range and one step beyond.
    const Row rows[] = {
        {"address", "1", true},    {"address", "247", true},     {"address", "0", false},
        {"address", "248", false}, {"address", "65536", false},  {"address", "-1", false},
        {"interval", "1", true},   {"interval", "65535", true},  {"interval", "300", true},
        {"interval", "0", false},  {"interval", "65536", false}, {"interval", "-1", false},
        {"offset", "12.7", true},  {"offset", "-12.8", true},    {"offset", "0", true},
        {"offset", "-1.5", true},  {"offset", "12.8", false},    {"offset", "-12.9", false},
    };
    // Pairs a command line setting with the write command and the field that carry the same value
    // in the window. The lookup by at() throws for a name that is not listed, so a setting added
    // to the rows needs an entry here as well.
    const std::map<std::string, std::pair<Command, QString FieldValues::*>> field{
        {"address", {Command::Command21, &FieldValues::fhGPRSaddr}},
        {"interval", {Command::Command27, &FieldValues::SNEDTIME}},
        {"offset", {Command::Command9, &FieldValues::tadjust}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.setting) + "=" + row.text);
        const auto &[command, member] = field.at(row.setting);
        // All other fields stay valid, so a refusal by the window can only come from the text of
        // the row.
        FieldValues f = Valid();
        f.*member = QString::fromLatin1(row.text);
        const Request window = ComposeRequest(command, f, QLocale::c());
        // Dereferences the lookup directly, so each setting named in the rows must exist under
        // that name.
        const ParsedValue cli = ParseNamedWrite(*FindNamedSetting(row.setting), row.text);
        EXPECT_EQ(window.error == RequestError::None, row.taken);
        EXPECT_EQ(cli.value.has_value(), row.taken);
        // The second condition guards the dereference below when the check above has already
        // failed, since EXPECT does not stop the test.
        if (row.taken && cli.value) {
            // Agreeing to accept is not enough; the values must match too. For "-1.5" the window's
            // text ends in FF F1, so the command line has to yield 0xFFF1.
            EXPECT_TRUE(window.text.endsWith(Word(*cli.value))) << window.text.toStdString();
        }
    }
    // The station a request goes to, as the window's 地址 and --address take it.
    for (int a : {0, 1, 247, 248, 255, 256}) {
        // Only receives the parsed number. The comparison is about whether both sides accept the
        // station: 0, 1 and 247 pass, 248, 255 and 256 do not.
        long n = 0;
        EXPECT_EQ(StationPrefix(QString::number(a), QLocale::c()).has_value(),
                  ParseWholeText(std::to_string(a), StationRule.lo, StationRule.hi, n))
            << a;
    }
    // The words of each refusal name the same range in both languages.
    const std::pair<RequestError, const ValueRule *> words[] = {
        {RequestError::BadAddress, &StationRule},
        {RequestError::BadStationAddress, &AddressRule},
        {RequestError::BadWholeNumber, &IntervalRule},
        {RequestError::BadOffset, &OffsetRule},
    };
    for (const auto &[error, rule] : words) {
        // The offset limits are spelled out as decimals, while the limits of the other rules are
        // whole numbers and are printed from the rule itself. Changing the offset range therefore
        // means changing these two literals too.
        const QString lo = rule == &OffsetRule ? "-12.8" : QString::number(rule->lo);
        const QString hi = rule == &OffsetRule ? "12.7" : QString::number(rule->hi);
        // The English words come from the rule and the Chinese ones from ErrorMessage, so the two
        // are separate texts that could drift apart; looking for the same limits in both ties them
        // together.
        const QString en = QString::fromUtf8(rule->english), zh = ErrorMessage(error);
        EXPECT_TRUE(en.contains(lo + " to " + hi)) << en.toStdString();
        EXPECT_TRUE(zh.contains(lo + "到" + hi)) << zh.toStdString();
    }
    // The reason for a refusal is the setting's name, " takes " and the words of its rule.
    EXPECT_EQ(ParseNamedWrite(*FindNamedSetting("interval"), "0").reason,
              std::string("interval takes ") + IntervalRule.english);
}

// ByteDigits reduces a number to its low eight bits and reports no overflow: 300 is 0x12C and
// gives "2C", and -300 ends in D4 in two's complement. Range checks have to come before it.
TEST(DeviceRequest, ByteDigitsTakeTheLowByte) {
    // The two 64-bit extremes show that no step negates or narrows the value in a way that goes
    // wrong: the lowest ends in 00, the highest in FF.
    const std::pair<std::int64_t, const char *> rows[] = {
        {0, "00"}, {10, "0A"}, {255, "FF"}, {256, "00"}, {300, "2C"}, {-1, "FF"}, {-300, "D4"},
        {INT64_MIN, "00"}, {INT64_MAX, "FF"},
    };
    for (const auto &[v, digits] : rows)
        EXPECT_EQ(ByteDigits(v), digits) << v;
}

// The positions in these lists are register values, both when sent and when a reply selects an
// entry. Inserting or reordering an entry would change the setting written to the module, so the
// full order is pinned.
TEST(DeviceLists, Entries) {
    EXPECT_EQ(BaudItems(), QStringList({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000",
                                        "56000", "57600", "115200"}));
    // The named positions have to move along with the list: 43000 stands at 8 and 9600 at 5,
    // counted from 0.
    EXPECT_EQ(BaudItems().at(UnsupportedBaudPos), "43000");
    EXPECT_EQ(BaudItems().at(FallbackBaudPos), "9600");
    EXPECT_EQ(SensorItems(), QStringList({"PT100", "PT1000"}));
    EXPECT_EQ(StopItems(), QStringList({"1.0", "1.5", "2.0"}));
    EXPECT_EQ(ParityItems(), QStringList({"NONE", "ODD", "EVEN"}));
    // The command that writes the protocol compares the selected text with these exact strings.
    EXPECT_EQ(ProtocolItems(), QStringList({QStringLiteral("协议1"), QStringLiteral("协议2")}));
}

// ---------------------------------------------------------------------------------------------

// What a reply changed, in a fixed order, so that a case states everything it expects and
// anything else it changed shows up as a difference.
QString Describe(const ReplyUpdate &u) {
    // Fields that were not set add nothing, so an untouched update gives an empty string. The
    // accepted flag is left out and checked separately. A field added to ReplyUpdate has to be
    // added here as well, or changes to it go unnoticed.
    QStringList parts;
    // Tests whether the optional is set, not whether its text is empty: a field set to an empty
    // text still appears, as "TC=", and so differs from one left alone.
    auto text = [&](const char *name, const std::optional<QString> &v) {
        if (v)
            parts << QString("%1=%2").arg(name, *v);
    };
    auto number = [&](const char *name, const std::optional<int> &v) {
        if (v)
            parts << QString("%1=%2").arg(name).arg(*v);
    };
    text("TC", u.TC);
    text("Module_T", u.Module_T);
    text("tadjust", u.tadjust);
    text("random_ID", u.random_ID);
    text("fhGPRSaddr", u.fhGPRSaddr);
    text("SNEDTIME", u.SNEDTIME);
    // Six hex digits padded with zeros, so black reads "000000" and cannot be confused with a lamp
    // that was not set.
    if (u.autosendenColor)
        parts << QString("lamp=%1").arg(*u.autosendenColor, 6, 16, QLatin1Char('0'));
    number("protocol", u.protocol);
    number("bt", u.bt);
    number("UP_speed1", u.UP_speed1);
    number("usart_stop", u.usart_stop);
    number("usart_PS", u.usart_PS);
    if (u.resetOk)
        parts << "resetOk";
    return parts.join(' ');
}

struct ReplyCase {
    const char *name;
    // A plain int, which lets a case pass a number that has no decoding of its own.
    int kind;
    ByteFrame frame;
    float before;      // ReplyValue before the frame
    bool accepted;
    // The output of Describe, as UTF-8; empty when the reply must change nothing in the window.
    const char *changes;
    float after;       // ReplyValue after it
    QLocale locale = QLocale::c();
};

// The guard value comes from the build settings, so its CRC cannot be typed into a table. The
// frame is built with the same function that builds requests, as the echo of a write repeats the
// request byte for byte.
ByteFrame ResetEcho(std::uint16_t value) {
    return *BuildRequestFrame(("01 06 01 09 " + Word(value)).toStdString());
}

// Decodes each frame with its own starting value and checks three things apart from each other:
// whether it was accepted, what it changed, and what was left in the running value.
void RunReplyCases(const std::vector<ReplyCase> &cases) {
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy per case, because DecodeReply takes the value by reference and may overwrite it.
        float value = c.before;
        const ReplyUpdate u = DecodeReply(c.kind, c.frame, value, c.locale);
        EXPECT_EQ(u.accepted, c.accepted);
        EXPECT_EQ(Describe(u), QString::fromUtf8(c.changes));
        // Exact comparison of floats is fine here: the values are whole numbers of at most 16
        // bits, which a float holds without rounding.
        EXPECT_EQ(value, c.after);
    }
}

// The data sits in bytes 3 and 4. Temperatures and the offset join them as signed tenths: 00 FD is
// 253 and shows 25.3, FF F1 is -15 and shows -1.5. F8 00, or -2048, is an error mark for both
// temperatures but an ordinary -204.8 for the offset. Hardware id, address and interval are
// unsigned, so FF FF is 65535.
TEST(DeviceReply, EveryKind) {
    // Only temperatures and the offset store their number; the rows starting from 9 must still
    // hold 9 afterwards. Baud looks at the low byte alone (01 05 selects 5), while the interval
    // needs both (01 2C is 300). A position past the end of its list is accepted but selects
    // nothing. The lamp colour is the register value times 255, so 2 gives 510, or 0001fe. The
    // altered reset echoes differ by one bit in either byte, so both bytes must be compared.
    RunReplyCases({
        {"temperature", RK_Temperature, Bytes("01 03 02 00 FD 79 C5"), 0, true, "TC=25.3", 253},
        {"temperature whole", RK_Temperature, Bytes("01 03 02 00 FA 38 07"), 0, true, "TC=25", 250},
        {"temperature fraction", RK_Temperature, Bytes("01 03 02 00 05 78 47"), 0, true, "TC=0.5", 5},
        {"temperature zero", RK_Temperature, Bytes("01 03 02 00 00 B8 44"), 7, true, "TC=0", 0},
        {"temperature negative", RK_Temperature, Bytes("01 03 02 FF F1 38 30"), 0, true, "TC=-1.5", -15},
        {"temperature not a float tail", RK_Temperature, Bytes("01 03 02 C0 F1 29 C0"), 0, true, "TC=-1614.3",
         -16143},
        {"temperature German", RK_Temperature, Bytes("01 03 02 00 FD 79 C5"), 0, true, "TC=25,3", 253, German},
        {"sensor error", RK_Temperature, Bytes("01 03 02 F8 00 FB 84"), 0, true, "TC=错误", -2048},
        {"broadcast reply", RK_Temperature, Bytes("00 03 02 00 FD 44 05"), 0, true, "TC=25.3", 253},
        {"module temperature", RK_ModuleTemp, Bytes("01 03 02 00 FA 38 07"), 0, true, "Module_T=25", 250},
        {"module sensor error", RK_ModuleTemp, Bytes("01 03 02 F8 00 FB 84"), 0, true, "Module_T=错误", -2048},
        {"offset", RK_Offset, Bytes("01 03 02 FF F1 38 30"), 0, true, "tadjust=-1.5", -15},
        {"offset has no error mark", RK_Offset, Bytes("01 03 02 F8 00 FB 84"), 0, true, "tadjust=-204.8", -2048},
        {"offset smallest", RK_Offset, Bytes("01 03 02 80 00 D9 84"), 0, true, "tadjust=-3276.8", -32768},
        {"offset largest", RK_Offset, Bytes("01 03 02 7F FF D8 34"), 0, true, "tadjust=3276.7", 32767},
        {"offset German", RK_Offset, Bytes("01 03 02 FF F1 38 30"), 0, true, "tadjust=-1,5", -15, German},
        {"hardware id", RK_HardwareId, Bytes("01 03 02 AB CD 06 E1"), 9, true, "random_ID=43981", 9},
        {"hardware id unsigned", RK_HardwareId, Bytes("01 03 02 FF FF B9 F4"), 9, true, "random_ID=65535", 9},
        {"station address", RK_Address, Bytes("01 03 02 00 05 78 47"), 9, true, "fhGPRSaddr=5", 9},
        {"station address unsigned", RK_Address, Bytes("01 03 02 80 00 D9 84"), 9, true, "fhGPRSaddr=32768", 9},
        {"interval is 16 bits", RK_Interval, Bytes("01 03 02 01 2C B8 09"), 9, true, "SNEDTIME=300", 9},
        {"interval largest", RK_Interval, Bytes("01 03 02 FF FF B9 F4"), 9, true, "SNEDTIME=65535", 9},
        {"lamp on is red", RK_AutoSend, Bytes("01 03 02 00 01 79 84"), 9, true, "lamp=0000ff", 9},
        {"lamp off is black", RK_AutoSend, Bytes("01 03 02 00 00 B8 44"), 9, true, "lamp=000000", 9},
        {"lamp other value", RK_AutoSend, Bytes("01 03 02 00 02 39 85"), 9, true, "lamp=0001fe", 9},
        {"protocol", RK_Protocol, Bytes("01 03 02 00 01 79 84"), 9, true, "protocol=1", 9},
        {"protocol unknown", RK_Protocol, Bytes("01 03 02 00 02 39 85"), 9, true, "", 9},
        {"baud 43000 kept raw", RK_Baud, Bytes("01 03 02 00 08 B9 82"), 9, true, "bt=8", 9},
        {"baud last", RK_Baud, Bytes("01 03 02 00 0B F9 83"), 9, true, "bt=11", 9},
        {"baud past the end", RK_Baud, Bytes("01 03 02 00 0C B8 41"), 9, true, "", 9},
        {"baud high byte ignored", RK_Baud, Bytes("01 03 02 01 05 79 D7"), 9, true, "bt=5", 9},
        {"sensor", RK_Sensor, Bytes("01 03 02 00 01 79 84"), 9, true, "UP_speed1=1", 9},
        {"sensor past the end", RK_Sensor, Bytes("01 03 02 00 02 39 85"), 9, true, "", 9},
        {"stop bits", RK_StopBits, Bytes("01 03 02 00 02 39 85"), 9, true, "usart_stop=2", 9},
        {"stop bits past the end", RK_StopBits, Bytes("01 03 02 00 03 F8 45"), 9, true, "", 9},
        {"parity", RK_Parity, Bytes("01 03 02 00 02 39 85"), 9, true, "usart_PS=2", 9},
        {"parity past the end", RK_Parity, Bytes("01 03 02 00 03 F8 45"), 9, true, "", 9},
        {"reset echo", RK_Reset, ResetEcho(build::ResetGuard), 9, true, "resetOk", 9},
        {"reset echo of another value", RK_Reset, ResetEcho(build::ResetGuard ^ 0x0100), 9, true, "", 9},
        {"reset echo low byte differs", RK_Reset, ResetEcho(build::ResetGuard ^ 0x0001), 9, true, "", 9},
        {"reset frame without byte 5", RK_Reset, Bytes("01 06 01 E2 60"), 9, true, "", 9},
        {"write echo only logged", RK_Echo, Bytes("01 06 00 0A 00 01 68 08"), 9, true, "", 9},
        {"unknown kind only logged", 4, Bytes("01 03 02 00 FD 79 C5"), 9, true, "", 9},
    });
}

// Separates two outcomes. A frame that is too short, fails its CRC or arrives during detection is
// not accepted at all. An exception reply or a very short frame with a good CRC is accepted, yet
// brings no new value.
TEST(DeviceReply, RefusedAndUndecodedFrames) {
    // The running value must come out unchanged in each row. A short frame under a temperature or
    // offset kind shows that old value again: 253 reappears as 25.3, and -2048 as the error text
    // or, for the offset, as -204.8. The other kinds have no stored value to show and change
    // nothing.
    RunReplyCases({
        {"nothing gathered", RK_Temperature, Bytes("00"), 7, false, "", 7},
        {"one byte", RK_Temperature, Bytes("01"), 7, false, "", 7},
        {"empty", RK_Temperature, ByteFrame{}, 7, false, "", 7},
        {"two bytes", RK_Temperature, Bytes("01 03"), 7, false, "", 7},
        {"wrong CRC high byte", RK_Temperature, Bytes("01 03 02 00 FD 79 C6"), 7, false, "", 7},
        {"wrong CRC low byte", RK_HardwareId, Bytes("01 03 02 AB CD 07 E1"), 7, false, "", 7},
        {"wrong data byte", RK_Baud, Bytes("01 03 02 00 09 B9 82"), 7, false, "", 7},
        {"detection owns the port", RK_Detect, Bytes("01 03 02 00 FD 79 C5"), 7, false, "", 7},
        // An exception reply is logged but its CRC bytes are never shown as a value.
        {"exception under temperature", RK_Temperature, Bytes("01 83 02 C0 F1"), 7, true, "", 7},
        {"exception under reset", RK_Reset, Bytes("01 86 02 C3 A1"), 7, true, "", 7},
        // A frame that passes its CRC but ends before byte 4 decodes nothing new.
        {"short: temperature keeps the old value", RK_Temperature, Bytes("01 03 40 21"), 253, true, "TC=25.3", 253},
        {"short: old error mark", RK_Temperature, Bytes("01 03 40 21"), -2048, true, "TC=错误", -2048},
        {"short: module temperature", RK_ModuleTemp, Bytes("01 7E 80"), -15, true, "Module_T=-1.5", -15},
        {"short: offset", RK_Offset, Bytes("01 03 40 21"), -2048, true, "tadjust=-204.8", -2048},
        {"short: hardware id", RK_HardwareId, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: station address", RK_Address, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: interval", RK_Interval, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: lamp", RK_AutoSend, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: protocol", RK_Protocol, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: baud", RK_Baud, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: sensor", RK_Sensor, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: stop bits", RK_StopBits, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: parity", RK_Parity, Bytes("01 03 40 21"), 7, true, "", 7},
        {"short: reset", RK_Reset, Bytes("01 03 40 21"), 7, true, "", 7},
    });
}

// Every exception code a module or a gateway in front of it sends has its name, the same in the
// window's hint and on the command line; any other is unknown.
TEST(DeviceReply, EveryExceptionCodeIsNamedAsTheWindowSaysIt) {
    // The replies are given without CRC bytes, since only the function and the code are looked at.
    // The hint shows the function with its top bit cleared, so 83 reads as 03 and 86 as 06, and
    // prints the code in hex even when it has no name.
    const struct {
        const char *reply;
        const char *hint;
        const char *english;  // nullptr: no name
    } rows[] = {
        {"01 83 01", "异常应答: 功能 03, 代码 01 (非法功能)", "illegal function"},
        {"01 83 02", "异常应答: 功能 03, 代码 02 (非法数据地址)", "illegal data address"},
        {"01 86 03", "异常应答: 功能 06, 代码 03 (非法数据值)", "illegal data value"},
        {"01 83 04", "异常应答: 功能 03, 代码 04 (从站设备故障)", "slave device failure"},
        {"01 83 05", "异常应答: 功能 03, 代码 05 (确认)", "acknowledge"},
        {"01 83 06", "异常应答: 功能 03, 代码 06 (从站设备忙)", "slave device busy"},
        {"01 83 07", "异常应答: 功能 03, 代码 07 (未知)", nullptr},
        {"01 83 08", "异常应答: 功能 03, 代码 08 (存储奇偶校验错误)", "memory parity error"},
        {"01 83 09", "异常应答: 功能 03, 代码 09 (未知)", nullptr},
        {"01 83 0A", "异常应答: 功能 03, 代码 0A (网关路径不可用)", "gateway path unavailable"},
        {"01 86 0B", "异常应答: 功能 06, 代码 0B (网关目标设备无响应)", "gateway target failed to respond"},
        {"01 83 0C", "异常应答: 功能 03, 代码 0C (未知)", nullptr},
        {"01 83 00", "异常应答: 功能 03, 代码 00 (未知)", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.reply);
        const ByteFrame reply = Bytes(r.reply);
        EXPECT_EQ(ExceptionHint(reply), QString::fromUtf8(r.hint));
        // The lookup gives a null pointer for a code without a name. Both sides of the comparison
        // turn null into an empty string, so an unknown code such as 07 is checked by the same
        // line.
        const ExceptionName *name = ExceptionNameOf(reply[2]);
        EXPECT_EQ(name ? std::string(name->english) : std::string(), r.english ? r.english : "");
    }
}

// One value runs through all the calls, so their order is part of the test: moving or removing one
// changes what the later ones should show.
TEST(DeviceReply, ReplyValueCarriesAcrossReplies) {
    float value = 0;
    const QLocale c = QLocale::c();
    // Leaves 253 behind. The exception, the bad CRC and the hardware id that follow must not
    // disturb it, which the short offset frame then proves by showing 25.3.
    EXPECT_EQ(DecodeReply(RK_Temperature, Bytes("01 03 02 00 FD 79 C5"), value, c).TC, "25.3");
    EXPECT_EQ(DecodeReply(RK_Temperature, Bytes("01 83 02 C0 F1"), value, c).TC, std::nullopt);
    EXPECT_EQ(DecodeReply(RK_Temperature, Bytes("01 03 02 00 FD 79 C6"), value, c).TC, std::nullopt);
    EXPECT_EQ(DecodeReply(RK_HardwareId, Bytes("01 03 02 AB CD 06 E1"), value, c).random_ID, "43981");
    // Neither the refused frames nor a reply of another kind touched the value shown next.
    EXPECT_EQ(DecodeReply(RK_Offset, Bytes("01 03 40 21"), value, c).tadjust, "25.3");
    // Stores -2048, the error mark. The next frame is too short to carry data, so the module
    // temperature shows the error text from this stored value although it was read under another
    // kind.
    EXPECT_EQ(DecodeReply(RK_Temperature, Bytes("01 03 02 F8 00 FB 84"), value, c).TC, QStringLiteral("错误"));
    EXPECT_EQ(DecodeReply(RK_ModuleTemp, Bytes("01 7E 80"), value, c).Module_T, QStringLiteral("错误"));
    // An unasked repeat is decoded again under the same kind.
    EXPECT_EQ(DecodeReply(RK_Temperature, Bytes("01 03 02 00 FD 79 C5"), value, c).TC, "25.3");
}

// The first byte is the high one and the pair is read as two's complement: FF F1 is 65521, less
// 65536 makes -15. The rows include both ends of the range, 80 00 and 7F FF.
TEST(DeviceReply, ByteToInteger) {
    const struct {
        int a, b;
        float v;
    } rows[] = {{0x00, 0xFD, 253}, {0xFF, 0xF1, -15}, {0xF8, 0x00, -2048}, {0x80, 0x00, -32768},
                {0x7F, 0xFF, 32767}, {0xFF, 0xFF, -1}, {0x00, 0x00, 0}};
    for (const auto &r : rows) {
        // A starting value that no row expects, so a call that failed to write its result could
        // not pass by chance, not even in the row for 0.
        float v = 12345;
        byte_to_Integer(v, r.a, r.b);
        EXPECT_EQ(v, r.v) << r.a << " " << r.b;
    }
}

// Every value a register can hold shows as its exact tenths: no float tail, no exponent,
// no trailing zero or separator.
TEST(DeviceReply, ShowTenthsOfEveryRegisterValue) {
    // Runs through all 65536 values. The expected text is built from integers only, so it cannot
    // share a rounding error with the float code it checks.
    for (int v = -32768; v <= 32767; ++v) {
        const int a = v < 0 ? -v : v;
        // The sign is added separately because the whole part loses it for small values: -5 has
        // the whole part 0 and must still show as -0.5.
        QString expected = QString(v < 0 ? "-" : "") + QString::number(a / 10);
        // Whole numbers get no decimal part, so 250 shows as 25 and not 25.0.
        if (a % 10)
            expected += "." + QString::number(a % 10);
        const QString shown = ShowTenths(static_cast<float>(v), QLocale::c());
        // Stops at the first mismatch; a general mistake would otherwise print thousands of
        // failures.
        if (shown != expected) {
            ADD_FAILURE() << v << " shows " << shown.toStdString() << ", expected " << expected.toStdString();
            break;
        }
    }
    EXPECT_EQ(ShowTenths(-15, German), "-1,5");
    EXPECT_EQ(ShowTenths(250, German), "25");
    // Minus zero compares equal to zero but keeps its sign bit, which must not appear as "-0".
    EXPECT_EQ(ShowTenths(-0.0f, QLocale::c()), "0");
}

// A value read from the module and shown must read back as the same offset when set again.
TEST(DeviceReply, ShownOffsetReadsBack) {
    // The locales differ in how they write numbers: German and French use a decimal comma, and
    // Swedish can use a minus sign other than the ASCII hyphen. What ShowTenths writes in a
    // locale, ComposeRequest has to understand in the same one.
    for (const QLocale &loc : {QLocale::c(), German, QLocale(QLocale::Swedish), QLocale(QLocale::French)}) {
        // Tenths within the range that can be written, both ends included. A reply can show
        // offsets beyond it, such as -204.8, but those would be refused when set.
        for (int v : {-128, -15, -1, 0, 5, 127}) {
            const QString shown = ShowTenths(static_cast<float>(v), loc);
            const Request r = ComposeRequest(Command::Command9, Offset(shown), loc);
            ASSERT_EQ(r.error, RequestError::None) << loc.name().toStdString() << " " << shown.toStdString();
            // The cast gives the 16-bit two's complement that the request carries: -15 becomes FF
            // F1.
            EXPECT_EQ(r.text, "01 06 00 04 " + Word(static_cast<std::uint16_t>(v)));
        }
    }
}

// Decides whether a frame belongs to the request just sent, so that a late or foreign frame is not
// taken for its reply.
TEST(DeviceReply, FitOfReplyToItsRequest) {
    // Asks for one register, so its answer must announce two data bytes. A reply with 04 in that
    // place belongs to some other request.
    const ByteFrame read = Bytes("01 03 00 01 00 01 D5 CA");
    // Its answer is an echo that has to match in station, function and register but not in value:
    // 00 09 in reply to 00 07 is still the echo, while register 00 0B in place of 00 01 makes it
    // unrelated.
    const ByteFrame write = Bytes("01 06 00 01 00 07 99 C8");
    const struct {
        const char *name;
        // A reference, so the rows share the two frames above. The broadcast row binds a
        // temporary, which lives as long as the array because it is bound during aggregate
        // initialisation with braces.
        const ByteFrame &request;
        const char *reply;
        ReplyFit fit;
    } cases[] = {
        {"read answered", read, "01 03 02 00 07 F9 86", ReplyFit::Answer},
        {"read by another station", read, "02 03 02 00 07 BD 86", ReplyFit::Unrelated},
        {"broadcast answered with the module's address", Bytes("00 03 00 01 00 01 D4 1B"), "01 03 02 00 07 F9 86",
         ReplyFit::Answer},
        {"read refused", read, "01 83 02 C0 F1", ReplyFit::Refusal},
        {"another function refused", read, "01 86 02 C3 A1", ReplyFit::Unrelated},
        {"read answered with two registers", read, "01 03 04 00 07 00 01 8A 32", ReplyFit::Unrelated},
        {"a write echo is no read answer", read, "01 06 00 01 00 07 99 C8", ReplyFit::Unrelated},
        {"write echoed", write, "01 06 00 01 00 07 99 C8", ReplyFit::Answer},
        {"echo of another value is still the echo", write, "01 06 00 01 00 09 18 0C", ReplyFit::Answer},
        {"echo of another register", write, "01 06 00 0B 00 07 B9 CA", ReplyFit::Unrelated},
        {"a temperature frame is no write echo", write, "01 03 02 00 FD 79 C5", ReplyFit::Unrelated},
        {"write refused", write, "01 86 02 C3 A1", ReplyFit::Refusal},
    };
    // A refusal is the requested function with its top bit set, so 83 refuses a read and 86 a
    // write; 86 after a read is unrelated. The station must match as well, except after a request
    // to 0, which a module answers with its own address.
    for (const auto &c : cases)
        EXPECT_EQ(FitOfReply(c.request, Bytes(c.reply)), c.fit) << c.name;
}

} // namespace
