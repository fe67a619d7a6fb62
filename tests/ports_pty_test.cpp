// The serial layer and the window on a socat pseudo-terminal pair, with real timers: a line that
// floods faster than the poll drains it, and a device that goes away under the open port.
#include "platform/QtSerialLib.h"
#include "platform/TimeSource.h"
#include "serial/cComm.h"
#include "support/PairComm.h"
#include "support/SocatPair.h"
#include "support/WindowHarness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vn47p;

namespace {

constexpr int kPort = 7;
constexpr int kWaitMs = 5000;

long ResidentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

class FloodLine : public test::PairComm {
protected:
    FloodLine() : PairComm(kPort, false) {}
};

TEST_F(FloodLine, CostsNoMemoryBeyondTheBoundAndReadsWorkAgainOnceItStops) {
    ASSERT_EQ(m_comm->OpenComm(kPort, 9600, 0, 0), 0);
    QTest::qWait(200);
    const long before = ResidentKiB();

    // The far end sends as fast as the line takes it, up to 64 MiB or for three seconds.
    constexpr qint64 kFlood = 64LL << 20;
    const QByteArray chunk(64 * 1024, '\x55');
    qint64 pushed = 0;
    QElapsedTimer clock;
    clock.start();
    while (pushed < kFlood && clock.elapsed() < 3000) {
        const ssize_t n = ::write(m_peer->fd(), chunk.constData(), size_t(chunk.size()));
        if (n > 0)
            pushed += n;
        else if (errno == EAGAIN)
            QTest::qWait(5);
        else
            FAIL() << "write: " << errno;
        QCoreApplication::processEvents();
    }
    const long after = ResidentKiB();
    std::cout << "flood: " << pushed / 1024 << " KiB taken by the line in " << clock.elapsed() << " ms; resident "
              << before << " KiB before, " << after << " KiB after (+" << after - before << " KiB)\n";
    RecordProperty("pushed_kib", std::to_string(pushed / 1024));
    RecordProperty("rss_before_kib", std::to_string(before));
    RecordProperty("rss_after_kib", std::to_string(after));
    // The poll takes 20 KiB a second; past the bound and the kernel's own buffers the sender waits.
    EXPECT_LT(pushed, 4LL << 20) << "nothing held the sender back";
    EXPECT_LT(after - before, 8 * 1024) << "the flood grew the program";

    // Once the far end stops, what the kernel held back drains and then a frame comes through.
    // The far end itself waits for room on the line before the frame goes.
    const QByteArray marker("\x01\x03\x02\x00\xFD\x79\xC5", 7);
    qsizetype markerSent = 0;
    QByteArray tail;
    const bool through = QTest::qWaitFor([&] {
        if (markerSent < marker.size()) {
            const ssize_t n = ::write(m_peer->fd(), marker.constData() + markerSent, size_t(marker.size() - markerSent));
            if (n > 0)
                markerSent += n;
        }
        if (m_comm->DataLen() > 0) {
            const ByteFrame got = m_comm->GetData();
            tail.append(reinterpret_cast<const char *>(got.data()), qsizetype(got.size()));
            tail = tail.right(64);
        }
        return tail.endsWith(marker);
    }, 30000);
    EXPECT_TRUE(through) << "the frame after the flood never arrived";
    std::cout << "drained and read again after " << clock.elapsed() << " ms\n";
}

class GoneWindow : public ::testing::Test, public test::RealWindow {
protected:
    void SetUp() override {
        if (!test::SocatPair::available())
            GTEST_SKIP() << "socat is not installed";
        QLocale::setDefault(QLocale::c());
        ASSERT_TRUE(m_line.start(kPort)) << m_line.error().toStdString();
        MakeWindow();
        Combo("ComboPort")->setCurrentIndex(Combo("ComboPort")->findText("COM7"));
        ASSERT_GE(Combo("ComboPort")->currentIndex(), 0);
        Combo("Combt")->setCurrentIndex(Combo("Combt")->findText("9600"));
    }
    void TearDown() override {
        w.reset();
        m_line.stop();
    }
    QString Device() const { return QFileInfo(m_line.a()).canonicalFilePath(); }

    test::SocatPair m_line;
};

TEST_F(GoneWindow, TheDeviceGoingAwayIsSaidOnceAndThePortStaysOpenUntilClosed) {
    EXPECT_EQ(Combo("ComboPort")->itemData(Combo("ComboPort")->currentIndex(), Qt::ToolTipRole).toString(), Device());
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_TRUE(Monitor().contains(QStringLiteral("提示: 已打开 COM7 (%1) 波特率 9600, 校验 None, 停止位 1\n").arg(Device())))
        << Monitor().toStdString();
    m_line.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Monitor().contains(QStringLiteral("提示: 串口已断开")); }, kWaitMs));
    QTest::qWait(500);
    EXPECT_EQ(Monitor().count(QStringLiteral("提示: 串口已断开")), 1);
    EXPECT_TRUE(w->oComm->PortOpen());
    EXPECT_TRUE(Button("cmdClosePort")->isEnabled());
    Click("cmdClosePort");
    EXPECT_FALSE(w->oComm->PortOpen());
}

TEST_F(GoneWindow, APortHeldByAnotherProgramIsSaidSo) {
    QtSerialLib other;
    ASSERT_EQ(other.sio_open(kPort), SIO_OK);
    Click("cmdOpenPort");
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_TRUE(Monitor().endsWith(QStringLiteral("提示: 打开 COM7 (%1) 失败: 设备被占用\n").arg(Device())))
        << Monitor().toStdString();
}

std::string CommOf(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string();
}

// A child that holds the device open until told, reading it as cat does.
class Holder {
public:
    explicit Holder(const QString &device) {
        if (::pipe(m_ready) != 0 || ::pipe(m_release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
            char c = fd >= 0 ? 'y' : 'n';
            (void)!::write(m_ready[1], &c, 1);
            pollfd p[2] = {{fd, POLLIN, 0}, {m_release[0], POLLIN, 0}};
            char buf[256];
            while (::poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN))
                if (p[0].revents & POLLIN)
                    (void)!::read(fd, buf, sizeof buf);
            ::_exit(0);
        }
        char c = 0;
        m_ok = m_pid > 0 && ::read(m_ready[0], &c, 1) == 1 && c == 'y';
    }
    ~Holder() {
        if (m_pid > 0) {
            (void)!::write(m_release[1], "x", 1);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_ready[0], m_ready[1], m_release[0], m_release[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const { return m_ok; }
    pid_t pid() const { return m_pid; }

private:
    int m_ready[2] = {-1, -1}, m_release[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_ok = false;
};

// A reader without a lock, as cat is: the terminal's bytes go to whichever reads first. The
// window says so right after the open, and no more than once.
TEST_F(GoneWindow, AnotherReaderOfThePortIsSaidRightAfterTheOpen) {
    Holder cat(Device());
    ASSERT_TRUE(cat.ok());
    const QString said = QStringLiteral("提示: COM7 (%1): 另一个程序可能正在读取此串口 (程序 %2, pid %3), 模块的应答会被它读走; "
                                        "请关闭那个程序\n")
                             .arg(Device(), QString::fromStdString(CommOf(cat.pid())))
                             .arg(cat.pid());
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_TRUE(Monitor().endsWith(said)) << Monitor().toStdString();
    Click("Command8");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Monitor().contains(QStringLiteral("提示: 无应答 (COM7 9600")); }, kWaitMs));
    EXPECT_EQ(Monitor().count(QStringLiteral("另一个程序可能正在读取此串口")), 1);
}

TEST_F(GoneWindow, TheOtherEndOfThePseudoTerminalIsNoOtherReader) {
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_FALSE(serial.sio_sharing(kPort).seen) << "socat holds the terminal's master and its slave";
}

} // namespace
