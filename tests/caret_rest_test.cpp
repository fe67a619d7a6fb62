// The caret's rest in virtual time: it stops blinking after the quiet period, and input of
// each kind brings the blink back and puts the next rest a whole period off.
#include "ui/CaretRest.h"

#include "support/VirtualTimeSource.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vn47p {
namespace {

using test::VirtualTimeSource;

constexpr int kRestMs = 10000;

int FlashMs() { return QGuiApplication::styleHints()->cursorFlashTime(); }

// The platform's blink is put back whatever a case leaves behind.
class CaretRestTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_platformFlash = FlashMs();
        if (m_platformFlash <= 0)
            QGuiApplication::styleHints()->setCursorFlashTime(1000);
        m_flash = FlashMs();
        edit.show();
        // Its window's activation and focus are input of their own: over before a case begins.
        QCoreApplication::processEvents();
    }
    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(m_platformFlash); }

    VirtualTimeSource time;
    QLineEdit edit;
    int m_flash = 0;
    int m_platformFlash = 0;
};

TEST_F(CaretRestTest, TheCaretRestsAfterTheQuietPeriodAndNotBefore) {
    CaretRest rest(time, kRestMs);
    time.advance(kRestMs - 1);
    EXPECT_FALSE(rest.Resting());
    EXPECT_EQ(FlashMs(), m_flash);
    time.advance(1);
    EXPECT_TRUE(rest.Resting());
    EXPECT_EQ(FlashMs(), 0);
    // Resting, it wakes nothing: its timer has stopped.
    EXPECT_FALSE(time.runNext(10 * kRestMs));
}

struct InputCase {
    const char *name;
    std::function<void(QLineEdit &)> give;
};

void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class CaretInput : public CaretRestTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(CaretInput, WakesTheCaretAndPutsTheNextRestAWholePeriodOff) {
    CaretRest rest(time, kRestMs);
    // Just before the rest: it moves a whole period on.
    time.advance(kRestMs - 1);
    GetParam().give(edit);
    time.advance(kRestMs - 1);
    EXPECT_FALSE(rest.Resting());
    time.advance(1);
    ASSERT_TRUE(rest.Resting());
    // While resting: the platform's blink comes back at once.
    GetParam().give(edit);
    EXPECT_FALSE(rest.Resting());
    EXPECT_EQ(FlashMs(), m_flash);
    time.advance(kRestMs);
    EXPECT_TRUE(rest.Resting());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CaretInput,
    ::testing::Values(InputCase{"KeyPress", [](QLineEdit &e) { QTest::keyClick(&e, Qt::Key_A); }},
                      InputCase{"MouseButtonPress", [](QLineEdit &e) { QTest::mouseClick(&e, Qt::LeftButton); }},
                      InputCase{"FocusIn",
                                [](QLineEdit &e) {
                                    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
                                    QCoreApplication::sendEvent(&e, &in);
                                }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CaretRestTest, OtherEventsLetItRestAndItsEndGivesTheBlinkBack) {
    {
        CaretRest rest(time, kRestMs);
        time.advance(kRestMs / 2);
        edit.update();
        edit.resize(120, 30);
        QTest::mouseMove(&edit, QPoint(5, 5));
        QCoreApplication::processEvents();
        time.advance(kRestMs / 2);
        EXPECT_TRUE(rest.Resting());
    }
    EXPECT_EQ(FlashMs(), m_flash);
}

} // namespace
} // namespace vn47p
