// The window against vn47p-sim that sends its temperature on its own every 0.1 s, with a
// sensor's noise, answering after a short and a long turnaround: every setting read right.
#include "serial/cComm.h"
#include "ui/frmMain_Lamp.h"
#include "support/SimWindow.h"

#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace vn47p;

namespace {

constexpr int kWaitMs = 8000;

struct BusyRow {
    const char *name;
    const char *turnaround;
};

class WindowOnABusyLine : public ::testing::TestWithParam<BusyRow>, public test::SimWindow {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartSim(1, {"--id", "250", "--auto-send", "1", "--temperature-noise", "3",
                                             "--turnaround", GetParam().turnaround, "--log"}));
        MakeWindow();
        ASSERT_NO_FATAL_FAILURE(OpenCom1());
    }
};

TEST_P(WindowOnABusyLine, FortyReadsGiveNoWrongValue) {
    // A technician looks at the window for a moment before the first click.
    QTest::qWait(300);
    const struct {
        const char *button, *field, *expected;
    } reads[] = {
        {"Command20", "fhGPRSaddr", "1"},
        {"Command10", "tadjust", "0"},
        {"Command26", "SNEDTIME", "1"},
        {"Command36", "random_ID", "250"},
    };
    const QString unclearLine = QStringLiteral("提示: 无法区分应答与自动发送的帧");
    int wrong = 0, unclear = 0, missing = 0;
    for (int i = 0; i < 40; ++i) {
        const auto &r = reads[i % 4];
        Edit(r.field)->setText(QStringLiteral("?"));
        const int unclearBefore = Count(unclearLine), missingBefore = Count(QStringLiteral("提示: 无应答"));
        Button(r.button)->click();
        const QString cleared = Edit(r.field)->text();
        const bool ended = QTest::qWaitFor(
            [&] {
                return Edit(r.field)->text() != cleared || Count(unclearLine) > unclearBefore ||
                       Count(QStringLiteral("提示: 无应答")) > missingBefore;
            },
            kWaitMs);
        ASSERT_TRUE(ended) << r.button;
        if (Count(unclearLine) > unclearBefore)
            ++unclear;
        else if (Count(QStringLiteral("提示: 无应答")) > missingBefore)
            ++missing;
        else if (Edit(r.field)->text() != QLatin1String(r.expected))
            ++wrong;
        QTest::qWait(10 + 17 * (i % 5));
    }
    std::cout << GetParam().name << ": " << wrong << " wrong, " << unclear << " could not be told, " << missing
              << " without reply of 40\n";
    EXPECT_EQ(wrong, 0) << Monitor().right(3000).toStdString();
#if defined(__SANITIZE_ADDRESS__)
    // The hardware ID equals a temperature the sending carries: it is taken only where the
    // module's turnaround, as the host sees it, holds steady, and the sanitizer's slowed host
    // sees some answers late. Its ten reads may then all end as ones that cannot be told; the
    // ordinary build holds the forty reads to one in ten.
    EXPECT_LE(unclear, 10);
#else
    EXPECT_LE(unclear, 4);
#endif
    EXPECT_EQ(missing, 0) << Monitor().right(6000).toStdString();
    EXPECT_GT(Count(QStringLiteral("接收: ")), 80) << "the automatic frames are logged too";
}

TEST_P(WindowOnABusyLine, EverySettingIsReadRight) {
    QTest::qWait(300);
    const struct {
        const char *button;
        std::function<bool(WindowOnABusyLine &)> right;
    } reads[] = {
        {"Command8", [](WindowOnABusyLine &t) { return !t.Edit("TC")->text().isEmpty(); }},
        {"Command11", [](WindowOnABusyLine &t) { return !t.Edit("Module_T")->text().isEmpty(); }},
        {"Command20", [](WindowOnABusyLine &t) { return t.Edit("fhGPRSaddr")->text() == "1"; }},
        {"Command7", [](WindowOnABusyLine &t) { return t.Combo("bt")->currentText() == "9600"; }},
        {"Command10", [](WindowOnABusyLine &t) { return t.Edit("tadjust")->text() == "0"; }},
        {"Command35", [](WindowOnABusyLine &t) { return t.Combo("UP_speed1")->currentIndex() == 0; }},
        {"Command65", [](WindowOnABusyLine &t) { return t.Combo("usart_stop")->currentText() == "1.0"; }},
        {"Command55", [](WindowOnABusyLine &t) { return t.Combo("usart_PS")->currentText() == "NONE"; }},
        {"Command2", [](WindowOnABusyLine &t) { return t.Get<LampWidget>("autosenden")->fillColor() == QColor(255, 0, 0); }},
        {"Command26", [](WindowOnABusyLine &t) { return t.Edit("SNEDTIME")->text() == "1"; }},
        {"Command24", [](WindowOnABusyLine &t) { return t.Combo("protocol")->currentIndex() == 0; }},
        {"Command36", [](WindowOnABusyLine &t) { return t.Edit("random_ID")->text() == "250"; }},
    };
    const QString unclearLine = QStringLiteral("提示: 无法区分应答与自动发送的帧");
    for (const auto &r : reads) {
        SCOPED_TRACE(r.button);
        Edit("SNEDTIME")->clear();
        const int unclearBefore = Count(unclearLine);
        Button(r.button)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->LinkBusy(); }, kWaitMs));
        // The hardware ID has no neighbour to be read with: its reply has the shape of an
        // automatic frame, and where every reply ends beside the module's next frame (a
        // turnaround near the period) the window says it cannot tell, rather than guess.
        if (QLatin1String(r.button) == "Command36" && Count(unclearLine) > unclearBefore) {
            // No value: the field as its read left it (the blank that 读取 puts there).
            EXPECT_TRUE(Edit("random_ID")->text().trimmed().isEmpty()) << Monitor().right(600).toStdString();
            continue;
        }
        EXPECT_TRUE(r.right(*this)) << Monitor().right(600).toStdString();
    }
}

const BusyRow kRows[] = {{"Turnaround5", "5"}, {"Turnaround80", "80"}};
INSTANTIATE_TEST_SUITE_P(Sim, WindowOnABusyLine, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// One misbehaviour of the line at a time, and what the window makes of it.
struct FaultRow {
    const char *name;
    QStringList simArgs;
    std::function<void(test::SimWindow &)> act;
    std::function<void(test::SimWindow &)> check;
};

class WindowOnAFaultyLine : public ::testing::TestWithParam<FaultRow>, public test::SimWindow {};

bool Settled(test::SimWindow &t) { return QTest::qWaitFor([&] { return !t.w->LinkBusy(); }, kWaitMs); }

const FaultRow kFaults[] = {
    {"AnotherStationsFramesAreNotOurTemperature",
     {"--auto-send", "2", "--other-station", "2"},
     [](test::SimWindow &t) {
         t.Button("Command8")->click();
         ASSERT_TRUE(Settled(t));
         QTest::qWait(1500);
     },
     [](test::SimWindow &t) {
         EXPECT_TRUE(t.Monitor().contains(QStringLiteral("接收: \n02 03 02"))) << "station 2 was on the line";
         // The simulated module reads about 24 degrees, its neighbour about 18.
         EXPECT_TRUE(t.Edit("TC")->text().startsWith(QLatin1Char('2'))) << t.Edit("TC")->text().toStdString();
     }},
    {"AnEchoThatDiffersIsSaidAndCounted",
     {"--echo-mismatch"},
     [](test::SimWindow &t) {
         t.Edit("SNEDTIME")->setText("55");
         t.Button("Command27")->click();
         ASSERT_TRUE(Settled(t));
     },
     [](test::SimWindow &t) {
         EXPECT_TRUE(t.Monitor().contains(QStringLiteral("提示: 回应与请求不符: 写入 55, 回应 "))) << t.Monitor().toStdString();
         EXPECT_EQ(t.w->Stats().mismatches, 1);
         EXPECT_EQ(t.w->Stats().noReply, 0);
     }},
    {"AReplyLaterThanTheWaitIsLateAndTakenForNothing",
     {"--late", "1100"},
     [](test::SimWindow &t) {
         t.Button("Command36")->click();
         t.Button("Command36")->click();
         ASSERT_TRUE(Settled(t));
         QTest::qWait(300);
     },
     [](test::SimWindow &t) {
         EXPECT_TRUE(t.Monitor().contains(QStringLiteral("提示: 迟到的应答"))) << t.Monitor().toStdString();
         EXPECT_EQ(t.Edit("random_ID")->text(), QStringLiteral(" ")) << "no late reply fills a field";
     }},
    {"NoiseWithoutEndKeepsTheQueueMoving",
     {"--noise-every", "100"},
     [](test::SimWindow &t) {
         for (int i = 0; i < 4; ++i)
             t.Button("Command36")->click();
         ASSERT_TRUE(Settled(t));
     },
     [](test::SimWindow &t) {
         const device::LineStats &s = t.w->Stats();
         // The first read of the hardware ID with its neighbour, refused; then each alone, read
         // until readings agree: three of them, as the simulator's hardware ID (250) lies near
         // its temperature, which a frame of a sending begun unseen would carry: 1 + 4 x 3
         // requests, none lost to the noise, beside the engine's reads of the temperature (one
         // each half second). Noise right behind a reading may void it, and it is read again.
         const QString &log = t.sim.log();
         const int alone = static_cast<int>(log.count("RX 01 03 00 21 00 01"));
         EXPECT_EQ(log.count("RX 01 03 00 21 00 02"), 1) << log.toStdString();
         EXPECT_TRUE(alone >= 12 && alone <= 14) << log.toStdString();
         EXPECT_EQ(s.sent, 1 + alone + log.count("RX 01 03 00 00 00 02")) << log.toStdString();
         EXPECT_EQ(s.replies + s.noReply + s.crcErrors >= 4, true);
     }},
};

TEST_P(WindowOnAFaultyLine, SaysWhatHappened) {
    const FaultRow &r = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartSim(1, QStringList{"--id", "250", "--log"} + r.simArgs));
    MakeWindow();
    ASSERT_NO_FATAL_FAILURE(OpenCom1());
    QTest::qWait(300);
    ASSERT_NO_FATAL_FAILURE(r.act(*this));
    r.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Sim, WindowOnAFaultyLine, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
