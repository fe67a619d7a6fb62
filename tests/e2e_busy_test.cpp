// The window against vn47p-sim that sends its temperature on its own every 0.1 s, with a
// sensor's noise, answering after a short and a long turnaround: every setting read right.
#include "serial/cComm.h"
#include "support/SimWindow.h"

#include <QTest>
#include <gtest/gtest.h>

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
        Combo("ComboPort")->setCurrentIndex(Combo("ComboPort")->findText("COM1"));
        Combo("Combt")->setCurrentIndex(Combo("Combt")->findText("9600"));
        Button("cmdOpenPort")->click();
        ASSERT_TRUE(w->oComm->PortOpen());
        Edit("Slaveaddr")->setText("1");
    }
    int Count(const QString &what) { return static_cast<int>(Monitor().count(what)); }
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
    EXPECT_LE(unclear, 4);
    EXPECT_EQ(missing, 0);
    EXPECT_GT(Count(QStringLiteral("接收: ")), 80) << "the automatic frames are logged too";
}

const BusyRow kRows[] = {{"Turnaround5", "5"}, {"Turnaround80", "80"}};
INSTANTIATE_TEST_SUITE_P(Sim, WindowOnABusyLine, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
