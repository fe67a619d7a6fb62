// Faults on the line, end to end: the real serial layer and timers, the main window, and
// vn47p-sim misbehaving on a pseudo-terminal registered as COM1 in the test's own ports directory.
#include "codec/Codec.h"
#include "serial/cComm.h"
#include "support/QtPrint.h"
#include "support/SimWindow.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vn47p;

namespace {

// Generous: an exchange takes about half a second, a loaded machine may take much longer.
constexpr int kReplyWaitMs = 10000;
// How long a line is watched for something that must not happen: well beyond the reply
// timer's 300 ms after the idle gap.
constexpr int kQuietMs = 1500;

class Faults;

struct FaultRow {
    const char *name;
    QStringList simArgs;
    const char *rate;  // the PC rate to open at; the module is told the same
    std::function<void(Faults &)> run;
};

void PrintTo(const FaultRow &r, std::ostream *os) { *os << r.name; }

class Faults : public ::testing::TestWithParam<FaultRow>, public test::SimWindow {
public:
    int maxDataLen = 0;

    void SetUp() override {
        const QStringList args = QStringList{"--log", "--baud", QString::fromLatin1(GetParam().rate)} + GetParam().simArgs;
        ASSERT_NO_FATAL_FAILURE(StartSim(1, args));

        MakeWindow();
        // Connected after the port object's own poll, so it sees the count each poll left.
        QObject::connect(w->timerPCComm, &ITimer::tick, [this] {
            if (w && w->oComm)
                maxDataLen = std::max(maxDataLen, w->oComm->DataLen());
        });
        ASSERT_NO_FATAL_FAILURE(OpenCom1(GetParam().rate));
    }

    QString Text(const char *edit) { return Edit(edit)->text(); }
    bool SimSaid(const QString &what, int ms = kReplyWaitMs) { return sim.waitForLog(what, ms); }
    // Waits for n ticks of the reply timer, each of which has taken what was gathered by then.
    bool ReplyTicks(QSignalSpy &ticks, int n, int ms = kReplyWaitMs) {
        return QTest::qWaitFor([&] { return ticks.count() >= n; }, ms);
    }
};

TEST_P(Faults, TheWindowCopes) { GetParam().run(*this); }

const FaultRow kFaults[] = {
    {"CorruptedCrc", {"--crc-errors", "100"}, "9600",
     [](Faults &t) {
         QSignalSpy ticks(t.w->Timer1, &ITimer::tick);
         const float valueBefore = t.w->ReplyValue;
         t.Click("Command8");
         ASSERT_TRUE(t.SimSaid("CRC corrupted"));
         ASSERT_TRUE(t.ReplyTicks(ticks, 1));
         EXPECT_EQ(t.Text("TC"), "") << "nothing decoded";
         EXPECT_EQ(t.Received(), 0) << "nothing logged";
         EXPECT_EQ(t.w->ReplyValue, valueBefore);
     }},
    {"SplitEndingBeforeTheTick", {"--split", "200"}, "9600",
     [](Faults &t) {
         QSignalSpy bursts(t.w->oComm, &cComm::OnComm);
         QSignalSpy ticks(t.w->Timer1, &ITimer::tick);
         t.Click("Command8");
         ASSERT_TRUE(t.ReplyTicks(ticks, 1));
         EXPECT_EQ(bursts.count(), 2) << "the gap split the reply into two bursts";
         EXPECT_TRUE(test::IsNumber(t.Text("TC"))) << t.Text("TC").toStdString();
         ASSERT_EQ(t.ReceivedFrames().size(), 1u) << "taken as one frame";
         // The live temperature read with its neighbour: a reply no automatic frame looks like.
         EXPECT_EQ(t.ReceivedFrames()[0].size(), 9u);
     }},
    {"SplitEndingAfterTheTick", {"--split", "900"}, "9600",
     [](Faults &t) {
         QSignalSpy bursts(t.w->oComm, &cComm::OnComm);
         QSignalSpy ticks(t.w->Timer1, &ITimer::tick);
         t.Click("Command8");
         ASSERT_TRUE(t.ReplyTicks(ticks, 2)) << "each part gets a tick of its own";
         EXPECT_EQ(bursts.count(), 2);
         EXPECT_EQ(t.Text("TC"), "") << "neither part alone passes the check";
         EXPECT_EQ(t.Received(), 0);
         // The exchange after it is not disturbed.
         t.Click("Command8");
         ASSERT_TRUE(t.ReplyTicks(ticks, 3));
         EXPECT_EQ(t.Received(), 0) << "a split reply again";
     }},
    {"SplitWithinTheIdleGap", {"--split", "30"}, "9600",
     [](Faults &t) {
         QSignalSpy bursts(t.w->oComm, &cComm::OnComm);
         QSignalSpy ticks(t.w->Timer1, &ITimer::tick);
         t.Click("Command8");
         ASSERT_TRUE(t.ReplyTicks(ticks, 1));
         EXPECT_EQ(bursts.count(), 1) << "a pause shorter than the idle gap does not end a burst";
         EXPECT_TRUE(test::IsNumber(t.Text("TC")));
         EXPECT_EQ(t.Received(), 1);
     }},
    {"NoReply", {"--no-reply"}, "9600",
     [](Faults &t) {
         QSignalSpy bursts(t.w->oComm, &cComm::OnComm);
         t.Click("Command20");
         EXPECT_EQ(t.Text("fhGPRSaddr"), " ") << "the read leaves its blank";
         ASSERT_TRUE(t.SimSaid("--no-reply"));
         EXPECT_FALSE(QTest::qWaitFor([&] { return bursts.count() > 0 || t.Received() > 0; }, kQuietMs));
         EXPECT_EQ(t.Text("fhGPRSaddr"), " ") << "the field stays as the command left it";
         EXPECT_FALSE(t.w->Timer1->isActive());
         EXPECT_TRUE(t.boxes.shown.empty());
     }},
    {"NoiseBetweenFrames", {"--noise"}, "9600",
     [](Faults &t) {
         // Stray bytes come every 0.3 to 1.2 s, never close to a frame. Each burst of them is
         // taken and dropped on its own, and every read between them is answered.
         QSignalSpy ticks(t.w->Timer1, &ITimer::tick);
         for (int read = 0; read < 4; ++read) {
             const auto noiseBefore = t.sim.log().count("(noise");
             ASSERT_TRUE(QTest::qWaitFor([&] { return t.sim.log().count("(noise") > noiseBefore; }, kReplyWaitMs));
             const auto ticksBefore = ticks.count();
             ASSERT_TRUE(t.ReplyTicks(ticks, static_cast<int>(ticksBefore) + 1)) << "the noise makes a burst";
             EXPECT_EQ(t.Received(), read) << "noise is never logged";
             t.Click("Command8");
             EXPECT_TRUE(QTest::qWaitFor([&] { return t.Received() > read; }, kReplyWaitMs)) << "read " << read;
         }
         for (const ByteFrame &f : t.ReceivedFrames()) {
             EXPECT_EQ(f.size(), 9u) << GetHEXString(f);
             EXPECT_TRUE(CheckCRC(f, static_cast<int>(f.size()))) << GetHEXString(f);
             EXPECT_EQ(f[1], 0x03) << GetHEXString(f);
         }
         EXPECT_TRUE(test::IsNumber(t.Text("TC")));
     }},
    {"ExceptionReply", {"--exception", "2"}, "9600",
     [](Faults &t) {
         QSignalSpy ticks(t.w->Timer1, &ITimer::tick);
         t.Click("Command8");
         ASSERT_TRUE(t.ReplyTicks(ticks, 1));
         // Refused as a read of two (illegal data address), the register is asked alone, and
         // refused again: both exceptions pass their CRC and are logged.
         ASSERT_TRUE(QTest::qWaitFor([&] { return !t.w->LinkBusy(); }, kReplyWaitMs));
         ASSERT_EQ(t.ReceivedFrames().size(), 2u) << "an exception passing its CRC is logged";
         EXPECT_EQ(GetHEXString(t.ReceivedFrames()[0]), "01 83 02 C0 F1");
         EXPECT_EQ(GetHEXString(t.ReceivedFrames()[1]), "01 83 02 C0 F1");
         EXPECT_EQ(t.Text("TC"), "") << "and not decoded";
         const auto ticksBefore = static_cast<int>(ticks.count());
         t.Click("Command13");
         ASSERT_TRUE(t.ReplyTicks(ticks, ticksBefore + 1));
         EXPECT_EQ(t.ReceivedFrames().size(), 3u);
         EXPECT_TRUE(t.boxes.shown.empty()) << "a refused reset is no success";
     }},
    {"FloodBeyondTheBuffer", {"--flood", "24000"}, "115200",
     [](Faults &t) {
         QSignalSpy ticks(t.w->Timer1, &ITimer::tick);
         t.Click("Command8");
         ASSERT_TRUE(t.SimSaid("flood", 20000));
         ASSERT_TRUE(t.ReplyTicks(ticks, 1, 20000));
         EXPECT_LE(t.maxDataLen, cComm::RecvBufSize) << "the buffer stayed bounded";
         // The reply ends where its length says, so the flood right behind it cannot drown it.
         ASSERT_GE(t.ReceivedFrames().size(), 1u);
         EXPECT_EQ(t.ReceivedFrames()[0].size(), 9u);
         EXPECT_TRUE(test::IsNumber(t.Text("TC"))) << t.Text("TC").toStdString();
         const QString monitor = t.Monitor();
         EXPECT_TRUE(monitor.contains(QRegularExpression(QStringLiteral("提示: 校验错误: ([0-9A-F]{2} ){64}\\.\\.\\.\n"))))
             << "the flood is said, cut after 64 bytes";
         t.Edit("TC")->setText("");
         const int before = t.Received();
         t.Click("Command8");
         ASSERT_TRUE(QTest::qWaitFor([&] { return t.Received() > before; }, kReplyWaitMs));
         EXPECT_TRUE(test::IsNumber(t.Text("TC"))) << "the next good reply is decoded";
     }},
};

INSTANTIATE_TEST_SUITE_P(Line, Faults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultRow> &i) { return std::string(i.param.name); });

} // namespace
