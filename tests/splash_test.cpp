// The splash in virtual time: its timer, its click and activation rules, the link.
#include "ui/frmMain.h"
#include "ui/frmSplash.h"

#include "support/Fakes.h"
#include "support/FakeSerialLib.h"
#include "support/VirtualTimeSource.h"

#include "BuildSettings.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

using namespace vn47p;
using vn47p::test::VirtualTimeSource;

namespace {

enum class Act { Click, Activate, LinkClick, CloseMain };

// A row lists its steps in ascending time. The replay looks at the next unplayed step alone, so
// one dated earlier than its predecessor would never match and would hold back those after it.
struct Step {
    std::uint64_t at;  // virtual ms after the first activation
    Act act;
};

struct SplashCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char *name;
    std::vector<Step> steps;
    // The last millisecond played, itself included, so a change at exactly this time is still
    // seen.
    std::uint64_t runUntil;
    std::int64_t mainShownAt;    // -1: never
    std::int64_t splashGoneAt;   // -1: still open at the end
    bool mainOpenAtEnd;
    // Compared only if the splash is still visible at the end; in rows where it has gone the value
    // has no effect.
    bool timerRunningAtEnd;
};

std::vector<QWidget *> visibleWindows() {
    std::vector<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            out.push_back(w);
    return out;
}

// Delivers the activation at once and without a window system, so a test chooses the virtual
// millisecond at which it happens.
void activate(QWidget *w) {
    QEvent e(QEvent::WindowActivate);
    QApplication::sendEvent(w, &e);
}

// Wires a splash to fakes and virtual time, with a bare QWidget in place of the main window. The
// platform holds plain pointers to members declared above it and the splash is built from that
// platform, so the destructor deletes both windows before these members go.
struct Harness {
    VirtualTimeSource time;
    test::FakeSerialLib lib;
    test::MemorySettingsStore settings;
    test::RecordingUrlOpener url;
    test::RecordingMessageBoxes boxes;
    Platform platform{&lib, &time, &settings, &url, &boxes};
    QPointer<frmSplash> splash;
    QPointer<QWidget> main;
    int mainsShown = 0;

    Harness() {
        // The flag is shared by the whole process and reads false once the real main window has
        // been shown, so it is set again here; otherwise a result could depend on which test ran
        // before.
        AllowSplashTimer = true;
        splash = new frmSplash(platform);
        splash->setAttribute(Qt::WA_DeleteOnClose);
        // The callback captures this, so the harness must stay where it was built. The pointer to
        // the main window turns null when that window is deleted, while the count remains.
        splash->setShowMain([this] {
            ++mainsShown;
            main = new QWidget;
            main->setAttribute(Qt::WA_DeleteOnClose);
            main->show();
        });
    }
    ~Harness() {
        // Deferred deletes of closed windows, then whatever is still open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete splash.data();
        delete main.data();
    }
    void clickPicture(QPoint at = QPoint(400, 300)) {
        // The click goes to the widget under the point, in that widget's own coordinates. The
        // default point lies in the picture; (700, 680) lies in the frame and becomes (700, 38)
        // there, because the frame starts at y 642.
        QWidget *target = splash->childAt(at) ? splash->childAt(at) : splash.data();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(splash.data(), at));
    }
    void clickLink() {
        auto *link = splash->findChild<QLabel *>("labURL");
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    }
};

// Lets GoogleTest print a failing row by its name instead of as raw bytes.
void PrintTo(const SplashCase &c, std::ostream *os) { *os << c.name; }

class SplashSequence : public ::testing::TestWithParam<SplashCase> {};

TEST_P(SplashSequence, FollowsItsTimer) {
    const auto &c = GetParam();
    Harness h;
    h.splash->show();
    // Showing the splash does not start its timer; this activation does, and so marks time 0 of
    // the row.
    activate(h.splash);
    ASSERT_TRUE(h.splash->Timer1->isActive());
    EXPECT_EQ(h.splash->Timer1->interval(), 100);

    std::int64_t mainShownAt = -1, splashGoneAt = -1;
    std::size_t next = 0;
    // One millisecond per pass dates a change exactly. Pass 0 does not advance the clock. With
    // ticks 100 ms apart the fifteenth falls in pass 1500, just after a click at 1499 has been
    // played.
    for (std::uint64_t t = 0; t <= c.runUntil; ++t) {
        if (t > 0)
            h.time.advance(1);
        while (next < c.steps.size() && c.steps[next].at == t) {
            switch (c.steps[next].act) {
            case Act::Click:
                h.clickPicture();
                break;
            case Act::Activate:
                activate(h.splash);
                break;
            case Act::LinkClick:
                h.clickLink();
                break;
            case Act::CloseMain:
                ASSERT_TRUE(h.main);
                h.main->close();
                break;
            }
            ++next;
        }
        // Sampled after the steps, so an effect carries the time of its step: a click at 1000 that
        // closes the splash gives 1000, not 1001. The first sighting is kept.
        if (mainShownAt < 0 && h.mainsShown)
            mainShownAt = static_cast<std::int64_t>(t);
        // A closed window is hidden first and deleted later, so either state counts as gone.
        if (splashGoneAt < 0 && (!h.splash || !h.splash->isVisible()))
            splashGoneAt = static_cast<std::int64_t>(t);
    }
    EXPECT_EQ(mainShownAt, c.mainShownAt);
    EXPECT_EQ(splashGoneAt, c.splashGoneAt);
    // The timer runs on for 500 ms after the main window appears, and those later ticks must not
    // show a second one.
    EXPECT_LE(h.mainsShown, 1);
    EXPECT_EQ(static_cast<bool>(h.main) && h.main->isVisible(), c.mainOpenAtEnd);
    if (h.splash && h.splash->isVisible()) {
        EXPECT_EQ(h.splash->Timer1->isActive(), c.timerRunningAtEnd);
    }
    // Qt quits when the last visible window closes, so once both windows are gone a remaining
    // visible one would keep the event loop running.
    if (c.splashGoneAt >= 0 && !c.mainOpenAtEnd) {
        EXPECT_TRUE(visibleWindows().empty()) << "the program would not end";
    }
}

// The expected times follow from the 100 ms tick: tick 15 shows the main window at 1500 and tick
// 20 closes the splash at 2000. An activation at 1700 stops the timer between the two, so tick 20
// never comes and the splash stays until it is clicked.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplashSequence,
    ::testing::Values(
        SplashCase{"untouched", {}, 2500, 1500, 2000, true, false},
        SplashCase{"click_before_main_ends_the_program", {{1000, Act::Click}}, 3000, -1, 1000, false, false},
        SplashCase{"click_just_before_main", {{1499, Act::Click}}, 3000, -1, 1499, false, false},
        SplashCase{"click_after_main_leaves_main", {{1700, Act::Click}}, 3000, 1500, 1700, true, false},
        SplashCase{"activation_after_main_stops_the_timer", {{1700, Act::Activate}}, 5000, 1500, -1, true, false},
        SplashCase{"splash_outlives_main_after_reactivation",
                   {{1700, Act::Activate}, {3000, Act::CloseMain}, {4000, Act::Click}}, 5000, 1500, 4000, false, false},
        SplashCase{"activation_before_main_changes_nothing", {{800, Act::Activate}}, 2500, 1500, 2000, true, false},
        SplashCase{"link_click_leaves_the_timer_running", {{1000, Act::LinkClick}}, 2500, 1500, 2000, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Splash, LayoutAndProductLine) {
    Harness h;
    auto *label1 = h.splash->findChild<QLabel *>("Label1");
    auto *link = h.splash->findChild<QLabel *>("labURL");
    auto *frame = h.splash->findChild<QGroupBox *>("Frame1");
    auto *picture = h.splash->findChild<QLabel *>("Picture");
    ASSERT_TRUE(label1 && link && frame && picture);
    EXPECT_EQ(label1->text(), "Label1");
    // The product line is filled in on showing; before that the label holds its placeholder text.
    h.splash->show();
    EXPECT_EQ(label1->text(), "VN47-P温度变送模块调试软件 Quorvex V1.0");
    EXPECT_TRUE(label1->text().endsWith("V1.0"));
    EXPECT_EQ(h.splash->size(), QSize(801, 712));
    EXPECT_TRUE(h.splash->windowFlags() & Qt::FramelessWindowHint);
    // The window type is a multi-bit value, and Qt::Tool shares bits with other types, so it is
    // masked out and compared whole instead of tested with a single AND.
    EXPECT_EQ(h.splash->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(h.splash->testAttribute(Qt::WA_QuitOnClose)) << "closing the splash alone would not end the program";
    EXPECT_EQ(picture->geometry(), QRect(0, 0, 800, 641));
    EXPECT_EQ(picture->pixmap().size(), QSize(800, 641));
    EXPECT_EQ(frame->geometry(), QRect(0, 642, 802, 67));
    EXPECT_EQ(frame->title(), "版权信息");
    EXPECT_EQ(label1->geometry(), QRect(9, 18, 484, 19));
    EXPECT_EQ(link->text(), QString::fromUtf8(build::MakerUrl));
    EXPECT_EQ(link->pos(), QPoint(346, 36));
    EXPECT_EQ(link->size(), link->sizeHint());
    EXPECT_TRUE(link->alignment() & Qt::AlignRight);
    EXPECT_DOUBLE_EQ(label1->font().pointSizeF(), 9.0);
    EXPECT_DOUBLE_EQ(link->font().pointSizeF(), 9.0);
    // The splash has been shown but not activated, so no tick may be pending yet.
    EXPECT_FALSE(h.splash->Timer1->isActive());
}

TEST(Splash, LinkOpensTheMakersAddressWithoutActivating) {
    Harness h;
    h.splash->show();
    activate(h.splash);
    h.time.advance(500);
    h.clickLink();
    ASSERT_EQ(h.url.opened.size(), 1u);
    EXPECT_EQ(h.url.opened[0].target, QString::fromUtf8(build::MakerUrl));
    EXPECT_TRUE(h.url.opened[0].workingDir.isEmpty());
    EXPECT_EQ(h.url.opened[0].showMode, 4);
    EXPECT_TRUE(h.splash->isVisible());
    EXPECT_TRUE(h.splash->Timer1->isActive());
    // 500 ms make five ticks of 100 ms; the count shows that the click on the link neither added
    // to it nor reset it.
    EXPECT_EQ(h.splash->TickCount(), 5);
}

TEST(Splash, HoverColoursOfTheLink) {
    Harness h;
    h.splash->show();
    auto *link = h.splash->findChild<QLabel *>("labURL");
    auto *label1 = h.splash->findChild<QLabel *>("Label1");
    auto *frame = h.splash->findChild<QGroupBox *>("Frame1");
    // Read before the first move, because the colour at rest comes from the palette and need not
    // equal the black set later.
    const QColor initial = link->palette().color(QPalette::WindowText);
    auto move = [](QWidget *w, QPoint at) {
        QMouseEvent e(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    const QColor blue(0, 0, 255), black(0, 0, 0);
    struct Move {
        QWidget *over;
        QPoint at;
        QColor expected;
    };
    const QPoint emptyFrameSpot(700, 30);
    ASSERT_EQ(frame->childAt(emptyFrameSpot), nullptr);
    // The rows run in order on one link, so each expectation depends on the rows before it. Points
    // are in the coordinates of the widget that gets the event.
    const std::vector<Move> moves = {
        {label1, QPoint(5, 5), initial},     // the product line changes nothing
        {link, QPoint(2, 2), blue},
        {label1, QPoint(5, 5), blue},        // still blue until the frame itself is crossed
        {frame, emptyFrameSpot, black},
        {link, QPoint(2, 2), blue},
        {frame, label1->geometry().center(), blue},  // a point of the frame that is a label
    };
    for (const auto &m : moves) {
        move(m.over, m.at);
        EXPECT_EQ(link->palette().color(QPalette::WindowText), m.expected) << m.over->objectName().toStdString();
    }
}

TEST(Splash, ClickOnTheFrameIsNotAClickOnThePicture) {
    Harness h;
    h.splash->show();
    activate(h.splash);
    // The picture ends at y 640 and the frame begins at 642, so y 680 is well inside the frame.
    h.clickPicture(QPoint(700, 680));
    EXPECT_TRUE(h.splash->isVisible());
    EXPECT_TRUE(h.splash->Timer1->isActive());
}

// Without a stand-in, the fifteenth tick builds, loads and shows the real main window.
TEST(Splash, ShowsTheRealMainWindow) {
    VirtualTimeSource time;
    test::FakeSerialLib lib;
    lib.openable = {2};
    test::MemorySettingsStore settings;
    test::RecordingUrlOpener url;
    test::RecordingMessageBoxes boxes;
    Platform platform{&lib, &time, &settings, &url, &boxes};
    AllowSplashTimer = true;
    QPointer<frmSplash> splash = new frmSplash(platform);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    activate(splash);
    // Fifteen ticks in one jump; the main window is built and loaded inside the last of them.
    time.advance(1500);
    EXPECT_FALSE(AllowSplashTimer);
    // The splash hands out no pointer to the window it made, so it is looked up among the
    // top-level widgets.
    QPointer<frmMain> main;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<frmMain *>(w))
            main = m;
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_NE(main->oComm, nullptr);  // loaded
    time.advance(500);
    EXPECT_FALSE(splash && splash->isVisible());
    main->close();
    // Closing merely schedules the deletion, and no event loop runs here to carry it out. Both
    // windows must be gone before the fakes they use leave scope.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(main);
    EXPECT_FALSE(splash);
}

} // namespace
