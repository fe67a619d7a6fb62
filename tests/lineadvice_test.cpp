// What the window tells a newcomer about the line, from values alone: the text of a request
// that got no reply and when advice follows, the module's line after the echo of a write of its
// line settings (or of the reset) and what to offer then, and the PC rate to start with.
#include "device/LineAdvice.h"

#include "BuildSettings.h"
#include "device/Device.h"
#include "support/Frames.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

using namespace vn47p;
using namespace vn47p::device;

namespace {

using test::WithCrc;

// A write of value to reg at station, as the window sends it, and the module's echo of it
// (the module answers with its own address, which differs from a broadcast's 0).
ByteFrame Write(std::uint8_t station, std::uint16_t reg, std::uint16_t value) {
    // Register and value each go high byte first: value 248 becomes 0x00, 0xF8. Function 0x06
    // writes one register and its normal reply repeats the request, so this one helper builds both
    // sides of a row in kEchoes.
    return WithCrc({station, 0x06, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg & 0xFF),
                    static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)});
}

// The rows walk parity 0, 1 and 2, spelled None, Odd and Even. Stop bits are plain counts here, 1
// or 2, while LineSettings further down holds them in tenths (10, 15, 20), so the two must not be
// mixed.
TEST(NoReplyText, NamesThePortTheLineAndTheStationTried) {
    const struct {
        int port, rate, parity, stop, station;
        const char *text;
    } rows[] = {
        {1, 9600, 0, 1, 1, "无应答 (COM1 9600 None 1, 站地址 1)"},
        {12, 19200, 2, 2, 3, "无应答 (COM12 19200 Even 2, 站地址 3)"},
        {3, 300, 1, 1, 0, "无应答 (COM3 300 Odd 1, 站地址 0)"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(NoReplyText(r.port, r.rate, r.parity, r.stop, r.station), QString::fromUtf8(r.text));
}

// NoReply returns true at the third miss of a run and false for the later ones until Heard ends
// the run, so a caller can show the advice whenever it gets true.
TEST(NoReplyRun, AdvisesOnceAfterThreeInARowAndStartsOverAfterAReply) {
    NoReplyRun run;
    EXPECT_FALSE(run.NoReply());
    EXPECT_FALSE(run.NoReply());
    EXPECT_TRUE(run.NoReply());
    EXPECT_FALSE(run.NoReply()) << "one line of advice per run";
    EXPECT_FALSE(run.NoReply());
    run.Heard();
    EXPECT_EQ(run.Count(), 0);
    // One miss, then Heard. If Heard left the count alone, the second miss after it would already
    // be the third of the run and return true too early.
    EXPECT_FALSE(run.NoReply());
    run.Heard();
    EXPECT_FALSE(run.NoReply()) << "a reply between breaks the run";
    EXPECT_FALSE(run.NoReply());
    EXPECT_TRUE(run.NoReply());
}

// Only key words are looked for, so the sentences around them may change freely; a missing word is
// printed with the failure.
TEST(NoReplyAdvice, NamesTheWiringTheLineTheStationAndTheScan) {
    const QString advice = NoReplyAdvice();
    for (const char *part : {"接线", "A/B", "RS-485", "波特率", "校验", "站地址", "vn47p-cli scan"})
        EXPECT_TRUE(advice.contains(QString::fromUtf8(part))) << part;
}

struct EchoRow {
    const char *name;
    ByteFrame request, reply;
    // The station field stays 0 in these rows, since the address in use is passed separately as
    // station.
    LineSettings pc;  // rate, parity and stop bits of the open port
    int station;      // what the window addressed
    // Empty means that no follow-up at all is expected, and kind and text then go unchecked.
    // Kind::Unchanged with a module is another case: the write was understood, but the PC has
    // nothing to change.
    std::optional<LineSettings> module;
    LineFollowUp::Kind kind;
    const char *text;  // the box's text; "" when none is shown
};

const LineSettings k9600{9600, 0, 10, 0};

// The expected module line is the PC's line with the written setting replaced: in BaudWritten,
// code 6 turns 9600 EVEN into 19200 EVEN and station 3 is kept. After a broadcast the station
// comes from the reply, as where 7 answers a write to 0. A reset gives FactoryLine, whatever the
// PC used and whichever address replied. Kind follows from that line: Unchanged if the PC already
// fits it, Ask if the PC can reopen with it, Tell if it cannot set the rate or the stop bits.
const EchoRow kEchoes[] = {
    {"BaudWritten", Write(3, RegBaud, 6), Write(3, RegBaud, 6), {9600, 2, 10, 0}, 3,
     LineSettings{19200, 2, 10, 3}, LineFollowUp::Kind::Ask,
     "模块现在使用 19200, EVEN, 1 停止位, 站地址 3. 是否按此重新打开串口?"},
    {"ParityWritten", Write(1, RegParity, 1), Write(1, RegParity, 1), k9600, 1, LineSettings{9600, 1, 10, 1},
     LineFollowUp::Kind::Ask, "模块现在使用 9600, ODD, 1 停止位, 站地址 1. 是否按此重新打开串口?"},
    {"StopBitsWritten", Write(1, RegStopBits, 2), Write(1, RegStopBits, 2), k9600, 1, LineSettings{9600, 0, 20, 1},
     LineFollowUp::Kind::Ask, "模块现在使用 9600, NONE, 2 停止位, 站地址 1. 是否按此重新打开串口?"},
    {"AddressWritten", Write(1, RegAddress, 3), Write(1, RegAddress, 3), k9600, 1, LineSettings{9600, 0, 10, 3},
     LineFollowUp::Kind::Ask, "模块现在使用 9600, NONE, 1 停止位, 站地址 3. 是否按此重新打开串口?"},
    // A broadcast reaches the module at any address: nothing for the PC to change.
    {"AddressWrittenByBroadcast", Write(0, RegAddress, 3), Write(1, RegAddress, 3), k9600, 0,
     LineSettings{9600, 0, 10, 3}, LineFollowUp::Kind::Unchanged, ""},
    {"BroadcastBaudWriteTakesTheModulesAddress", Write(0, RegBaud, 10), Write(7, RegBaud, 10), k9600, 0,
     LineSettings{57600, 0, 10, 7}, LineFollowUp::Kind::Ask,
     "模块现在使用 57600, NONE, 1 停止位, 站地址 7. 是否按此重新打开串口?"},
    {"SameRateAgain", Write(1, RegBaud, 5), Write(1, RegBaud, 5), k9600, 1, LineSettings{9600, 0, 10, 1},
     LineFollowUp::Kind::Unchanged, ""},
    {"RateThePcCannotSet", Write(1, RegBaud, 9), Write(1, RegBaud, 9), k9600, 1, LineSettings{56000, 0, 10, 1},
     LineFollowUp::Kind::Tell, "模块现在使用 56000, NONE, 1 停止位, 站地址 1. PC 端不能设置 56000 波特率, 无法按此重新打开串口."},
    {"StopBitsThePcCannotSet", Write(1, RegStopBits, 1), Write(1, RegStopBits, 1), k9600, 1,
     LineSettings{9600, 0, 15, 1}, LineFollowUp::Kind::Tell,
     "模块现在使用 9600, NONE, 1.5 停止位, 站地址 1. PC 端不能设置 1.5 停止位, 无法按此重新打开串口."},
    {"Reset", Write(0, RegReset, build::ResetGuard), Write(5, RegReset, build::ResetGuard), {19200, 2, 20, 0}, 0,
     FactoryLine, LineFollowUp::Kind::Ask, "模块现在使用 9600, NONE, 1 停止位, 站地址 1. 是否按此重新打开串口?"},
    {"ResetAtTheFactoryLineAlready", Write(1, RegReset, build::ResetGuard), Write(1, RegReset, build::ResetGuard),
     k9600, 1, FactoryLine, LineFollowUp::Kind::Unchanged, ""},
    // Nothing for anything else.
    {"OtherRegister", Write(1, RegOffset, 5), Write(1, RegOffset, 5), k9600, 1, std::nullopt,
     LineFollowUp::Kind::Unchanged, ""},
    {"Exception", Write(1, RegBaud, 6), WithCrc({0x01, 0x86, 0x03}), k9600, 1, std::nullopt,
     LineFollowUp::Kind::Unchanged, ""},
    {"ReadOfTheRate", WithCrc({0x01, 0x03, 0x00, 0x03, 0x00, 0x01}), WithCrc({0x01, 0x03, 0x02, 0x00, 0x06}), k9600,
     1, std::nullopt, LineFollowUp::Kind::Unchanged, ""},
    {"EchoOfAnotherRegister", Write(1, RegBaud, 6), Write(1, RegParity, 2), k9600, 1, std::nullopt,
     LineFollowUp::Kind::Unchanged, ""},
    {"RateCodeBeyondTheList", Write(1, RegBaud, 12), Write(1, RegBaud, 12), k9600, 1, std::nullopt,
     LineFollowUp::Kind::Unchanged, ""},
    {"AddressNoModuleHas", Write(1, RegAddress, 248), Write(1, RegAddress, 248), k9600, 1, std::nullopt,
     LineFollowUp::Kind::Unchanged, ""},
    {"ResetWithAnotherValue", Write(1, RegReset, build::RestartGuard), Write(1, RegReset, build::RestartGuard), k9600,
     1, std::nullopt, LineFollowUp::Kind::Unchanged, ""},
};

class Echoes : public ::testing::TestWithParam<EchoRow> {};

TEST_P(Echoes, TellWhereTheModuleIsNowAndWhatThePcCanDo) {
    const EchoRow &r = GetParam();
    const std::optional<LineFollowUp> f = FollowUpOfEcho(r.request, r.reply, r.pc, r.station);
    // Must be fatal: past it, f and r.module are both set or both empty, so the dereferences below
    // cannot hit an empty optional.
    ASSERT_EQ(f.has_value(), r.module.has_value());
    if (!f)
        return;
    EXPECT_EQ(f->module, *r.module);
    EXPECT_EQ(f->kind, r.kind);
    // The hint is expected for each kind, even for Unchanged, whose box text is empty.
    EXPECT_EQ(f->hint, QStringLiteral("模块现在使用 ") + LineSettingsText(*r.module));
    EXPECT_EQ(f->text, QString::fromUtf8(r.text));
}

// gtest makes the row's name part of the test's name, so names must be unique and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, Echoes, ::testing::ValuesIn(kEchoes),
                         [](const auto &info) { return std::string(info.param.name); });

// Being in the window's list is not enough: 56000 is there, and the module has code 9 for it, yet
// PcCanUse must refuse it. That refusal is what leads to Kind::Tell in the table above.
TEST(PcCanUse, EveryRateOfThePcListButTheTwoWithoutACode) {
    for (const QString &rate : BaudItems()) {
        const bool expected = rate != "43000" && rate != "56000";
        EXPECT_EQ(PcCanUse({rate.toInt(), 0, 10, 1}), expected) << rate.toStdString();
    }
    EXPECT_FALSE(PcCanUse({921600, 0, 10, 1})) << "the serial layer has it, the window's list does not";
    // Stop bits are judged as well as the rate: 15 tenths is refused at a usable 9600, while 20
    // tenths passes.
    EXPECT_FALSE(PcCanUse({9600, 0, 15, 1}));
    EXPECT_TRUE(PcCanUse({9600, 2, 20, 1}));
}

// What is stored is a position in the list, not a rate, and 12 is the number of positions, so 0 to
// 11 are valid. Nothing stored gives 5, but text that is no valid position gives 0: "12" is one
// past the end, and "x" and "1.5" are no integers. Spaces around a number do no harm.
TEST(PcRateAtLoad, NothingRememberedIs9600AndWhatIsRememberedIsReadAsEver) {
    const struct {
        const char *stored;
        int position;
    } rows[] = {{"", 5}, {"0", 0}, {"7", 7}, {" 9 ", 9}, {"11", 11}, {"12", 0}, {"-1", 0}, {"x", 0}, {"1.5", 0}};
    for (const auto &r : rows)
        EXPECT_EQ(PcRatePositionAtLoad(QString::fromLatin1(r.stored), 12), r.position) << '"' << r.stored << '"';
    // Ties the default position to the list itself, so that inserting or reordering rates cannot
    // silently change the starting rate. It also covers a null string, where the row above has an
    // empty one.
    EXPECT_EQ(BaudItems().at(PcRatePositionAtLoad(QString(), 12)), "9600");
}

} // namespace
