// What the window makes of the line: frames found as they come, one request out at a time, each
// reply under its own request, and a hint line for every failure. Offscreen, over the in-memory
// serial library and virtual time.
#include "BuildSettings.h"
#include "codec/Codec.h"
#include "device/Device.h"
#include "serial/cComm.h"
#include "support/Frames.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"
#include "ui/frmMain.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace vn47p;

namespace {

using test::Hex;
using test::WithCrc;
// The module's automatic temperature frame, in the shape of the reply to a read of one register.
ByteFrame AutoFrame(std::uint16_t tenths) { return test::ReadReply(tenths); }

QString ShowTenthsOf(int v) { return device::ShowTenths(static_cast<float>(v), QLocale::c()); }

// Reads of one register as they go on the line: with the register after them.
const ByteFrame kAddressRead = Hex("01 03 00 01 00 02 95 CB");
const ByteFrame kIdRead = Hex("01 03 00 21 00 02 94 01");

class Line : public ::testing::Test, public test::FakeWindow {
public:
    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        Make();
        OpenAt("9600");
        Edit("Slaveaddr")->setText("1");
        Click("Command23");  // the line that says the port opened is not what these tests count
    }
    void TearDown() override { w.reset(); }

    const std::vector<ByteFrame> &Written() { return serial.written(1); }
    QString Text(const char *edit) { return Edit(edit)->text(); }
};

TEST_F(Line, FramesATenthOfASecondApartAreEachDecodedAsTheyCome) {
    Click("Command8");
    ArriveAnswer();
    ASSERT_EQ(Text("TC"), "25.3");
    // The module's automatic sending at interval 1 leaves no gap of more than 100 ms.
    for (int i = 1; i <= 20; ++i) {
        serial.arrive(1, AutoFrame(static_cast<std::uint16_t>(250 + i)));
        time.advance(100);
        ASSERT_EQ(Text("TC"), ShowTenthsOf(250 + i)) << "frame " << i;
    }
    EXPECT_EQ(Count(QStringLiteral("接收: ")), 21);
    EXPECT_EQ(Count(QStringLiteral("提示: ")), 0);
}

TEST_F(Line, TwoClicksGoOutInTurnAndEachReplyFillsItsOwnField) {
    Click("Command8");
    time.advance(200);
    Click("Command20");
    EXPECT_EQ(Text("fhGPRSaddr"), " ") << "the second command clears its field at once";
    ASSERT_EQ(Written().size(), 1u) << "but waits for the first reply before it goes out";

    ArriveAnswer();
    EXPECT_EQ(Text("TC"), "25.3");
    ASSERT_EQ(Written().size(), 2u);
    EXPECT_EQ(Written()[1], kAddressRead);
    // Two replies gathered in one burst used to fail the CRC together: now each is its own frame.
    module.regs[0x0001] = 7;
    ArriveAnswer();
    EXPECT_EQ(Text("fhGPRSaddr"), "7");
    EXPECT_EQ(Text("TC"), "25.3");
}

TEST_F(Line, AFrameThatAnswersNoRequestIsOnlyLogged) {
    module.regs[0x0001] = 7;
    Click("Command20");
    ArriveAnswer();
    ASSERT_EQ(Text("fhGPRSaddr"), "7");
    // The module's automatic temperature frame after an address read is no address.
    Arrive(AutoFrame(253));
    EXPECT_EQ(Text("fhGPRSaddr"), "7");
    EXPECT_EQ(Text("TC"), "");
    EXPECT_EQ(Count(QStringLiteral("接收: ")), 2);

    // Nor is it the echo of a write that is still awaited.
    Edit("fhGPRSaddr")->setText("9");
    Click("Command21");
    Arrive(AutoFrame(253));
    Click("Command20");
    ASSERT_EQ(Written().size(), 2u) << "the write still awaits its echo";
    Arrive(WithCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x09}));
    EXPECT_EQ(Written().size(), 3u);
}

struct FailureRow {
    const char *name;
    ByteFrame reply;       // empty: the module says nothing
    int waitMs;            // from the request until its failure is told
    const char *hint;
};

const FailureRow kFailures[] = {
    // The wait runs from the moment the request has left the wire (9 ms at 9600), and the
    // next request waits for the line to be quiet for 100 ms after it.
    {"NoAnswer", {}, 1041 + 100, "提示: 无应答 (COM1 9600 None 1, 站地址 1)"},
    {"BadCrc", Hex("01 03 04 00 07 00 00 4B F3"), 500, "提示: 校验错误: 01 03 04 00 07 00 00 4B F3"},
    // The module's failure; a refused address (02) would have the register asked alone.
    {"Exception", Hex("01 83 04 40 F3"), 50, "提示: 异常应答: 功能 03, 代码 04 (从站设备故障)"},
};

class Failures : public Line, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(Failures, AreSaidOnALineOfTheirOwnAndLetTheNextRequestGo) {
    const FailureRow &r = GetParam();
    Click("Command20");
    Click("Command36");
    if (!r.reply.empty())
        serial.arrive(1, r.reply);
    time.advance(r.waitMs);

    EXPECT_TRUE(Monitor().contains(QString::fromUtf8(r.hint) + "\n")) << Monitor().toStdString();
    EXPECT_EQ(Text("fhGPRSaddr"), " ") << "no value from a failed exchange";
    ASSERT_EQ(Written().size(), 2u) << "the queued request goes out once the first has failed";
    EXPECT_EQ(Written()[1], kIdRead);
    EXPECT_EQ(Count(QStringLiteral("提示: ")), 1) << "one failure, one line";
}

INSTANTIATE_TEST_SUITE_P(Line, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Line, TheWaitForAReplyGrowsWithThirtyCharactersAtSlowRates) {
    const struct {
        const char *rate;
        int waitMs;
    } rows[] = {{"9600", 1032 + 9}, {"1200", 1250 + 67}, {"300", 2000 + 267}};  // the request's own line time first
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rate);
        Click("cmdClosePort");
        OpenAt(row.rate);
        const int before = Count(QStringLiteral("提示: 无应答"));
        Click("Command8");
        time.advance(row.waitMs - 1);
        EXPECT_EQ(Count(QStringLiteral("提示: 无应答")), before);
        time.advance(1);
        EXPECT_EQ(Count(QStringLiteral("提示: 无应答")), before + 1);
    }
}

TEST_F(Line, AReplyInTwoPiecesIsOneFrame) {
    Click("Command8");
    const ByteFrame reply = *module.Answer(Written().back());
    serial.arrive(1, ByteFrame(reply.begin(), reply.begin() + 3));
    time.advance(30);
    serial.arrive(1, ByteFrame(reply.begin() + 3, reply.end()));
    time.advance(100);
    EXPECT_EQ(Text("TC"), "25.3");
    EXPECT_EQ(Count(QStringLiteral("提示: ")), 0);
}

TEST_F(Line, AWriteTheSerialLayerRefusesIsNoSend) {
    serial.failWith["sio_write"] = SIO_FAIL;
    Click("Command8");
    EXPECT_TRUE(Monitor().endsWith(QStringLiteral("提示: 发送失败\n")));
    EXPECT_EQ(Count(QStringLiteral("发送: ")), 0);
    time.advance(2000);
    EXPECT_EQ(Count(QStringLiteral("提示: ")), 1) << "nothing was sent, so nothing is awaited";
}

TEST_F(Line, NoRequestIsOutWhileAMessageBoxHoldsTheWindow) {
    Click("Command13");
    Click("Command8");
    std::size_t writtenWhileShown = 0;
    boxes.whileShown = [&] { writtenWhileShown = Written().size(); };
    Arrive(WithCrc({0x01, 0x06, 0x01, 0x09, std::uint8_t(build::ResetGuard >> 8), std::uint8_t(build::ResetGuard & 0xFF)}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(writtenWhileShown, 1u) << "the queued read waits until the box is closed";
    ASSERT_EQ(Written().size(), 2u);
    EXPECT_EQ(Written()[1], Hex("01 03 00 00 00 02 C4 0B"));
}

TEST_F(Line, ClosingThePortDropsWhatWasQueued) {
    Click("Command8");
    Click("Command20");
    Click("cmdClosePort");
    OpenAt("9600");
    time.advance(3000);
    EXPECT_EQ(Written().size(), 1u);
}

TEST_F(Line, CountsWhatTheLineDidSinceThePortOpened) {
    FourRequestsFourEndings();

    const device::LineStats &s = w->Stats();
    EXPECT_EQ(s.sent, 4);
    EXPECT_EQ(s.replies, 2);
    EXPECT_EQ(s.noReply, 1);
    EXPECT_EQ(s.crcErrors, 1);
    EXPECT_EQ(s.exceptions, 1);
    EXPECT_EQ(s.rttCount, 2);
    EXPECT_EQ(s.rttMaxMs, 50u);
    EXPECT_EQ(s.rttSumMs, 50u + 19u);  // the refusal: its request's 8 characters, 5 ms, its own 5

    Click("cmdClosePort");
    OpenAt("9600");
    EXPECT_EQ(w->Stats().sent, 0) << "counted afresh from each open";
}

} // namespace
