// A scan with the real serial layer and real timers finds vn47p-sim on its pseudo-terminal.
#include "serial/cComm.h"
#include "support/SimWindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace vn47p;

namespace {

constexpr int kScanBudgetMs = 60000;

// COM1..COM(n) registered as entries that lead nowhere, so they fail to open at once.
void registerDeadPorts(const QString &dir, int upTo) {
    for (int n = 1; n <= upTo; ++n)
        QFile::link(dir + QStringLiteral("/gone-%1").arg(n), dir + QStringLiteral("/com%1").arg(n));
}

// The window shown over the real serial layer and real timers, on a ports directory of its own.
struct ScanWindow : test::SimWindow {
    void Show() {
        MakeWindow();
        w->show();
    }
    // Runs a scan and gives its real length in ms, or -1 if it did not end in time.
    qint64 scan(int budgetMs = kScanBudgetMs) {
        QElapsedTimer clock;
        clock.start();
        w->Command1_Click();
        if (!QTest::qWaitFor([&] { return w->oAC == nullptr; }, budgetMs))
            return -1;
        return clock.elapsed();
    }
};

TEST(E2eDetect, FindsTheSimulatorAtCom5And19200) {
    ScanWindow rw;
    registerDeadPorts(rw.dir.path(), 4);
    ASSERT_NO_FATAL_FAILURE(rw.StartSim(5, {"--baud", "19200"}));
    rw.Show();
    auto *comboPort = rw.Combo("ComboPort");
    auto *combt = rw.Combo("Combt");
    ASSERT_TRUE(comboPort && combt);
    ASSERT_GE(comboPort->findText("COM5"), 0) << "the window does not list the simulator's port";

    const qint64 ms = rw.scan();
    ASSERT_GE(ms, 0) << rw.Monitor().toStdString();
    std::printf("[ scan      ] found the simulator at COM5, 19200 bit/s after %lld ms of real time\n",
                static_cast<long long>(ms));
    const QString text = rw.Monitor();
    EXPECT_TRUE(text.contains("完成检测: COM-5, 波特率 = 19200, 通讯正常")) << text.toStdString();
    EXPECT_TRUE(text.contains("检测完成!"));
    EXPECT_EQ(comboPort->currentText(), "COM5");
    EXPECT_EQ(combt->currentText(), "19200");
    EXPECT_FALSE(rw.w->oComm->PortOpen());

    // The operator opens the port the scan chose and reads the temperature.
    auto *open = rw.Button("cmdOpenPort");
    auto *read = rw.Button("Command8");
    auto *tc = rw.Edit("TC");
    ASSERT_TRUE(open && read && tc);
    open->click();
    ASSERT_TRUE(rw.w->oComm->PortOpen());
    read->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tc->text().isEmpty(); }, 10000)) << rw.Monitor().toStdString();
    EXPECT_TRUE(rw.Monitor().contains("接收: "));
}

// With every port failing to open, the scan is one attempt per port.
TEST(E2eDetect, ScanOfPortsThatDoNotOpen) {
    ScanWindow rw;
    ASSERT_TRUE(rw.dir.isValid());
    registerDeadPorts(rw.dir.path(), 16);
    rw.Show();
    const qint64 ms = rw.scan();
    ASSERT_GE(ms, 0);
    std::printf("[ scan      ] 16 ports that do not open: %lld ms of real time (460 ms of virtual time)\n",
                static_cast<long long>(ms));
    EXPECT_TRUE(rw.Monitor().contains("完成检测: COM-16, 波特率 = 300, 通讯超时\r\n检测完成!") ||
                rw.Monitor().contains("完成检测: COM-16, 波特率 = 300, 通讯超时\n检测完成!"));
}

// Sixteen silent modules: the longest scan there is. It takes most of a minute, so it runs
// only when asked for (VN47P_FULL_SCAN=1).
TEST(E2eDetect, FullScanThatFindsNothing) {
    if (qEnvironmentVariableIntValue("VN47P_FULL_SCAN") != 1)
        GTEST_SKIP() << "set VN47P_FULL_SCAN=1 to measure the full scan";
    ScanWindow rw;
    ASSERT_TRUE(rw.dir.isValid());
    std::vector<std::unique_ptr<test::SimProcess>> sims;
    for (int n = 1; n <= 16; ++n) {
        sims.push_back(std::make_unique<test::SimProcess>());
        ASSERT_TRUE(sims.back()->start(rw.dir.path(), n, {"--no-reply"})) << sims.back()->error().toStdString();
    }
    rw.Show();
    const qint64 ms = rw.scan(120000);
    ASSERT_GE(ms, 0);
    std::printf("[ scan      ] 16 silent ports: %lld ms of real time (47660 ms of virtual time)\n",
                static_cast<long long>(ms));
    EXPECT_FALSE(rw.Monitor().contains("通讯正常"));
}

} // namespace
