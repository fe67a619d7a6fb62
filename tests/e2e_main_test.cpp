// The main window end to end: the real serial layer and timers against vn47p-sim on a
// pseudo-terminal registered as COM1 in a ports directory of the test's own.
#include "BuildSettings.h"
#include "serial/cComm.h"
#include "support/QtPrint.h"
#include "support/SimWindow.h"
#include "ui/frmMain_Lamp.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <numeric>

using namespace vn47p;

namespace {

// Generous: a reply takes about half a second; a loaded machine may take much longer.
constexpr int kReplyWaitMs = 8000;
// Passed to the simulator as --id and expected back as decimal text in random_ID. Its two bytes
// differ, so a reply decoded with them swapped would read 13330 and fail.
constexpr std::uint16_t kSimId = 4660;

// Each test gets its own simulator and window, so settings written in one test do not reach the
// next. SetUp leaves the port closed: a test calls Open first, then sets Slaveaddr to the address
// the module currently answers at, and only then uses Exchange.
class MainEndToEnd : public ::testing::Test, public test::SimWindow {
public:
    void SetUp() override {
        // A fatal assertion inside StartSim returns from StartSim alone. The wrapper makes SetUp
        // stop as well, so no window is built without its simulator.
        ASSERT_NO_FATAL_FAILURE(StartSim(1, {"--id", QString::number(kSimId), "--log"}));
        // Made after the simulator has started, because the next line expects COM1 in the port
        // list without any waiting.
        MakeWindow();
        ASSERT_GE(Combo("ComboPort")->findText("COM1"), 0);
    }

    // Sets only the PC's side of the line. The rate and stop bits have to match what the module
    // uses at that moment, or the exchanges that follow get no answer.
    void Open(const char *rate, int stopIndex = 0) {
        ChoosePort(1, rate);
        Combo("StopBit")->setCurrentIndex(stopIndex);
        Combo("Parity")->setCurrentIndex(0);
        Button("cmdOpenPort")->click();
        ASSERT_TRUE(w->oComm->PortOpen()) << "COM1 at " << rate;
    }
    // Used once the module has changed its own line settings. stopIndex counts in the StopBit
    // list, which differs from usart_stop: the stop bits row writes index 2 (2.0) to the module
    // and reopens here with index 1.
    void Reopen(const char *rate, int stopIndex = 0) {
        Button("cmdClosePort")->click();
        Open(rate, stopIndex);
    }

    // Clicks and waits until the answer is logged. Only where another frame may meet the
    // answer on the line (automatic sending) is a lost exchange tried again.
    bool Exchange(const char *button, int attempts = 1) { return ExchangeWithin(button, kReplyWaitMs, attempts); }
};

using test::IsNumber;

// Exact expectations are the simulator's starting values, such as address 1, offset 0 and a black
// lamp for automatic sending off. Where the value is not fixed, as with the temperatures, the
// check asks only for a number or a valid list index.
TEST_F(MainEndToEnd, ReadsEveryReadableSetting) {
    Open("9600");
    Edit("Slaveaddr")->setText("1");
    const struct {
        const char *button;
        std::function<void(MainEndToEnd &)> check;
    } reads[] = {
        {"Command8", [](MainEndToEnd &t) { EXPECT_TRUE(IsNumber(t.Edit("TC")->text())) << t.Edit("TC")->text().toStdString(); }},
        {"Command11",
         [](MainEndToEnd &t) { EXPECT_TRUE(IsNumber(t.Edit("Module_T")->text())) << t.Edit("Module_T")->text().toStdString(); }},
        {"Command20", [](MainEndToEnd &t) { EXPECT_EQ(t.Edit("fhGPRSaddr")->text(), "1"); }},
        {"Command7", [](MainEndToEnd &t) { EXPECT_EQ(t.Combo("bt")->currentText(), "9600"); }},
        {"Command10", [](MainEndToEnd &t) { EXPECT_EQ(t.Edit("tadjust")->text(), "0"); }},
        {"Command35", [](MainEndToEnd &t) { EXPECT_GE(t.Combo("UP_speed1")->currentIndex(), 0); }},
        {"Command65", [](MainEndToEnd &t) { EXPECT_EQ(t.Combo("usart_stop")->currentText(), "1.0"); }},
        {"Command55", [](MainEndToEnd &t) { EXPECT_EQ(t.Combo("usart_PS")->currentText(), "NONE"); }},
        {"Command2", [](MainEndToEnd &t) { EXPECT_EQ(t.Get<LampWidget>("autosenden")->fillColor(), QColor(0, 0, 0)); }},
        {"Command26", [](MainEndToEnd &t) { EXPECT_TRUE(IsNumber(t.Edit("SNEDTIME")->text())); }},
        {"Command24", [](MainEndToEnd &t) { EXPECT_GE(t.Combo("protocol")->currentIndex(), 0); }},
        {"Command36", [](MainEndToEnd &t) { EXPECT_EQ(t.Edit("random_ID")->text(), QString::number(kSimId)); }},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.button);
        // Emptied on every pass, so the number Command26 is checked for has to come from its own
        // reply.
        Edit("SNEDTIME")->clear();
        ASSERT_TRUE(Exchange(r.button));
        r.check(*this);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

// The rows share one simulator, so their order matters. The address row moves the module to 5 and
// every later row talks to it there; the interval is made long before automatic sending is
// switched on; the stop bits row comes last because it reopens the port.
TEST_F(MainEndToEnd, WritesEverySettingAndReadsItBack) {
    Open("9600");
    Edit("Slaveaddr")->setText("1");
    const struct {
        const char *label;
        std::function<void(MainEndToEnd &)> fill;
        const char *set;
        std::function<void(MainEndToEnd &)> afterSet;  // e.g. follow the module's line change
        const char *read;
        std::function<void(MainEndToEnd &)> check;
    } rows[] = {
        {"address", [](MainEndToEnd &t) { t.Edit("fhGPRSaddr")->setText("5"); }, "Command21",
         [](MainEndToEnd &t) { t.Edit("Slaveaddr")->setText("5"); }, "Command20",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Edit("fhGPRSaddr")->text(), "5"); }},
        // 200 tenths keep automatic frames well away from the exchanges below.
        {"interval", [](MainEndToEnd &t) { t.Edit("SNEDTIME")->setText("200"); }, "Command27",
         [](MainEndToEnd &t) { t.Edit("SNEDTIME")->clear(); }, "Command26",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Edit("SNEDTIME")->text(), "200"); }},
        {"offset", [](MainEndToEnd &t) { t.Edit("tadjust")->setText("-1.5"); }, "Command9", {}, "Command10",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Edit("tadjust")->text(), "-1.5"); }},
        {"sensor", [](MainEndToEnd &t) { t.Combo("UP_speed1")->setCurrentIndex(1); }, "Command34", {}, "Command35",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Combo("UP_speed1")->currentText(), "PT1000"); }},
        {"parity", [](MainEndToEnd &t) { t.Combo("usart_PS")->setCurrentIndex(2); }, "Command60",
         [](MainEndToEnd &t) { t.Combo("usart_PS")->setCurrentIndex(0); }, "Command55",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Combo("usart_PS")->currentText(), "EVEN"); }},
        {"protocol", [](MainEndToEnd &t) { t.Combo("protocol")->setCurrentIndex(1); }, "Command3",
         [](MainEndToEnd &t) { t.Combo("protocol")->setCurrentIndex(0); }, "Command24",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Combo("protocol")->currentText(), QStringLiteral("协议2")); }},
        {"auto-send on", {}, "Command19", {}, "Command2",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Get<LampWidget>("autosenden")->fillColor(), QColor(255, 0, 0)); }},
        {"auto-send off", {}, "Command22", {}, "Command2",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Get<LampWidget>("autosenden")->fillColor(), QColor(0, 0, 0)); }},
        {"stop bits", [](MainEndToEnd &t) { t.Combo("usart_stop")->setCurrentIndex(2); }, "Command64",
         [](MainEndToEnd &t) { t.Reopen("9600", 1); }, "Command65",
         [](MainEndToEnd &t) { EXPECT_EQ(t.Combo("usart_stop")->currentText(), "2.0"); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        // Rows with nothing to prepare or follow hold {}, an empty std::function, and calling one
        // throws std::bad_function_call.
        if (r.fill)
            r.fill(*this);
        ASSERT_TRUE(Exchange(r.set));
        EXPECT_EQ(w->ReplyKind, 0);
        // Has to run between the write and the read back. In the address row the write is answered
        // at address 1, but the read must go to 5. In the parity row it puts the list back to
        // index 0, so EVEN can only come from the module.
        if (r.afterSet)
            r.afterSet(*this);
        ASSERT_TRUE(Exchange(r.read));
        r.check(*this);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainEndToEnd, ModuleBaudRateChangeIsFollowedByReopeningThePort) {
    Open("9600");
    Edit("Slaveaddr")->setText("1");
    Combo("bt")->setCurrentIndex(Combo("bt")->findText("19200"));
    ASSERT_TRUE(Exchange("Command6"));
    // The module answered at the old rate and now listens at the new one only.
    Combo("bt")->setCurrentIndex(-1);
    Reopen("19200");
    ASSERT_TRUE(Exchange("Command7"));
    // The list was set to no selection before the port was reopened, so this text can only come
    // from the read at the new rate.
    EXPECT_EQ(Combo("bt")->currentText(), "19200");
    ASSERT_TRUE(Exchange("Command8"));
    EXPECT_TRUE(IsNumber(Edit("TC")->text())) << Monitor().right(800).toStdString();
}

TEST_F(MainEndToEnd, RestartThenResetWithinTwoSecondsRestoresTheLineSettings) {
    Open("9600");
    Edit("Slaveaddr")->setText("1");
    Edit("fhGPRSaddr")->setText("7");
    ASSERT_TRUE(Exchange("Command21"));
    // The module took address 7 with the exchange above, so the restart and the reset must be sent
    // there.
    Edit("Slaveaddr")->setText("7");

    // Nothing may be put between these two exchanges that takes time, since the reset has to
    // follow the restart within two seconds.
    ASSERT_TRUE(Exchange("Command59"));
    ASSERT_TRUE(Exchange("Command13"));
    // Fatal, because the lines below index the first box.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("复位成功"));
    EXPECT_EQ(boxes.shown[0].title, QString::fromUtf8(build::ProgramTitle));
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::None);

    Edit("Slaveaddr")->setText("1");
    // Proves the reset twice: the module answers at address 1 again, and the field, which held 7,
    // now shows 1.
    ASSERT_TRUE(Exchange("Command20"));
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), "1");
}

TEST_F(MainEndToEnd, AutomaticSendingUpdatesTheTemperatureUnasked) {
    Open("9600");
    Edit("Slaveaddr")->setText("1");
    Edit("SNEDTIME")->setText("30");  // one frame every 3 s
    ASSERT_TRUE(Exchange("Command27"));
    ASSERT_TRUE(Exchange("Command19"));
    ASSERT_TRUE(Exchange("Command8", 3));
    ASSERT_TRUE(IsNumber(Edit("TC")->text()));

    // From here on no read is clicked, so new text in TC must come from an automatic frame. No
    // events are processed between clearing the field and taking the count, so no frame can slip
    // in between.
    Edit("TC")->clear();
    const int before = Received();
    // The extra 3000 ms is one full sending period on top of the usual wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Edit("TC")->text().isEmpty(); }, kReplyWaitMs + 3000));
    EXPECT_TRUE(IsNumber(Edit("TC")->text())) << Edit("TC")->text().toStdString();
    EXPECT_GT(Received(), before);
    EXPECT_TRUE(Exchange("Command22", 3));
}

// Not a pass/fail check: how long an operator waits for a temperature, reported for the notes.
TEST_F(MainEndToEnd, TimeFromClickToTemperatureOverTwentyReads) {
    Open("9600");
    Edit("Slaveaddr")->setText("1");
    std::vector<qint64> ms;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        Button("Command8")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Edit("TC")->text().isEmpty(); }, kReplyWaitMs)) << "read " << i;
        ms.push_back(clock.elapsed());
    }
    // Sorting lets front, back and the middle element serve as minimum, maximum and median. With
    // 20 reads the median printed is ms[10], the upper of the two middle values.
    std::sort(ms.begin(), ms.end());
    // Starting from 0.0 keeps the sum and the division in floating point. The vector cannot be
    // empty here, as a read that times out ends the test.
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    std::cout << "click on 读取 -> value in TC over " << ms.size() << " reads: min " << ms.front() << " ms, median "
              << ms[ms.size() / 2] << " ms, mean " << mean << " ms, max " << ms.back() << " ms" << std::endl;
    // Goes into the test report as a whole number, with the fraction of a millisecond dropped.
    RecordProperty("click_to_value_mean_ms", static_cast<int>(mean));
}

} // namespace
