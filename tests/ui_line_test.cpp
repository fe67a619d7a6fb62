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
    // The module's automatic temperature frame after an address read is no address, but the
    // temperature it is, whatever was asked last.
    Arrive(AutoFrame(253));
    EXPECT_EQ(Text("fhGPRSaddr"), "7");
    EXPECT_EQ(Text("TC"), "25.3");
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

// ---- beside the module's own sending ----

// The module sends its temperature every 100 ms, whatever moment a read goes or its reply comes:
// a frame of the shape of the reply to a read of one register. Its temperatures (85.0 and up)
// and its module temperature beside the offset (30.0) are none that the offset field could show.
struct SendingRow {
    const char *name;
    int turnaroundMs;
};
void PrintTo(const SendingRow &r, std::ostream *os) { *os << r.name; }

const SendingRow kSending[] = {{"Turnaround5", 5}, {"Turnaround40", 40}, {"Turnaround95", 95}};

const ByteFrame kOffsetPair = Hex("01 03 00 04 00 02 85 CA");
const ByteFrame kOffsetAlone = Hex("01 03 00 04 00 01 C5 CB");

class Sending : public Line, public ::testing::WithParamInterface<SendingRow> {
public:
    void SetUp() override {
        Line::SetUp();
        turnaroundMs = GetParam().turnaroundMs;
        ModuleAnswers();
        m_auto = time.createTimer();
        m_auto->setInterval(100);
        QObject::connect(m_auto.get(), &ITimer::tick,
                         [this] { SendOnItsOwn(AutoFrame(static_cast<std::uint16_t>(850 + m_sent++ % 100))); });
        m_auto->start();
        m_start = time.now();
        QObject::connect(Edit("tadjust"), &QLineEdit::textChanged, [this](const QString &t) { shown << t; });
    }
    void TearDown() override {
        m_auto.reset();
        Line::TearDown();
    }

    // Reads the offset phaseMs after the module began one of its frames and waits for the
    // exchange's end.
    void ReadOffsetAt(int phaseMs) {
        const auto at = static_cast<int>((time.now() - m_start) % 100);
        time.advance(static_cast<std::uint64_t>((phaseMs - at + 100) % 100));
        Click("Command10");
        for (int i = 0; i < 5000 && w->LinkBusy(); ++i)
            time.advance(1);
        ASSERT_FALSE(w->LinkBusy()) << "the read never ended";
    }
    // Reads the offset 20 times, 5 ms further from the module's last frame each time, another
    // value each time (added to offsets); how many reads showed the value. The field shows the
    // module's offset or nothing.
    int ReadAloneAtEveryMoment(QStringList &offsets) {
        int read = 0;
        for (int phase = 0; phase < 100; phase += 5) {
            SCOPED_TRACE(phase);
            const auto offset = static_cast<std::uint16_t>(30 + phase);
            module.regs[0x0004] = offset;
            offsets << ShowTenthsOf(offset);
            ReadOffsetAt(phase);
            if (Text("tadjust") == ShowTenthsOf(offset))
                ++read;
            else
                EXPECT_EQ(Text("tadjust"), "") << "another value than the module's offset";
        }
        return read;
    }
    // Everything the offset field showed, in order.
    QStringList shown;

private:
    std::unique_ptr<ITimer> m_auto;
    std::uint64_t m_start = 0;
    int m_sent = 0;
};

TEST_P(Sending, EachReadOfTheOffsetShowsTheModulesOffsetAndNeverTheLiveTemperature) {
    QStringList want;
    for (int phase = 0; phase < 100; ++phase) {
        SCOPED_TRACE(phase);
        // Another offset each time, so that no read passes with the value of the one before.
        const auto offset = static_cast<std::uint16_t>(phase + 1);
        module.regs[0x0004] = offset;
        ASSERT_NO_FATAL_FAILURE(ReadOffsetAt(phase));
        EXPECT_EQ(Text("tadjust"), ShowTenthsOf(offset));
        want << QString() << ShowTenthsOf(offset);  // cleared by the click, then the value
    }
    EXPECT_EQ(shown, want);
    EXPECT_EQ(Written(), std::vector<ByteFrame>(100, kOffsetPair)) << "each asked once, as a read of two";
    EXPECT_EQ(Count(QStringLiteral("发送: \n01 03 00 04 00 02 85 CA\n")), 100);
    EXPECT_EQ(Count(QStringLiteral("提示: ")), 0) << Monitor().toStdString();
}

TEST_P(Sending, AModuleThatRefusesTheReadOfTwoHasTheOffsetReadAlone) {
    module.refusesBlocks = true;
    module.regs[0x0004] = 24;
    ASSERT_NO_FATAL_FAILURE(ReadOffsetAt(50));
    EXPECT_EQ(Text("tadjust"), "2.4") << Monitor().toStdString();
    // The refusal is on the line and in the monitor as it came, between the module's frames.
    ASSERT_GE(Written().size(), 2u);
    EXPECT_EQ(Written()[0], kOffsetPair);
    EXPECT_EQ(Written().back(), kOffsetAlone);
    const QString refusal = QStringLiteral("接收: \n01 83 02 C0 F1\n提示: 异常应答: 功能 03, 代码 02 (非法数据地址)\n");
    const QString monitor = Monitor();
    const qsizetype pairAt = monitor.indexOf(QStringLiteral("发送: \n01 03 00 04 00 02 85 CA\n"));
    ASSERT_GE(pairAt, 0);
    EXPECT_GT(monitor.indexOf(refusal, pairAt), pairAt) << monitor.toStdString();

    // From then on it is asked alone, at whatever moment, and its reply told from the module's
    // frames by when it comes: a value, or said that it could not be told, never a temperature.
    QStringList offsets{QStringLiteral("2.4")};
    ReadAloneAtEveryMoment(offsets);
    for (const QString &t : shown)
        EXPECT_TRUE(t.isEmpty() || offsets.contains(t)) << t.toStdString();
    // Of all the reads of the offset (the engine reads others of its own), only the first asked two.
    std::vector<ByteFrame> offsetReads;
    for (const ByteFrame &f : Written())
        if (f[1] == 0x03 && f[2] == 0x00 && f[3] == 0x04)
            offsetReads.push_back(f);
    ASSERT_FALSE(offsetReads.empty());
    EXPECT_EQ(offsetReads.front(), kOffsetPair);
    for (std::size_t i = 1; i < offsetReads.size(); ++i)
        EXPECT_EQ(offsetReads[i], kOffsetAlone) << i;
}

// Told by when it comes, the reply to a read of one register is still the rule, not the exception,
// where the whole exchange fits between two of the module's frames. Where it cannot, a frame of
// the module's always comes while the reply is awaited, and "cannot tell" may be the answer.
TEST_P(Sending, ReadAloneAtMostOneReadInTenIsLeftWithoutItsValue) {
    const int exchangeMs = 9 + GetParam().turnaroundMs + 8 + 8;  // request, turnaround, reply, and a frame's room
    if (exchangeMs > 100)
        GTEST_SKIP() << "an exchange of " << exchangeMs << " ms fits between no two frames 100 ms apart";
    module.refusesBlocks = true;
    ASSERT_NO_FATAL_FAILURE(ReadOffsetAt(50));
    QStringList offsets;
    EXPECT_GE(ReadAloneAtEveryMoment(offsets), 18) << "of 20\n" << Monitor().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Line, Sending, ::testing::ValuesIn(kSending),
                         [](const auto &info) { return std::string(info.param.name); });

// A module takes longer over a write, which it stores, than over a read: a reply that comes
// sooner after its request than the echo before it did is still the reply.
TEST_F(Line, AReplySoonerThanTheEchoBeforeItIsStillTheReply) {
    ModuleAnswers();
    turnaroundMs = 60;
    Edit("tadjust")->setText("2.4");
    Click("Command9");
    time.advance(200);
    ASSERT_EQ(module.regs[0x0004], 24);
    turnaroundMs = 5;
    for (std::uint16_t offset : {10, 11, 12}) {
        SCOPED_TRACE(offset);
        module.regs[0x0004] = offset;
        Click("Command10");
        time.advance(200);
        EXPECT_EQ(Text("tadjust"), ShowTenthsOf(offset));
    }
    EXPECT_EQ(Count(QStringLiteral("提示: ")), 0) << Monitor().toStdString();
}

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

// A program that had the port before and was killed with its read on the line leaves the reply
// to come after the port opens here: in the shape of this window's own first request, it is
// still not this request's reply. The request goes once the line has fallen quiet.
TEST_F(Line, AReplyToWhoeverHadThePortBeforeIsNotTheFirstRequestsReply) {
    Click("cmdClosePort");
    Button("cmdOpenPort")->click();  // clicked at once, not after a person's pause
    module.regs[0x0001] = 7;
    ModuleAnswers();
    Click("Command20");
    // Another station's address, and its neighbour, in the pieces a slow reader gathers.
    const ByteFrame stale = WithCrc({0x01, 0x03, 0x04, 0x00, 0x63, 0x00, 0x00});
    serial.arrive(1, ByteFrame(stale.begin(), stale.begin() + 4));
    time.advance(3);
    serial.arrive(1, ByteFrame(stale.begin() + 4, stale.end()));
    time.advance(500);
    ASSERT_EQ(Written().size(), 1u);
    EXPECT_EQ(Text("fhGPRSaddr"), "7");
    EXPECT_EQ(Count(QStringLiteral("接收: ")), 2) << Monitor().toStdString();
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
    EXPECT_EQ(s.rttSumMs, 50u + 20u);  // the refusal: its request's 8 characters (9 ms), 5 ms, its own 5 (6 ms)

    Click("cmdClosePort");
    OpenAt("9600");
    EXPECT_EQ(w->Stats().sent, 0) << "counted afresh from each open";
}

} // namespace
