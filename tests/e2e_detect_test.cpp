// A scan with the real serial layer and real timers finds vn47p-sim on its pseudo-terminal.
#include "serial/cComm.h"
#include "support/SimProcess.h"
#include "support/WindowHarness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace vn47p;

namespace {

constexpr int kScanBudgetMs = 60000;

QString monitorText(QWidget &w) {
    QWidget *mon = w.findChild<QWidget *>("txtMonitor");
    return mon ? mon->property("plainText").toString() : QString();
}

// COM1..COM(n) registered as entries that lead nowhere, so they fail to open at once.
void registerDeadPorts(const QString &dir, int upTo) {
    for (int n = 1; n <= upTo; ++n)
        QFile::link(dir + QStringLiteral("/gone-%1").arg(n), dir + QStringLiteral("/com%1").arg(n));
}

// The window shown over the real serial layer and real timers.
struct ScanWindow : test::RealWindow {
    ScanWindow() {
        MakeWindow();
        w->show();
    }
    // Runs a scan and gives its real length in ms, or -1 if it did not end in time.
    qint64 scan() {
        QElapsedTimer clock;
        clock.start();
        w->Command1_Click();
        if (!QTest::qWaitFor([&] { return w->oAC == nullptr; }, kScanBudgetMs))
            return -1;
        return clock.elapsed();
    }
};

TEST(E2eDetect, FindsTheSimulatorAtCom5And19200) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("VN47P_PORTS_DIR", dir.path().toLocal8Bit());
    registerDeadPorts(dir.path(), 4);
    test::SimProcess sim;
    ASSERT_TRUE(sim.start(dir.path(), 5, {"--baud", "19200"})) << sim.error().toStdString();

    ScanWindow rw;
    auto *comboPort = rw.Combo("ComboPort");
    auto *combt = rw.Combo("Combt");
    ASSERT_TRUE(comboPort && combt);
    ASSERT_GE(comboPort->findText("COM5"), 0) << "the window does not list the simulator's port";

    const qint64 ms = rw.scan();
    ASSERT_GE(ms, 0) << monitorText(*rw.w).toStdString();
    std::printf("[ scan      ] found the simulator at COM5, 19200 bit/s after %lld ms of real time\n",
                static_cast<long long>(ms));
    const QString text = monitorText(*rw.w);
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tc->text().isEmpty(); }, 10000)) << monitorText(*rw.w).toStdString();
    EXPECT_TRUE(monitorText(*rw.w).contains("接收: "));
    qunsetenv("VN47P_PORTS_DIR");
}

// With every port failing to open, the scan is one attempt per port.
TEST(E2eDetect, ScanOfPortsThatDoNotOpen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("VN47P_PORTS_DIR", dir.path().toLocal8Bit());
    registerDeadPorts(dir.path(), 16);
    ScanWindow rw;
    const qint64 ms = rw.scan();
    ASSERT_GE(ms, 0);
    std::printf("[ scan      ] 16 ports that do not open: %lld ms of real time (460 ms of virtual time)\n",
                static_cast<long long>(ms));
    EXPECT_TRUE(monitorText(*rw.w).contains("完成检测: COM-16, 波特率 = 300, 通讯超时\r\n检测完成!") ||
                monitorText(*rw.w).contains("完成检测: COM-16, 波特率 = 300, 通讯超时\n检测完成!"));
    qunsetenv("VN47P_PORTS_DIR");
}

// Sixteen silent modules: the longest scan there is. It takes most of a minute, so it runs
// only when asked for (VN47P_FULL_SCAN=1).
TEST(E2eDetect, FullScanThatFindsNothing) {
    if (qEnvironmentVariableIntValue("VN47P_FULL_SCAN") != 1)
        GTEST_SKIP() << "set VN47P_FULL_SCAN=1 to measure the full scan";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("VN47P_PORTS_DIR", dir.path().toLocal8Bit());
    std::vector<std::unique_ptr<test::SimProcess>> sims;
    for (int n = 1; n <= 16; ++n) {
        sims.push_back(std::make_unique<test::SimProcess>());
        ASSERT_TRUE(sims.back()->start(dir.path(), n, {"--no-reply"})) << sims.back()->error().toStdString();
    }
    ScanWindow rw;
    QElapsedTimer clock;
    clock.start();
    rw.w->Command1_Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rw.w->oAC == nullptr; }, 120000));
    std::printf("[ scan      ] 16 silent ports: %lld ms of real time (47660 ms of virtual time)\n",
                static_cast<long long>(clock.elapsed()));
    EXPECT_FALSE(monitorText(*rw.w).contains("通讯正常"));
    qunsetenv("VN47P_PORTS_DIR");
}

} // namespace
