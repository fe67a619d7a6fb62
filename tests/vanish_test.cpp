// The device behind an open port disappears: vn47p-sim exits and its pseudo-terminal closes,
// as a USB adapter's port does when it is pulled. The window must not crash or spin, must stay
// usable, and must open the port again once the device is back.
#include "serial/cComm.h"
#include "support/SimWindow.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <iostream>

using namespace vn47p;

namespace {

constexpr int kReplyWaitMs = 10000;
// Long enough for a busy loop to show, short enough to keep the test quick.
constexpr int kCpuWindowMs = 3000;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct VanishRow {
    const char *name;
    QStringList simArgs;
    bool awaitingReply;  // the sim goes while a reply is on its way
};

void PrintTo(const VanishRow &r, std::ostream *os) { *os << r.name; }

const VanishRow kMoments[] = {
    {"WhileIdle", {}, false},
    {"WhileAReplyIsAwaited", {"--delay", "3000"}, true},
};

class Vanish : public ::testing::TestWithParam<VanishRow>, public test::SimWindow {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartSim(1, QStringList{"--log"} + GetParam().simArgs));
        MakeWindow();
        Edit("Slaveaddr")->setText("1");
    }

    void Open() {
        ASSERT_TRUE(ChoosePort(1, "9600"));
        Click("cmdOpenPort");
    }
    bool ReadTemperature() {
        Edit("TC")->setText("x");
        return ExchangeWithin("Command8", kReplyWaitMs);
    }
};

TEST_P(Vanish, NoCrashNoSpinAndTheOperatorCanOpenAgain) {
    Open();
    ASSERT_TRUE(w->oComm->PortOpen());
    ASSERT_TRUE(ReadTemperature());
    // A reply seconds after its wait has run out is logged, but it answers nothing.
    if (!GetParam().awaitingReply) {
        ASSERT_FALSE(Get<QLineEdit>("TC")->text().isEmpty());
    }

    if (GetParam().awaitingReply) {
        Click("Command8");
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.log().count("RX ") >= 2; }, kReplyWaitMs));
    }
    sim.stop();
    ASSERT_FALSE(QFileInfo::exists(dir.filePath("com1")));

    // Near idle while the port is gone: the poll goes on every 50 ms, and nothing else runs.
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = CpuSeconds();
    QTest::qWait(kCpuWindowMs);
    const double cpuShare = (CpuSeconds() - cpuBefore) / (wall.elapsed() / 1000.0);
    std::cout << "CPU after the port vanished (" << GetParam().name << "): " << cpuShare * 100 << " % of one core\n";
    EXPECT_LT(cpuShare, 0.25) << "the program spins on the dead port";

    // Still usable: a click is handled, the refused write is said as such (once a request
    // still awaiting its reply has given up), and nothing decodes out of thin air.
    const int sentBefore = Count(QStringLiteral("发送: "));
    const int failedBefore = Count(QStringLiteral("提示: 发送失败"));
    Click("Command20");
    EXPECT_EQ(Get<QLineEdit>("fhGPRSaddr")->text(), " ") << "the window still answers a click";
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count(QStringLiteral("提示: 发送失败")) == failedBefore + 1; }, 3000));
    EXPECT_EQ(Count(QStringLiteral("发送: ")), sentBefore) << "a write to a vanished device is no send";
    EXPECT_FALSE(QTest::qWaitFor([&] { return Get<QLineEdit>("fhGPRSaddr")->text() != " "; }, 1000));
    EXPECT_TRUE(Get<QPushButton>("cmdClosePort")->isEnabled());

    // The operator closes the port, plugs the device back in and opens it again.
    Click("cmdClosePort");
    EXPECT_FALSE(w->oComm->PortOpen());
    ASSERT_NO_FATAL_FAILURE(StartSim(1, {"--log"}));
    Open();
    ASSERT_TRUE(w->oComm->PortOpen()) << "the same port number opens the device that came back";
    ASSERT_TRUE(ReadTemperature());
    bool ok = false;
    Get<QLineEdit>("TC")->text().toDouble(&ok);
    EXPECT_TRUE(ok) << Get<QLineEdit>("TC")->text().toStdString();
    EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, Vanish, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<VanishRow> &i) { return std::string(i.param.name); });

} // namespace
