// 全部读取 offscreen, over the in-memory serial library and virtual time: every setting on
// screen read in the module's two blocks and the hardware ID, each into its own field, one batch
// at a time.
#include "codec/Codec.h"
#include "serial/cComm.h"
#include "support/Frames.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"
#include "ui/frmMain.h"
#include "ui/frmMain_Lamp.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

using namespace vn47p;

namespace {

using test::WithCrc;

// What the module holds, by register.
const std::map<std::uint16_t, std::uint16_t> kRegisters = {
    {0x0000, 253},    // temperature 25.3
    {0x0001, 1},      // station address
    {0x0002, 0},      // no setting, read with its neighbours
    {0x0003, 5},      // 9600
    {0x0004, 0xFFF1}, // offset -1.5
    {0x0005, 300},    // module temperature
    {0x0007, 1},      // PT1000
    {0x0008, 2},      // stop bits 2.0
    {0x0009, 1},      // odd parity
    {0x000A, 1},      // automatic sending on
    {0x000B, 10},     // every second
    {0x000C, 1},      // protocol 2
    {0x0021, 4660},   // hardware ID
    {0x0022, 0x5A17}, // beside it
};

// The reads: the two runs of registers a block each, then the hardware ID, which goes on the
// line as a read of two registers (it and the next), whose reply no automatic frame can pass for.
ByteFrame Block(std::uint16_t first) { return WithCrc({0x01, 0x03, 0x00, static_cast<std::uint8_t>(first), 0x00, 0x06}); }
const std::vector<ByteFrame> &ReadAllRequests() {
    static const std::vector<ByteFrame> r{Block(0x0000), Block(0x0007), test::PairRead(0x01, 0x0021)};
    return r;
}
constexpr std::size_t kReads = 3;

ByteFrame ReadRequest(std::uint16_t first) { return test::PairRead(0x01, first); }

class ReadAll : public ::testing::Test, public test::FakeWindow {
public:
    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        Make();
        ASSERT_NO_FATAL_FAILURE(OpenAt("9600"));
        Edit("Slaveaddr")->setText("1");
    }
    void TearDown() override { w.reset(); }

    const std::vector<ByteFrame> &Written() { return serial.written(w->oComm->Port()); }
    // The module answers every read from kRegisters.
    void AnswerReads() {
        module.regs = kRegisters;
        ModuleAnswers();
    }
    void PressF5() {
        w->show();
        QApplication::setActiveWindow(w.get());
        QTest::keyClick(w.get(), Qt::Key_F5);
    }
};

// The module says it sends every second (0x000A, 0x000B), though this one never does. No read
// waits to see where its frames fall: no reply of a block, nor of a read of two, looks like one.
TEST_F(ReadAll, ReadsEverySettingOnScreenInBlocksIntoItsOwnField) {
    AnswerReads();
    Click("cmdReadAll");
    time.advance(2000);

    EXPECT_EQ(Written(), ReadAllRequests());
    EXPECT_EQ(Edit("TC")->text(), "25.3");
    EXPECT_EQ(Get<LampWidget>("autosenden")->fillColor(), QColor(255, 0, 0));
    EXPECT_EQ(Combo("UP_speed1")->currentText(), "PT1000");
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), "1");
    EXPECT_EQ(Edit("SNEDTIME")->text(), "10");
    EXPECT_EQ(Combo("usart_stop")->currentText(), "2.0");
    EXPECT_EQ(Combo("bt")->currentText(), "9600");
    EXPECT_EQ(Combo("protocol")->currentText(), QStringLiteral("协议2"));
    EXPECT_EQ(Combo("usart_PS")->currentText(), "ODD");
    EXPECT_EQ(Edit("tadjust")->text(), "-1.5");
    EXPECT_EQ(Edit("random_ID")->text(), "4660");
    EXPECT_EQ(Edit("Module_T")->text(), "1") << "its frame is never shown, so it is not read";
    EXPECT_EQ(Monitor().count(QStringLiteral("发送: ")), 3) << "each exchange shown as it went";
    EXPECT_EQ(Monitor().count(QStringLiteral("接收: ")), 3);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
}

TEST_F(ReadAll, F5DoesTheSameAnywhereInTheWindow) {
    AnswerReads();
    PressF5();
    time.advance(2000);
    EXPECT_EQ(Written().size(), kReads);
    EXPECT_EQ(Edit("random_ID")->text(), "4660");
}

TEST_F(ReadAll, WhileItRunsPressingAgainDoesNothing) {
    Click("cmdReadAll");
    ASSERT_EQ(Written().size(), 1u);
    EXPECT_EQ(w->RequestsOutstanding(), 3);
    EXPECT_FALSE(Button("cmdReadAll")->isEnabled());
    PressF5();
    w->cmdReadAll_Click();
    EXPECT_EQ(w->RequestsOutstanding(), 3);

    // The module starts answering: the rest goes one at a time, and the batch ends with its
    // last read.
    AnswerReads();
    ArriveAnswer();
    for (int i = 0; i < 40 && w->RequestsOutstanding() > 0; ++i) {
        EXPECT_FALSE(Button("cmdReadAll")->isEnabled()) << i;
        time.advance(cComm::PollIntervalMs);
    }
    EXPECT_EQ(w->RequestsOutstanding(), 0);
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
    EXPECT_EQ(Written().size(), kReads);

    PressF5();
    time.advance(2000);
    EXPECT_EQ(Written().size(), 2 * kReads);
}

TEST_F(ReadAll, ARequestClickedBeforeItIsAnsweredFirstAndOneAfterItDoesNotHoldItUp) {
    AnswerReads();
    Click("Command11");  // the module temperature, clicked by hand
    Click("cmdReadAll");
    Click("Command11");
    EXPECT_EQ(w->RequestsOutstanding(), 5);
    // The batch is done once its last read is, though one request still waits behind it. Each
    // exchange takes a few tens of milliseconds: looked at each millisecond.
    for (int i = 0; i < 5000 && w->RequestsOutstanding() > 1; ++i) {
        ASSERT_FALSE(Button("cmdReadAll")->isEnabled()) << i;
        time.advance(1);
    }
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
    EXPECT_EQ(w->RequestsOutstanding(), 1);
    time.advance(1000);
    EXPECT_EQ(Written().front(), ReadRequest(0x0004));
    EXPECT_EQ(Written().back(), ReadRequest(0x0004));
    EXPECT_EQ(Edit("Module_T")->text(), "30");
}

TEST_F(ReadAll, ABatchNobodyAnswersStillEndsOnceEveryWaitRanOut) {
    Click("cmdReadAll");
    time.advance(3 * (1041 + 100));  // each wait, and the quiet line after it
    EXPECT_EQ(Written().size(), kReads);
    EXPECT_EQ(Monitor().count(QStringLiteral("提示: 无应答")), 3);
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
}

TEST_F(ReadAll, ClosingThePortEndsIt) {
    Click("cmdReadAll");
    Click("cmdClosePort");
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
    EXPECT_EQ(w->RequestsOutstanding(), 0);
    time.advance(5000);
    EXPECT_EQ(Written().size(), 1u);
}

TEST_F(ReadAll, AWriteTheSerialLayerRefusesEndsItsRequest) {
    serial.failWith["sio_write"] = -1;
    Click("cmdReadAll");
    EXPECT_EQ(Monitor().count(QStringLiteral("提示: 发送失败")), 3);
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
    EXPECT_EQ(w->RequestsOutstanding(), 0);
}

// The device goes away midway: what 全部读取 still had queued ends with the one line that says
// the port is gone, not with a failed send or a missing reply for each request left.
TEST_F(ReadAll, APortLostMidwayEndsItInOneLine) {
    Click("cmdReadAll");
    time.advance(100);
    ASSERT_EQ(Written().size(), 1u);  // the first awaiting its reply
    serial.failWith["sio_read"] = SIO_BADPORT;
    serial.failWith["sio_write"] = -1;
    time.advance(20000);

    EXPECT_EQ(Monitor().count(QStringLiteral("提示: 串口已断开")), 1);
    EXPECT_TRUE(Monitor().contains(QStringLiteral("提示: 串口已断开, 其余 3 个请求已取消\n"))) << Monitor().toStdString();
    EXPECT_EQ(Monitor().count(QStringLiteral("提示: 发送失败")), 0);
    EXPECT_EQ(Monitor().count(QStringLiteral("提示: 无应答")), 0);
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
    EXPECT_EQ(w->RequestsOutstanding(), 0);
    EXPECT_EQ(Written().size(), 1u);
}

// A module that takes no block reads: each block's refusal is shown, and its registers are then
// asked one at a time, each into its own field; no value is placed by position.
TEST_F(ReadAll, BlocksTheModuleRefusesAreReadOneRegisterAtATime) {
    module.refusesBlocks = true;
    AnswerReads();
    Click("cmdReadAll");
    time.advance(5000);
    const std::vector<ByteFrame> &out = Written();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], Block(0x0000));
    EXPECT_EQ(out[1], Block(0x0007));
    EXPECT_EQ(Edit("TC")->text(), "25.3");
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), "1");
    EXPECT_EQ(Combo("bt")->currentText(), "9600");
    EXPECT_EQ(Edit("tadjust")->text(), "-1.5");
    EXPECT_EQ(Combo("UP_speed1")->currentText(), "PT1000");
    EXPECT_EQ(Combo("usart_stop")->currentText(), "2.0");
    EXPECT_EQ(Combo("usart_PS")->currentText(), "ODD");
    EXPECT_EQ(Edit("SNEDTIME")->text(), "10");
    EXPECT_EQ(Combo("protocol")->currentText(), QStringLiteral("协议2"));
    EXPECT_EQ(Edit("random_ID")->text(), "4660");
    // Each block's refusal, and those of the reads of two that its first three registers went
    // as: the engine asks every register alone from then on.
    EXPECT_EQ(Monitor().count(QStringLiteral("异常应答: 功能 03, 代码 02")), 5) << Monitor().toStdString();
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
    EXPECT_EQ(w->RequestsOutstanding(), 0);
}

struct RefusalRow {
    const char *label;
    bool open;
    const char *station;
    const char *message;
};

const RefusalRow kRefusals[] = {
    {"ClosedPort", false, "1", "串口未打开!"},
    {"StationAddressNoNumber", true, "abc", "站地址必须是0到247之间的整数 (0为广播地址)"},
    {"StationAddressTooBig", true, "256", "站地址必须是0到247之间的整数 (0为广播地址)"},
};

class ReadAllRefused : public ReadAll, public ::testing::WithParamInterface<int> {};

TEST_P(ReadAllRefused, IsSaidOnceAndNothingIsSent) {
    const RefusalRow &r = kRefusals[GetParam()];
    if (!r.open)
        Click("cmdClosePort");
    Edit("Slaveaddr")->setText(r.station);
    Click("cmdReadAll");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8(r.message));
    EXPECT_TRUE(Written().empty());
    EXPECT_TRUE(Button("cmdReadAll")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Table, ReadAllRefused, ::testing::Range(0, int(std::size(kRefusals))),
                         [](const auto &info) { return std::string(kRefusals[info.param].label); });

} // namespace
