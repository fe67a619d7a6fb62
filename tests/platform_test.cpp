// The host layer for real: the COM port map, QtSerialLib on a socat pseudo-terminal pair,
// QTimer-based time, QSettings, the URL filter and message boxes.
#include "platform/MessageBox.h"
#include "platform/PortMap.h"
#include "platform/PortText.h"
#include "platform/QuitSignals.h"
#include "platform/QtSerialLib.h"
#include "platform/Settings.h"
#include "platform/TimeSource.h"
#include "platform/UrlOpener.h"

#include "BuildSettings.h"
#include "support/ScopedEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <vector>

#ifdef Q_OS_LINUX
#include "support/RawTty.h"
#include "support/SocatPair.h"
#endif

namespace vn47p {
namespace {

// Runs the host layer against the real system: the port map on temporary directories, the serial
// library on two pseudo-terminals joined by socat, timers on a live event loop, settings files,
// message boxes and signals. PtyLine keeps raw descriptors beside the library, so a test can check
// the device itself, not just the answers of the library. Much of the code acts only while events
// are processed, so tests wait with qWaitFor or QSignalSpy, or queue a callback before a call that
// blocks. Variables and settings paths are redirected first, to keep the user's own configuration
// out of the results.
constexpr int WaitMs = 5000;

using test::ScopedEnv;

// ---------------------------------------------------------------- port map

#ifndef Q_OS_WIN

TEST(PortMap, PortsDirectoryFollowsTheEnvironment) {
    {
        // Lives in its own block, so the first setting ends before the second one for the same
        // variable begins.
        ScopedEnv env("VN47P_PORTS_DIR", "/somewhere/ports");
        EXPECT_EQ(portsDirectory(), "/somewhere/ports");
    }
    ScopedEnv env("VN47P_PORTS_DIR", "");
    // Cleared as well, because a value from the user's session would move the fallback directory.
    // Both variables count as unset when they are empty.
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(portsDirectory(), QDir::homePath() + "/.config/vn47p-debug/ports");
}

TEST(PortMap, NumbersResolveThroughEntriesThenTheFixedRanges) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv env("VN47P_PORTS_DIR", dir.path().toLocal8Bit());
    ScopedEnv host("VN47P_HOST_ROOT", "");  // names only: nothing here looks at the devices
    // An ordinary file stands for the device; resolving a number yields a path and does not open
    // it.
    const QString target = dir.filePath("device");
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, dir.filePath("com3")));      // link overrides ttyS2
    QFile(dir.filePath("com97")).open(QIODevice::WriteOnly);     // the device itself
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("com40")));  // dangling still wins
    QFile(dir.filePath("COM5")).open(QIODevice::WriteOnly);      // not our spelling: ignored

    // Without an entry the number minus the start of its range gives the device: 1 to 32 are ttyS0
    // to 31, 33 to 64 ttyUSB0 to 31, 65 to 96 ttyACM0 to 31. So 64 gives 64 - 33 = 31. 97 to 100
    // exist through an entry alone, hence "" for 98. COM 3 and 40 would be ttyS2 and ttyUSB7 but
    // for their entries. The smallest integer is there because subtracting before the range check
    // would overflow.
    const struct {
        int port;
        QString path;
    } cases[] = {
        {1, "/dev/ttyS0"},     {2, "/dev/ttyS1"},      {3, dir.filePath("com3")},   {5, "/dev/ttyS4"},
        {32, "/dev/ttyS31"},   {33, "/dev/ttyUSB0"},   {40, dir.filePath("com40")}, {64, "/dev/ttyUSB31"},
        {65, "/dev/ttyACM0"},  {96, "/dev/ttyACM31"},  {97, dir.filePath("com97")}, {98, ""},
        {100, ""},             {0, ""},                {-1, ""},                    {101, ""},
        {INT32_MIN, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(devicePathForPort(c.port), c.path) << "COM" << c.port;
}

#endif

// ---------------------------------------------------------------- serial library, no device

TEST(QtSerialLib, EveryRoutineFailsOnAPortThatIsNotOpen) {
    QtSerialLib lib;
    char buf[8] = {};
    unsigned long t = 0;
    EXPECT_LT(lib.sio_ioctl(5, 12, 3), 0);
    EXPECT_LT(lib.sio_flowctrl(5, 0), 0);
    EXPECT_LT(lib.sio_DTR(5, 1), 0);
    EXPECT_LT(lib.sio_RTS(5, 1), 0);
    EXPECT_LE(lib.sio_getbaud(5), 0);
    EXPECT_LT(lib.sio_read(5, buf, sizeof buf), 0);
    EXPECT_LT(lib.sio_write(5, buf, sizeof buf), 0);
    EXPECT_LT(lib.sio_SetWriteTimeouts(5, 100), 0);
    EXPECT_LT(lib.sio_GetWriteTimeouts(5, t), 0);
    lib.sio_close(5);  // harmless
}

#ifndef Q_OS_WIN

TEST(QtSerialLib, OpenFailsForNumbersWithoutAUsableTerminal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv env("VN47P_PORTS_DIR", dir.path().toLocal8Bit());
    // Created and closed first: COM 97 exists as an entry, but a regular file has no terminal
    // settings.
    QFile plain(dir.filePath("com97"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("com98")));
    // This one can be opened, so the refusal has to come from the check for a terminal.
    ASSERT_TRUE(QFile::link("/dev/null", dir.filePath("com99")));

    QtSerialLib lib;
    // Outside 1..100, no entry for 97-100, a plain file, a dangling link, a device that is no terminal.
    for (int port : {0, -1, 101, 1000, 100, 97, 98, 99})
        EXPECT_LT(lib.sio_open(port), 0) << "COM" << port;
    char c;
    // A failed open must not leave the number half registered; a read still fails.
    EXPECT_LT(lib.sio_read(97, &c, 1), 0);
}

#endif

// ---------------------------------------------------------------- pseudo-terminal pair

#ifdef Q_OS_LINUX

using test::RawTty;

// How many descriptors of this process are open on a device (a removed node reads "... (deleted)").
int descriptorsOn(const QString &device) {
    int n = 0;
    // The System filter is needed: without it Qt leaves out links to devices and broken links, the
    // very ones counted here.
    for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target == device || target == device + " (deleted)")
            ++n;
    }
    return n;
}

// Two pseudo-terminals joined by socat: what is written to one end comes out of the other.
class PtyLine : public ::testing::Test {
protected:
    static constexpr int PortA = 7, PortB = 8;

    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine without socat
        // reports skipped tests, not failed ones.
        if (!test::SocatPair::available())
            GTEST_SKIP() << "socat is not installed";
        ASSERT_TRUE(m_line.start(PortA, PortB)) << m_line.error().toStdString();
        // Held from before the library opens it: the device's settings are shared by every
        // descriptor, and an exclusive open would keep a later one out.
        m_devA.emplace(m_line.a());
        m_peer.emplace(m_line.b());
        ASSERT_TRUE(m_devA->ok() && m_peer->ok());
    }

    // The library goes first, while its device still exists; the line is stopped last. It runs
    // after a skipped SetUp too, where the resets find nothing to release.
    void TearDown() override {
        m_lib.reset();
        m_devA.reset();
        m_peer.reset();
        m_line.stop();
    }

    QtSerialLib &lib() { return *m_lib; }

    // Reads through the library until `count` bytes have come or the wait ends.
    QByteArray readAtLeast(int port, int count, int chunk = 1024) {
        QByteArray got;
        std::vector<char> buf(static_cast<size_t>(chunk));
        (void)QTest::qWaitFor([&] {
            int n = lib().sio_read(port, buf.data(), chunk);
            if (n > 0)
                got.append(buf.data(), n);
            return got.size() >= count;
        }, WaitMs);
        return got;
    }

    test::SocatPair m_line;
    std::optional<RawTty> m_devA, m_peer;
    // Held by pointer so that TearDown can destroy it ahead of the other members. It opens nothing
    // until a test calls sio_open.
    std::unique_ptr<QtSerialLib> m_lib = std::make_unique<QtSerialLib>();
};

TEST_F(PtyLine, OpensThroughAnEntryOnceAndAgainAfterClose) {
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    EXPECT_LT(lib().sio_open(PortA), 0) << "already open here";
    // A second library object stands for another program. It keeps its own list of ports, so the
    // refusal must come from a hold on the device.
    QtSerialLib other;
    EXPECT_LT(other.sio_open(PortA), 0) << "held by another user";
    EXPECT_EQ(lib().sio_close(PortA), SIO_OK);
    EXPECT_EQ(other.sio_open(PortA), SIO_OK);
}

TEST_F(PtyLine, EveryBaudCodeIsAppliedToTheDevice) {
    static const long rates[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                 4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    // The index in rates is the code itself, so the order of that table is part of the check: code
    // 12 is 9600 and code 16 is 115200.
    for (int code = 0; code < 20; ++code) {
        ASSERT_EQ(lib().sio_ioctl(PortA, code, 3), SIO_OK) << "code " << code;
        EXPECT_EQ(lib().sio_getbaud(PortA), rates[code]) << "code " << code;
        // Read through the test's own descriptor. sio_getbaud alone could repeat a remembered
        // number while the device runs at another speed.
        auto t = m_devA->settings();
        ASSERT_TRUE(t);
        EXPECT_EQ(long(t->c_ospeed), rates[code]) << "code " << code;
        EXPECT_EQ(long(t->c_ispeed), rates[code]) << "code " << code;
    }
}

TEST_F(PtyLine, LineModesApplyWhatTheDeviceCanHoldAndCountTheRestAsApplied) {
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    // The value 4 in the mode asks for the second stop bit: 3 | 4 = 7 sets it, 24 | 3 = 27 does
    // not contain it. Stop bits are the part of the mode that a pseudo-terminal shows, so they are
    // the part compared here.
    const struct {
        int mode;
        bool twoStops;
    } cases[] = {
        {3, false},      {3 | 4, true},      {8 | 3, false},  {24 | 3, false}, {24 | 3 | 4, true},
        {40 | 3, false}, {56 | 3 | 4, true}, {0, false},      {1 | 4, true},   {2, false},
    };
    for (const auto &c : cases) {
        // The terminal drops parity and short characters without an error. The library has to
        // answer OK all the same, or such devices could not be used with these modes.
        ASSERT_EQ(lib().sio_ioctl(PortA, 12, c.mode), SIO_OK) << "mode " << c.mode;
        auto t = m_devA->settings();
        ASSERT_TRUE(t);
        EXPECT_EQ((t->c_cflag & CSTOPB) != 0, c.twoStops) << "mode " << c.mode;
        EXPECT_EQ(t->c_ospeed, 9600u) << "mode " << c.mode;
        // A pseudo-terminal keeps neither parity nor a character size below eight bits.
        EXPECT_EQ(t->c_cflag & PARENB, 0u) << "mode " << c.mode;
        EXPECT_EQ(t->c_cflag & CSIZE, tcflag_t(CS8)) << "mode " << c.mode;
    }
    EXPECT_EQ(lib().sio_flowctrl(PortA, SIO_FLOW_NONE), SIO_OK);
    EXPECT_EQ(lib().sio_flowctrl(PortA, SIO_FLOW_HW), SIO_OK);
    EXPECT_EQ(lib().sio_flowctrl(PortA, SIO_FLOW_SW), SIO_OK);
    EXPECT_EQ(lib().sio_flowctrl(PortA, SIO_FLOW_NONE), SIO_OK);
    // A pseudo-terminal has no modem lines to switch, yet both calls report success.
    for (int state : {1, 0, 1}) {
        EXPECT_EQ(lib().sio_DTR(PortA, state), SIO_OK);
        EXPECT_EQ(lib().sio_RTS(PortA, state), SIO_OK);
    }
}

TEST_F(PtyLine, CodesOutsideTheTablesAreRefusedAndChangeNothing) {
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    // Sets 115200 first as a marker. Most refused calls below carry code 12, which would change
    // the speed to 9600 if any part of them were applied before the check.
    ASSERT_EQ(lib().sio_ioctl(PortA, 16, 3), SIO_OK);
    // Codes just outside 0 to 19, then modes. The mode values 16, 32 and 48 are refused without 8,
    // although 24, 40 and 56, which contain it, are accepted in the test before this one. 0x100
    // and -1 show that higher bits are not ignored.
    const struct {
        int baud, mode;
    } cases[] = {{-1, 3}, {20, 3}, {1000, 3}, {12, 16 | 3}, {12, 32 | 3}, {12, 48 | 3}, {12, 64 | 3}, {12, 0x100}, {12, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(lib().sio_ioctl(PortA, c.baud, c.mode), SIO_BADPARM) << c.baud << "/" << c.mode;
        EXPECT_EQ(lib().sio_getbaud(PortA), 115200);
        EXPECT_EQ(m_devA->settings()->c_ospeed, 115200u);
    }
    // Flow values must match one of the known settings exactly; single bits or all four together
    // are refused, not rounded to the nearest one.
    for (int flow : {1, 2, 4, 8, 15, -1})
        EXPECT_EQ(lib().sio_flowctrl(PortA, flow), SIO_BADPARM) << flow;
    for (int state : {2, -1}) {
        EXPECT_EQ(lib().sio_DTR(PortA, state), SIO_BADPARM);
        EXPECT_EQ(lib().sio_RTS(PortA, state), SIO_BADPARM);
    }
}

TEST_F(PtyLine, ReadGivesWhatArrivedAtMostLenAndZeroWhenNothing) {
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    char buf[1024];
    // An open port with nothing to read gives 0, which callers must keep apart from the negative
    // error values.
    EXPECT_EQ(lib().sio_read(PortA, buf, sizeof buf), 0);

    // The length is given because the frame contains a zero byte that would end a C string.
    ASSERT_TRUE(m_peer->write(QByteArray("\x01\x03\x02\x00\xFD\x79\xC5", 7)));
    // At most 3 bytes a call: the 7 bytes need at least three reads and must join up without loss.
    EXPECT_EQ(readAtLeast(PortA, 7, 3), QByteArray("\x01\x03\x02\x00\xFD\x79\xC5", 7));
    EXPECT_EQ(lib().sio_read(PortA, buf, sizeof buf), 0);

    // Bytes already in the driver are read even when the event loop has not run since they came.
    ASSERT_TRUE(m_peer->write("xyz"));
    ASSERT_TRUE(m_devA->waitReadable(WaitMs));
    // Takes two of the three bytes; the third has to stay available for the next call.
    EXPECT_EQ(lib().sio_read(PortA, buf, 2), 2);
    EXPECT_EQ(QByteArray(buf, 2), "xy");
    EXPECT_EQ(lib().sio_read(PortA, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'z');
}

TEST_F(PtyLine, WrittenBytesArriveAtTheOtherEndInOrder) {
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    const QByteArray frame("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
    // A write returns the number of bytes taken, here the full 8, and the next write must follow
    // it without a gap or a change of order.
    EXPECT_EQ(lib().sio_write(PortA, frame.constData(), int(frame.size())), 8);
    EXPECT_EQ(lib().sio_write(PortA, "tail", 4), 4);
    QByteArray got;
    // The far end may get the 12 bytes in several pieces, so they are collected over repeated
    // looks.
    EXPECT_TRUE(QTest::qWaitFor([&] { got += m_peer->readAvailable(); return got.size() >= 12; }, WaitMs));
    EXPECT_EQ(got, frame + "tail");
    // Writing nothing is a success with count 0, not an error.
    EXPECT_EQ(lib().sio_write(PortA, "", 0), 0);
}

TEST_F(PtyLine, TwoOpenPortsKeepTheirOwnWriteTimeoutsAndTalkToEachOther) {
    m_peer.reset();  // the library takes this end itself
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    ASSERT_EQ(lib().sio_open(PortB), SIO_OK);
    // Different values on the two ports show that the timeout is stored per port and the second
    // call does not overwrite the first.
    EXPECT_EQ(lib().sio_SetWriteTimeouts(PortA, 250), SIO_OK);
    EXPECT_EQ(lib().sio_SetWriteTimeouts(PortB, 512), SIO_OK);
    unsigned long a = 0, b = 0;
    EXPECT_EQ(lib().sio_GetWriteTimeouts(PortA, a), SIO_OK);
    EXPECT_EQ(lib().sio_GetWriteTimeouts(PortB, b), SIO_OK);
    EXPECT_EQ(a, 250u);
    EXPECT_EQ(b, 512u);

    EXPECT_EQ(lib().sio_write(PortA, "ping", 4), 4);
    EXPECT_EQ(readAtLeast(PortB, 4), "ping");
    EXPECT_EQ(lib().sio_write(PortB, "pong", 4), 4);
    EXPECT_EQ(readAtLeast(PortA, 4), "pong");
}

TEST_F(PtyLine, AWriteThatCannotGoOutGivesUpAfterTheTimeout) {
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    ASSERT_EQ(lib().sio_SetWriteTimeouts(PortA, 200), SIO_OK);
    // Nobody reads the far end, so the buffers of both terminals and of socat fill up.
    const QByteArray flood(4 << 20, 'F');
    // A timeout gives a negative value, even though some of the bytes have gone out; the caller
    // gets no count of them.
    EXPECT_LT(lib().sio_write(PortA, flood.constData(), int(flood.size())), 0);
    char c;
    EXPECT_GE(lib().sio_read(PortA, &c, 1), 0) << "the port stays usable";
}

TEST_F(PtyLine, ProbingAHundredNumbersFindsTheEntryAndLeavesEverythingClosed) {
    std::vector<int> found;
    QElapsedTimer clock;
    clock.start();
    for (int port = 1; port <= 100; ++port) {
        if (lib().sio_open(port) == SIO_OK)
            found.push_back(port);
        // Called for numbers that did not open as well, as a port scan would do it.
        lib().sio_close(port);
    }
    RecordProperty("probe_ms", std::to_string(clock.elapsed()));
    // Looks for the two known ports rather than an exact list, because the machine may have serial
    // ports of its own among the numbers.
    EXPECT_NE(std::find(found.begin(), found.end(), PortA), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), PortB), found.end());
    QtSerialLib other;
    // A different library object can open both, so the scan kept no hold on them.
    EXPECT_EQ(other.sio_open(PortA), SIO_OK);
    EXPECT_EQ(other.sio_open(PortB), SIO_OK);
}

TEST_F(PtyLine, AVanishedDeviceFailsReadsAndWritesUntilClosed) {
    // Both of the test's own descriptors are closed, so the count below is the library's alone.
    m_devA.reset();
    m_peer.reset();
    ASSERT_EQ(lib().sio_open(PortA), SIO_OK);
    // Resolved before the line stops, while the link still leads to the device; descriptorsOn
    // needs this path.
    const QString device = QFileInfo(m_line.a()).canonicalFilePath();
    ASSERT_EQ(descriptorsOn(device), 1);
    m_line.stop();
    // Left to the event loop alone, the hung-up descriptor is let go: no busy wake-ups until the next read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return descriptorsOn(device) == 0; }, WaitMs));
    char buf[16];
    EXPECT_LT(lib().sio_read(PortA, buf, sizeof buf), 0);
    // Asked twice, since the first error must not clear the state and let the next read answer 0
    // as if the port were quiet.
    EXPECT_LT(lib().sio_read(PortA, buf, sizeof buf), 0);
    EXPECT_LT(lib().sio_write(PortA, "x", 1), 0);
    EXPECT_LT(lib().sio_ioctl(PortA, 12, 3), 0);
    EXPECT_LE(lib().sio_getbaud(PortA), 0);
    // The library has already let the descriptor go, but the number stays taken until sio_close.
    // After that the open fails for another reason: there is no device.
    EXPECT_LT(lib().sio_open(PortA), 0) << "still ours until closed";
    EXPECT_EQ(lib().sio_close(PortA), SIO_OK);
    EXPECT_LT(lib().sio_open(PortA), 0) << "the device is gone";
}

#endif  // Q_OS_LINUX

// ---------------------------------------------------------------- time

TEST(RealTimeSource, ATimerTicksAndStops) {
    RealTimeSource time;
    auto t = time.createTimer();
    QSignalSpy spy(t.get(), &ITimer::tick);
    t->setInterval(10);
    // Setting an interval does not start the timer; start() has to follow.
    EXPECT_FALSE(t->isActive());
    t->start();
    EXPECT_TRUE(t->isActive());
    EXPECT_EQ(t->interval(), 10);
    EXPECT_TRUE(spy.wait(WaitMs));
    t->stop();
    EXPECT_FALSE(t->isActive());
    const auto ticks = spy.count();
    // A later timer's tick proves the event loop ran past the stopped one's interval.
    auto later = time.createTimer();
    QSignalSpy laterSpy(later.get(), &ITimer::tick);
    // Four times the stopped timer's interval, so a tick still to come from the first one would
    // have been counted by then.
    later->setInterval(40);
    later->start();
    EXPECT_TRUE(laterSpy.wait(WaitMs));
    EXPECT_EQ(spy.count(), ticks);
}

// Restarting a running timer puts its countdown back to a full interval; enabling one that
// already runs leaves the countdown alone.
TEST(RealTimeSource, RestartingPostponesTheTickEnablingDoesNot) {
    enum class Poke { Start, SetInterval, Enable };
    const struct {
        Poke poke;
        bool postpones;
    } cases[] = {{Poke::Start, true}, {Poke::SetInterval, true}, {Poke::Enable, false}};
    for (const auto &c : cases) {
        RealTimeSource time;
        auto slow = time.createTimer();
        auto fast = time.createTimer();
        // The postponed timer gets 400 ms against pokes about 10 ms apart, so a slow machine does
        // not let it expire by accident. The one that must fire despite the poking gets 150 ms,
        // well inside the poking phase.
        const int slowMs = c.postpones ? 400 : 150;
        slow->setInterval(slowMs);
        fast->setInterval(10);
        // -1 means the slow timer has not fired; afterwards it holds the number of fast ticks at
        // its first tick.
        int fastTicks = 0, fastTicksAtSlow = -1;
        QObject::connect(fast.get(), &ITimer::tick, [&] {
            ++fastTicks;
            // Keep poking for twice the slow interval's worth of fast ticks.
            if (fastTicks <= 2 * slowMs / 10) {
                switch (c.poke) {
                case Poke::Start: slow->start(); break;
                case Poke::SetInterval: slow->setInterval(slowMs); break;
                case Poke::Enable: slow->setEnabled(true); break;
                }
            }
        });
        QObject::connect(slow.get(), &ITimer::tick, [&] {
            // Keeps the first tick; the slow timer may repeat before the test ends.
            if (fastTicksAtSlow < 0)
                fastTicksAtSlow = fastTicks;
        });
        QSignalSpy slowSpy(slow.get(), &ITimer::tick);
        slow->start();
        fast->start();
        // Twice the usual wait, because the postponed timer first sits through the whole poking
        // phase.
        ASSERT_TRUE(slowSpy.wait(WaitMs * 2));
        if (c.postpones)
            EXPECT_GT(fastTicksAtSlow, 2 * slowMs / 10) << "the slow timer fired while being restarted";
        else
            EXPECT_LE(fastTicksAtSlow, 2 * slowMs / 10) << "enabling restarted the countdown";
    }
}

TEST(RealTimeSource, TickCountFollowsTheClock) {
    RealTimeSource time;
    auto t = time.createTimer();
    t->setInterval(30);
    QSignalSpy spy(t.get(), &ITimer::tick);
    const std::uint32_t before = time.tickCount();
    t->start();
    ASSERT_TRUE(spy.wait(WaitMs));
    const std::uint32_t elapsed = time.tickCount() - before;  // unsigned: right across the wrap too
    // Some milliseconds below the 30 are allowed, since a timer and the tick count need not agree
    // exactly. The upper bound catches a count in another unit or one that runs backwards, which
    // would give a huge unsigned value.
    EXPECT_GE(elapsed, 25u);
    EXPECT_LT(elapsed, 60000u);
}

TEST(RealTimeSource, ProcessEventsRunsWhatIsPending) {
    RealTimeSource time;
    bool ran = false;
    // A timer of 0 ms runs when events are next processed, not here, so ran can become true
    // through processEvents alone.
    QTimer::singleShot(0, [&] { ran = true; });
    time.processEvents();
    EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------- settings

class SettingsStore : public ::testing::Test {
protected:
    // The paths are global to Qt and apply to QSettings objects created afterwards, so this must
    // come before a test makes its store.
    void SetUp() override {
        ASSERT_TRUE(s_dir.isValid());
        // Every QSettings of this program now lives in the temporary directory.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, s_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, s_dir.path());
    }
    // Static, because the paths set in SetUp stay in force for the rest of the program; a
    // directory per test would be deleted while Qt still points to it.
    static QTemporaryDir s_dir;
};
QTemporaryDir SettingsStore::s_dir;

TEST_F(SettingsStore, WrittenValuesComeBackAndMissingOnesGiveTheDefault) {
    const QString app = "vn47p-settings-probe";
    QtSettingsStore store(app);
    EXPECT_EQ(store.read("Config", "ComPort", "1"), "1");
    store.write("Config", "ComPort", "3");
    store.write("Config", "Baudrate", "115200");
    EXPECT_EQ(store.read("Config", "ComPort", "1"), "3");
    // A second store under the same name must see what the first one wrote, although the first
    // still exists.
    QtSettingsStore again(app);
    EXPECT_EQ(again.read("Config", "Baudrate", "9600"), "115200");
    // The same key in another group, and below under another program name, is a different value:
    // both give the default.
    EXPECT_EQ(again.read("Other", "Baudrate", "9600"), "9600");
    EXPECT_EQ(QtSettingsStore("another-name").read("Config", "ComPort", "1"), "1");
    // Opened with Qt directly to fix where the values lie: the name serves as organisation and as
    // application, and the key is group/name. A change there would lose the settings that users
    // already have.
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, app, app);
    // Also proves that the redirection worked and the user's real settings were not touched.
    EXPECT_TRUE(raw.fileName().startsWith(s_dir.path())) << raw.fileName().toStdString();
    EXPECT_EQ(raw.value("Config/ComPort").toString(), "3");
}

// Without a name the store takes that of the running executable, so renaming the program gives it
// separate settings.
TEST_F(SettingsStore, TheDefaultNameIsTheExecutablesWithoutExtension) {
    QtSettingsStore store;
    EXPECT_EQ(store.appName(), QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    EXPECT_EQ(store.appName(), "platform_test");
}

// ---------------------------------------------------------------- url, message boxes

TEST(DesktopUrl, OnlyWebAddressesAreOpened) {
    const struct {
        const char *target, *url;
    } cases[] = {
        {"www.quorvex.com", "http://www.quorvex.com"},
        {"  www.quorvex.com ", "http://www.quorvex.com"},
        {"https://www.quorvex.com/a?b=1", "https://www.quorvex.com/a?b=1"},
        {"HTTP://www.quorvex.com", "http://www.quorvex.com"},
        {"", ""},
        {"/usr/bin/xterm", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"ftp://www.quorvex.com", ""},
        {"mailto:x@quorvex.com", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desktopUrlFor(c.target).toString(), QString(c.url)) << c.target;
    EXPECT_TRUE(desktopUrlFor(build::MakerUrl).isValid()) << "the configured maker address must open";
}

TEST(QtMessageBoxes, ShowsTextTitleIconAndOneOkButton) {
    const struct {
        MsgIcon icon;
        QMessageBox::Icon expected;
    } cases[] = {{MsgIcon::None, QMessageBox::NoIcon},
                 {MsgIcon::Information, QMessageBox::Information},
                 {MsgIcon::Warning, QMessageBox::Warning}};
    for (const auto &c : cases) {
        QString text, title;
        // Starts with an icon that no row expects, so a callback that did not run cannot pass for
        // a correct one.
        QMessageBox::Icon icon = QMessageBox::Critical;
        int buttons = -1;
        bool okIsThere = false;
        // Queued before show(), which blocks in an event loop of its own; the callback runs inside
        // that loop, while the box is open.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = int(box->buttons().size());
            QAbstractButton *ok = box->button(QMessageBox::Ok);
            okIsThere = ok != nullptr;
            // The box must be closed in either case, or show() would not return and the test would
            // hang.
            if (ok)
                ok->click();
            else
                box->reject();
        });
        QtMessageBoxes().show(nullptr, "串口打开失败", "VN47-P调试软件", c.icon);
        EXPECT_EQ(text, "串口打开失败");
        EXPECT_EQ(title, "VN47-P调试软件");
        EXPECT_EQ(icon, c.expected);
        EXPECT_EQ(buttons, 1);
        EXPECT_TRUE(okIsThere);
    }
}

TEST(QtMessageBoxes, AQuestionHasYesAndNoAndGivesTheAnswer) {
    for (const bool yes : {true, false}) {
        QString text, yesText, noText;
        QMessageBox::StandardButton preset = QMessageBox::NoButton;
        // As with show(), the answer has to be queued before ask() blocks. Running it for both
        // buttons makes sure the result follows the click and is not a fixed value.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            ASSERT_EQ(box->buttons().size(), 2);
            yesText = box->button(QMessageBox::Yes)->text();
            noText = box->button(QMessageBox::No)->text();
            // Read before the click, while the box and its default button still exist.
            preset = box->standardButton(box->defaultButton());
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(QtMessageBoxes().ask(nullptr, "是否按此重新打开串口?", "VN47-P调试软件"), yes);
        EXPECT_EQ(text, "是否按此重新打开串口?");
        EXPECT_EQ(yesText, "是");
        EXPECT_EQ(noText, "否");
        EXPECT_EQ(preset, QMessageBox::No) << "Enter leaves everything as it is";
    }
}

// ---------------------------------------------------------------- words for the command line

TEST(PortText, ABusyDeviceNamesItsHolderOrTheStaleLockAndItsRemoval) {
    // The same object is filled step by step, so each sentence shows what one more known fact
    // adds: no holder, a pid, a program name, then a stale lock file.
    SioPortInfo why;
    why.reason = SIO_R_BUSY;
    EXPECT_EQ(BusyText(why), "the device is busy (another program holds it)");
    why.holderPid = 4242;
    EXPECT_EQ(BusyText(why), "the device is busy (pid 4242)");
    why.holderName = "minicom";
    EXPECT_EQ(BusyText(why), "the device is busy (program minicom, pid 4242)");
    why.staleLock = "/run/lock/LCK..ttyUSB0";
    // A stale lock changes the advice, as there is no program left to close. The path appears
    // twice, once in the statement and once in the command to copy.
    EXPECT_EQ(BusyText(why), "the device is busy: the lock file /run/lock/LCK..ttyUSB0 was left by a program that has "
                             "ended (program minicom, pid 4242); remove it as root, or with sudo: rm -f "
                             "/run/lock/LCK..ttyUSB0");
    EXPECT_EQ(OtherReaderText(), "another program may be reading the port, taking the module's replies before they "
                                 "are read here; close that program");
    EXPECT_EQ(OtherReaderText({77, "cat"}), "another program may be reading the port (program cat, pid 77), taking "
                                            "the module's replies before they are read here; close that program");
}

// A word of harmless characters stays as it is; others go in single quotes, where the shell
// expands nothing. A single quote cannot stand inside them, so it closes the quotes, adds an
// escaped quote and opens them again: a'b becomes 'a'\''b'. The empty word needs '' or it would
// vanish from the command.
TEST(PortText, AWordIsQuotedForTheShellWhenItNeedsIt) {
    const struct {
        const char *word, *quoted;
    } rows[] = {{"/run/lock/LCK..ttyUSB0", "/run/lock/LCK..ttyUSB0"},
                {"/tmp/LCK..my port", "'/tmp/LCK..my port'"},
                {"/tmp/a'b", "'/tmp/a'\\''b'"},
                {"/tmp/$(reboot)", "'/tmp/$(reboot)'"},
                {"/tmp/a;b", "'/tmp/a;b'"},
                {"", "''"}};
    for (const auto &r : rows)
        EXPECT_EQ(ShellQuoted(r.word), r.quoted) << r.word;
}

// ---------------------------------------------------------------- signals that ask a program to end

#ifdef Q_OS_UNIX
TEST(QuitSignals, EachOfTheThreeArrivesOnTheEventLoopAndTheDefaultComesBack) {
    std::vector<int> got;
    {
        // The inner block ends the object's life before the default handling is checked below.
        QuitSignals quit;
        ASSERT_TRUE(quit.ok());
        QObject::connect(&quit, &QuitSignals::Received, [&](int signo) { got.push_back(signo); });
        // Signal handling belongs to the whole process, so a second object has to report that it
        // is not in charge; the first goes on working.
        QuitSignals second;
        EXPECT_FALSE(second.ok()) << "one in a program";
        for (int signo : {SIGTERM, SIGHUP, SIGINT})
            ASSERT_EQ(::raise(signo), 0);
        // The bytes are in the pipe once raise returns; the notifier fires at the next look.
        for (int i = 0; i < 10 && got.size() < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // The order of raising is kept, and each signal is reported once.
    EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
    struct sigaction now {};
    // With a null new action sigaction changes nothing and reports the current handler.
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}
#endif

} // namespace
} // namespace vn47p
