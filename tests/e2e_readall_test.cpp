// 全部读取 and the chart end to end: the real serial layer and timers against vn47p-sim on a
// pseudo-terminal registered as COM1 in a ports directory of the test's own.
#include "serial/cComm.h"
#include "support/QtPrint.h"
#include "support/SimWindow.h"
#include "ui/TemperatureChart.h"
#include "ui/frmMain_Lamp.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace vn47p;

namespace {

// Generous: the whole batch takes about a tenth of a second; a loaded machine may take longer.
constexpr int kBatchWaitMs = 20000;
constexpr std::uint16_t kSimId = 4660;

class ReadAllEndToEnd : public ::testing::Test, public test::SimWindow {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartSim(1, {"--id", QString::number(kSimId)}));
        MakeWindow();
        ASSERT_NO_FATAL_FAILURE(OpenCom1());
    }
    // Clicks and waits until the answer is logged, trying again where automatic sending may
    // meet the answer on the line.
    bool Exchange(const char *button) { return ExchangeWithin(button, kBatchWaitMs, 3); }
};

using test::IsNumber;

TEST_F(ReadAllEndToEnd, FillsEveryFieldFromTheSimulator) {
    // Texts no reply could leave there, so that each field shows it was filled.
    Edit("TC")->setText("x");
    Edit("fhGPRSaddr")->setText("x");
    Edit("SNEDTIME")->setText("x");
    Edit("tadjust")->setText("x");
    Edit("random_ID")->setText("x");

    QElapsedTimer clock;
    clock.start();
    Button("cmdReadAll")->click();
    ASSERT_FALSE(Button("cmdReadAll")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button("cmdReadAll")->isEnabled(); }, kBatchWaitMs));
    const qint64 ms = clock.elapsed();

    // The two blocks, then the hardware ID alone (the module said it does not send), once; twice
    // where a loaded machine saw the answers come at times too different to tell by.
    EXPECT_TRUE(Received() == 3 || Received() == 4) << Received();
    EXPECT_TRUE(IsNumber(Edit("TC")->text())) << Edit("TC")->text().toStdString();
    EXPECT_EQ(Get<LampWidget>("autosenden")->fillColor(), QColor(0, 0, 0));
    EXPECT_GE(Combo("UP_speed1")->currentIndex(), 0);
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), "1");
    EXPECT_TRUE(IsNumber(Edit("SNEDTIME")->text())) << Edit("SNEDTIME")->text().toStdString();
    EXPECT_EQ(Combo("usart_stop")->currentText(), "1.0");
    EXPECT_EQ(Combo("bt")->currentText(), "9600");
    EXPECT_GE(Combo("protocol")->currentIndex(), 0);
    EXPECT_EQ(Combo("usart_PS")->currentText(), "NONE");
    EXPECT_EQ(Edit("tadjust")->text(), "0");
    EXPECT_EQ(Edit("random_ID")->text(), QString::number(kSimId));
    EXPECT_TRUE(boxes.shown.empty());
    // Not a pass/fail check: the time the operator waits, reported for the notes.
    std::cout << "全部读取, 11 settings at 9600 bit/s: " << ms << " ms" << std::endl;
    RecordProperty("read_all_ms", static_cast<int>(ms));
}

TEST_F(ReadAllEndToEnd, TheChartPlotsTheModulesAutomaticSending) {
    Edit("SNEDTIME")->setText("10");  // one frame a second
    ASSERT_TRUE(Exchange("Command27"));
    ASSERT_TRUE(Exchange("Command19"));
    ASSERT_TRUE(Exchange("Command8"));
    Button("cmdChart")->click();
    auto *chart = w->findChild<TemperatureChart *>();
    ASSERT_NE(chart, nullptr);

    const auto automatic = [&] {
        return std::count_if(chart->Data().Points().begin(), chart->Data().Points().end(),
                             [](const trend::Point &p) { return p.kind() == trend::Kind::Auto; });
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return automatic() >= 3; }, kBatchWaitMs)) << automatic();
    chart->Redraw();
    EXPECT_GE(chart->DrawnPoints(), 3);
    EXPECT_TRUE(IsNumber(chart->findChild<QLabel *>("lblLatest")->text().section(' ', 0, 0)));
    EXPECT_TRUE(Exchange("Command22"));
}

} // namespace
