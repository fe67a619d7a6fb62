// The detector in virtual time, against a real port object over the in-memory serial library,
// and the window's side of a scan.
#include "detect/cAutoComm.h"
#include "serial/cComm.h"
#include "ui/frmMain.h"

#include "support/FakeSerialLib.h"
#include "support/VirtualTimeSource.h"
#include "support/WindowHarness.h"

#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace vn47p;
using vn47p::test::FakeSerialLib;
using vn47p::test::VirtualTimeSource;

namespace {

const ByteFrame kProbe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};

// What a module answers to the probe: five registers from station 1, with a valid CRC.
ByteFrame moduleReply() {
    ByteFrame f = {0x01, 0x03, 0x0A, 0x00, 0xFD, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01};
    const std::uint16_t crc = Crc16Modbus(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

struct Event {
    char kind;  // S start, E end, R received, A all done
    int port = 0;
    int rate = 0;
    bool ok = false;
    std::uint64_t at = 0;
    bool operator==(const Event &o) const {
        return kind == o.kind && port == o.port && rate == o.rate && ok == o.ok && at == o.at;
    }
};

std::string describe(const Event &e) {
    return std::string(1, e.kind) + "(" + std::to_string(e.port) + "," + std::to_string(e.rate) + "," +
           (e.ok ? "ok" : "-") + ")@" + std::to_string(e.at);
}

std::string describe(const std::vector<Event> &events) {
    std::string s;
    for (const auto &e : events)
        s += describe(e) + "\n";
    return s;
}

// The detector on a real port object, with the borrowed timer's first listener standing in for
// the window's tick handler, which stops the timer before the step runs.
struct Bench {
    VirtualTimeSource time;
    FakeSerialLib lib;
    std::unique_ptr<ITimer> poll = time.createTimer();
    std::unique_ptr<ITimer> timer1 = time.createTimer();
    std::unique_ptr<cComm> comm = std::make_unique<cComm>(lib, time);
    cAutoComm *ac = new cAutoComm(time);
    std::vector<Event> events;
    std::vector<ByteFrame> received;
    bool continueAfterReply = false;

    Bench() {
        comm->InitObject(poll.get());
        QObject::connect(timer1.get(), &ITimer::tick, timer1.get(), [t = timer1.get()] { t->stop(); });
        QObject::connect(ac, &cAutoComm::StartDetect, [this](int p, int r) { events.push_back({'S', p, r, false, time.now()}); });
        QObject::connect(ac, &cAutoComm::EndDetect,
                         [this](int p, int r, bool ok) { events.push_back({'E', p, r, ok, time.now()}); });
        QObject::connect(ac, &cAutoComm::RecvData, [this](ByteFrame &d, bool &go) {
            received.push_back(d);
            events.push_back({'R', ac->ComPort(), ac->Baudrate(), false, time.now()});
            go = continueAfterReply;
        });
        QObject::connect(ac, &cAutoComm::AllOK, [this] { events.push_back({'A', 0, 0, false, time.now()}); });
    }
    ~Bench() { delete ac; }

    void start() {
        ac->InitComm(comm.get(), timer1.get(), kProbe);
        ac->StartAutoDetect();
    }
    // Answers the probe on one port whenever that port runs at one of the given baud codes.
    void peer(int port, std::set<int> baudCodes, ByteFrame reply = moduleReply()) {
        lib.onWrite = [this, port, baudCodes, reply](int p, const std::vector<std::uint8_t> &) {
            if (p == port && baudCodes.count(lib.ports[p].baudCode))
                lib.arrive(p, reply);
        };
    }
    bool finished() const { return !events.empty() && events.back().kind == 'A'; }
    void runToEnd() {
        for (int i = 0; i < 100000 && !finished(); ++i)
            if (!time.runNext())
                break;
    }
};

struct RateTimeout {
    int rate;
    int timeoutMs;  // 0: refused by the serial layer, no probe sent
};
// The list in scan order with the wait after each probe.
const std::vector<RateTimeout> kRates = {{300, 1200},  {600, 600},   {1200, 300},  {2400, 150},
                                         {4800, 100},  {9600, 100},  {19200, 100}, {38400, 100},
                                         {56000, 0},   {57600, 100}, {115200, 100}};

// The events of a scan in which nothing answers: a port that opens is tried at every rate, one
// that does not costs one attempt; 10 ms between attempts; the first one 300 ms after the start.
std::vector<Event> silentScan(const std::set<int> &openable) {
    std::vector<Event> ev;
    std::uint64_t t = 300;
    for (int port = 1; port <= 16; ++port) {
        for (const auto &r : kRates) {
            ev.push_back({'S', port, r.rate, false, t});
            if (!openable.count(port)) {
                ev.push_back({'E', port, r.rate, false, t});
                t += 10;
                break;
            }
            t += static_cast<std::uint64_t>(r.timeoutMs);
            ev.push_back({'E', port, r.rate, false, t});
            t += 10;
        }
    }
    ev.push_back({'A', 0, 0, false, t});
    return ev;
}

TEST(DetectTimeout, FormulaRoundsHalfToEvenAndHasAFloor) {
    struct Case {
        std::size_t bytes;
        int rate;
        int expected;
    };
    const Case cases[] = {
        {8, 300, 1200}, {8, 600, 600}, {8, 1200, 300}, {8, 2400, 150}, {8, 4800, 100}, {8, 9600, 100},
        {8, 19200, 100}, {8, 38400, 100}, {8, 115200, 100},
        // Exact halves in binary: 2812.5 goes down to the even 2812, 8437.5 up to 8438.
        {1, 16, 2812}, {3, 16, 8438},
        {0, 9600, 100}, {8, 0, 100},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cAutoComm::ReplyTimeoutMs(c.bytes, c.rate), c.expected) << c.bytes << " bytes at " << c.rate;
}

TEST(DetectEngine, FreshDetectorHoldsTheListAndIsIdle) {
    VirtualTimeSource time;
    cAutoComm ac(time);
    std::vector<std::int32_t> rates;
    for (const auto &r : kRates)
        rates.push_back(r.rate);
    EXPECT_EQ(ac.BaudList(), rates);
    EXPECT_EQ(ac.DetectState(), 0);
    EXPECT_EQ(ac.ComPort(), 0);
    EXPECT_EQ(ac.BaudIndex(), -1);
}

struct SilentCase {
    const char *name;
    std::set<int> openable;
};

void PrintTo(const SilentCase &c, std::ostream *os) { *os << c.name; }

class DetectSilentScan : public ::testing::TestWithParam<SilentCase> {};

TEST_P(DetectSilentScan, EveryAttemptAndEveryWaitInOrder) {
    Bench b;
    b.lib.openable = GetParam().openable;
    b.start();
    EXPECT_EQ(b.ac->DetectState(), 1);
    b.runToEnd();
    const auto expected = silentScan(GetParam().openable);
    ASSERT_EQ(b.events, expected) << "got:\n" << describe(b.events);
    // The scan leaves the port closed and the borrowed timer stopped at the gap between attempts.
    for (int port = 1; port <= 16; ++port)
        EXPECT_FALSE(b.lib.isOpen(port)) << port;
    EXPECT_FALSE(b.timer1->isActive());
    EXPECT_EQ(b.timer1->interval(), 10);
    EXPECT_FALSE(b.comm->PortOpen());
    // Every port that opened got the probe at each rate the serial layer knows, 57600 and
    // 115200 included.
    for (int port : GetParam().openable) {
        std::vector<long> bauds;
        for (const auto &c : b.lib.calls)
            if (c.fn == "sio_ioctl" && c.port == port)
                bauds.push_back(c.args.at(0));
        EXPECT_EQ(bauds, (std::vector<long>{5, 6, 7, 9, 10, 12, 13, 14, 15, 16})) << port;
        EXPECT_EQ(b.lib.written(port), std::vector<std::vector<std::uint8_t>>(10, kProbe)) << port;
    }
    std::printf("[ scan      ] %s: AllOK after %llu ms of virtual time\n", GetParam().name,
                static_cast<unsigned long long>(expected.back().at));
}

INSTANTIATE_TEST_SUITE_P(Ports, DetectSilentScan,
                         ::testing::Values(SilentCase{"no port opens", {}}, SilentCase{"COM1 opens", {1}},
                                           SilentCase{"COM2 and COM16 open", {2, 16}},
                                           SilentCase{"all 16 ports open", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                                            13, 14, 15, 16}}),
                         [](const auto &info) {
                             std::string n;
                             for (const char *p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(DetectEngine, FirstAttemptComes300msAfterTheStart) {
    Bench b;
    b.lib.openable = {1};
    b.start();
    b.time.advance(299);
    EXPECT_TRUE(b.events.empty());
    b.time.advance(1);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(b.events[0], (Event{'S', 1, 300, false, 300}));
    EXPECT_TRUE(b.comm->PortOpen());
    EXPECT_EQ(b.ac->DetectState(), 2);
    EXPECT_EQ(b.timer1->interval(), 1200);
}

struct ReplyCase {
    const char *name;
    std::set<int> openable;
    int port;
    int baudCode;
    int rate;
};

void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class DetectReply : public ::testing::TestWithParam<ReplyCase> {};

// A module answers at once; its reply is reported for the attempt that provoked it, at every
// rate, although the port object frames a burst only 100 ms or more after its last byte.
TEST_P(DetectReply, IsTakenByItsOwnAttempt) {
    const auto &c = GetParam();
    Bench b;
    b.lib.openable = c.openable;
    b.peer(c.port, {c.baudCode});
    b.start();
    b.runToEnd();
    ASSERT_GE(b.events.size(), 4u);
    const std::vector<Event> tail(b.events.end() - 4, b.events.end());
    EXPECT_EQ(tail[0].kind, 'S');
    EXPECT_EQ(tail[0].port, c.port);
    EXPECT_EQ(tail[0].rate, c.rate);
    EXPECT_EQ(tail[1].kind, 'R');
    EXPECT_EQ(tail[1].port, c.port);
    EXPECT_EQ(tail[1].rate, c.rate);
    EXPECT_EQ(tail[2], (Event{'E', c.port, c.rate, true, tail[1].at}));
    EXPECT_EQ(tail[3], (Event{'A', 0, 0, false, tail[1].at}));
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0], moduleReply());
    EXPECT_FALSE(b.lib.isOpen(c.port));
    EXPECT_FALSE(b.timer1->isActive());
    EXPECT_EQ(b.timer1->interval(), 300);
    std::printf("[ scan      ] %s: AllOK after %llu ms of virtual time\n", c.name,
                static_cast<unsigned long long>(tail[3].at));
    // No attempt before it ended with a reply.
    for (auto it = b.events.begin(); it != b.events.end() - 4; ++it)
        EXPECT_FALSE(it->kind == 'E' && it->ok) << describe(*it);
}

INSTANTIATE_TEST_SUITE_P(Rates, DetectReply,
                         ::testing::Values(ReplyCase{"COM3_300", {1, 2, 3, 4}, 3, 5, 300},
                                           ReplyCase{"COM3_2400", {1, 2, 3, 4}, 3, 9, 2400},
                                           ReplyCase{"COM3_9600", {1, 2, 3, 4}, 3, 12, 9600},
                                           ReplyCase{"COM1_38400", {1, 2, 3, 4}, 1, 14, 38400},
                                           ReplyCase{"COM2_57600", {1, 2, 3, 4}, 2, 15, 57600},
                                           ReplyCase{"COM4_115200", {1, 2, 3, 4}, 4, 16, 115200},
                                           // The layout of the end-to-end scan: COM1-4 do not open.
                                           ReplyCase{"COM5_19200_after_four_dead_ports", {5}, 5, 13, 19200}),
                         [](const auto &info) { return std::string(info.param.name); });

// A reply whose burst only ends after its attempt has given up is reported for the attempt
// under way when the port object reports it, with every byte gathered so far.
TEST(DetectEngine, LateBurstIsTakenByTheAttemptUnderWay) {
    Bench b;
    b.lib.openable = {1};
    b.lib.maxReadChunk = 1;  // one byte per poll: the burst outlasts the 1200 ms wait at 300 bit/s
    b.peer(1, {5}, ByteFrame(60, 0x55));
    b.start();
    b.runToEnd();
    ASSERT_GE(b.events.size(), 6u) << describe(b.events);
    EXPECT_EQ(b.events[0], (Event{'S', 1, 300, false, 300}));
    EXPECT_EQ(b.events[1].kind, 'E');
    EXPECT_FALSE(b.events[1].ok);
    EXPECT_EQ(b.events[1].rate, 300);
    EXPECT_EQ(b.events[2].kind, 'S');
    EXPECT_EQ(b.events[2].rate, 600);
    EXPECT_EQ(b.events[3].kind, 'R');
    EXPECT_EQ(b.events[3].rate, 600);
    EXPECT_EQ(b.events[4], (Event{'E', 1, 600, true, b.events[3].at}));
    EXPECT_EQ(b.events[5].kind, 'A');
    ASSERT_EQ(b.received.size(), 1u);
    // The bytes read while the first attempt listened; the rest were lost when it closed.
    EXPECT_GT(b.received[0].size(), 20u);
    EXPECT_LT(b.received[0].size(), 60u);
    EXPECT_EQ(b.received[0], ByteFrame(b.received[0].size(), 0x55));
}

TEST(DetectEngine, ContinueGoesOnWithTheNextRateAndReportsEveryReply) {
    Bench b;
    b.lib.openable = {1};
    b.continueAfterReply = true;
    b.peer(1, {5, 7});  // answers at 300 and 1200
    b.start();
    b.runToEnd();
    std::vector<Event> replies, oks;
    for (const auto &e : b.events) {
        if (e.kind == 'R')
            replies.push_back(e);
        if (e.kind == 'E' && e.ok)
            oks.push_back(e);
    }
    ASSERT_EQ(replies.size(), 2u) << describe(b.events);
    EXPECT_EQ(replies[0].rate, 300);
    EXPECT_EQ(replies[1].rate, 1200);
    ASSERT_EQ(oks.size(), 2u);
    // The next attempt follows 10 ms after an answered one.
    for (std::size_t i = 0; i + 1 < b.events.size(); ++i)
        if (b.events[i].kind == 'E' && b.events[i].ok) {
            EXPECT_EQ(b.events[i + 1].kind, 'S');
            EXPECT_EQ(b.events[i + 1].at, b.events[i].at + 10);
        }
    // ...and the scan runs on through COM16.
    EXPECT_EQ(b.events.back().kind, 'A');
    EXPECT_EQ(b.ac->ComPort(), 17);
}

// Events let through in the middle of a step may run the detector's own port handler; the
// step's later settings stand.
TEST(DetectEngine, StepSettingsOutliveAPortEventDuringTheStep) {
    Bench b;
    b.lib.openable = {1};
    bool raised = false;
    b.time.onProcessEvents = [&] {
        if (!raised) {
            raised = true;
            emit b.comm->OnComm();
        }
    };
    b.start();
    b.time.advance(300);
    EXPECT_TRUE(raised);
    EXPECT_EQ(b.ac->DetectState(), 2);
    EXPECT_EQ(b.timer1->interval(), 1200);
    EXPECT_TRUE(b.timer1->isActive());
}

TEST(DetectEngine, PortEventInAnyStateRestartsTheWaitFor300ms) {
    Bench b;
    b.lib.openable = {1};
    b.ac->InitComm(b.comm.get(), b.timer1.get(), kProbe);
    emit b.comm->OnComm();  // idle
    EXPECT_EQ(b.ac->DetectState(), 3);
    EXPECT_TRUE(b.timer1->isActive());
    EXPECT_EQ(b.timer1->interval(), 300);
}

TEST(DetectEngine, InitCommClosesThePortAndStopsTheTimer) {
    Bench b;
    b.lib.openable = {2};
    ASSERT_EQ(b.comm->OpenComm(2, 9600, 0, 0), 0);
    b.timer1->setInterval(50);
    b.timer1->start();
    b.ac->InitComm(b.comm.get(), b.timer1.get(), kProbe);
    EXPECT_FALSE(b.comm->PortOpen());
    EXPECT_FALSE(b.lib.isOpen(2));
    EXPECT_FALSE(b.timer1->isActive());
    EXPECT_EQ(b.timer1->interval(), 300);
    // Attaching again does not double the listening.
    b.ac->InitComm(b.comm.get(), b.timer1.get(), kProbe);
    b.ac->StartAutoDetect();
    b.time.advance(300);
    EXPECT_EQ(b.events, (std::vector<Event>{{'S', 1, 300, false, 300}, {'E', 1, 300, false, 300}}))
        << describe(b.events);
}

// The window lets go of the detector from inside its AllOK handler, or while a step lets events
// run (closing the window there): nothing of the detector may be touched afterwards.
TEST(DetectEngine, ReleasedFromItsOwnEventsOrMidStep) {
    enum class When { AllOK, EndDetect, ProcessEvents };
    for (When when : {When::AllOK, When::EndDetect, When::ProcessEvents}) {
        Bench b;
        b.lib.openable = {};
        auto release = [&b] {
            delete b.ac;
            b.ac = nullptr;
        };
        if (when == When::AllOK)
            QObject::connect(b.ac, &cAutoComm::AllOK, release);
        else if (when == When::EndDetect)
            QObject::connect(b.ac, &cAutoComm::EndDetect, release);
        else
            b.time.onProcessEvents = [&] {
                if (b.ac)
                    release();
            };
        b.start();
        b.time.advance(100000);
        EXPECT_EQ(b.ac, nullptr);
        // The port and the timer no longer reach it.
        emit b.comm->OnComm();
        b.timer1->start();
        b.time.advance(1000);
        const std::size_t expected = when == When::AllOK ? 33u : when == When::EndDetect ? 2u : 1u;
        EXPECT_EQ(b.events.size(), expected) << describe(b.events);
    }
}

// --- the window's side -------------------------------------------------------------------

QStringList monitorLines(QWidget &w) {
    QWidget *mon = w.findChild<QWidget *>("txtMonitor");
    const QString text = mon ? mon->property("plainText").toString() : QString();
    QStringList lines = text.split(QRegularExpression("\r?\n|\r"));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

struct WindowCase {
    const char *name;
    std::set<int> presentAtLoad;  // ports the window lists
    std::set<int> openDuringScan;
    int peerPort;  // 0: nothing answers
    int peerBaudCode;
    QString port;  // ComboPort afterwards
    QString rate;  // Combt afterwards
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

class DetectWindow : public ::testing::TestWithParam<WindowCase>, public test::FakeWindow {};

TEST_P(DetectWindow, ScanFromTheHiddenCommand) {
    const auto &c = GetParam();
    Make(c.presentAtLoad);
    serial.openable = c.openDuringScan;
    if (c.peerPort)
        serial.onWrite = [&](int p, const std::vector<std::uint8_t> &) {
            if (p == c.peerPort && serial.ports[p].baudCode == c.peerBaudCode)
                serial.arrive(p, moduleReply());
        };
    auto *command1 = Button("Command1");
    auto *comboPort = Combo("ComboPort");
    auto *combt = Combo("Combt");
    ASSERT_TRUE(command1 && comboPort && combt);

    w->Command1_Click();
    EXPECT_EQ(w->ReplyKind, -1);
    EXPECT_FALSE(command1->isEnabled());
    ASSERT_NE(w->oAC, nullptr);
    const int before = static_cast<int>(monitorLines(*w).size());
    time.advance(299);
    EXPECT_EQ(monitorLines(*w).size(), before);
    time.advance(1);
    ASSERT_GT(monitorLines(*w).size(), before);
    EXPECT_EQ(monitorLines(*w).at(before), "开始检测: COM-1, 波特率 = 300");
    for (int i = 0; i < 100000 && w->oAC; ++i)
        time.runNext();

    const QStringList lines = monitorLines(*w);
    ASSERT_GE(lines.size(), 5);
    if (c.peerPort) {
        const QString head = QStringLiteral("COM-%1, 波特率 = %2").arg(c.peerPort).arg(c.rate);
        EXPECT_EQ(lines.mid(lines.size() - 5),
                  (QStringList{"开始检测: " + head, "收到: ",
                               "    " + QString::fromStdString(GetHEXString(moduleReply())),
                               "完成检测: " + head + ", 通讯正常", "检测完成!"}));
        EXPECT_EQ(w->Timer1->interval(), 300);
    } else {
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QStringList{"开始检测: COM-16, 波特率 = 300", "完成检测: COM-16, 波特率 = 300, 通讯超时",
                               "检测完成!"}));
        EXPECT_EQ(w->Timer1->interval(), 10);
    }
    EXPECT_EQ(comboPort->currentText(), c.port);
    EXPECT_EQ(combt->currentText(), c.rate);
    EXPECT_FALSE(w->oComm->PortOpen());
    for (int p = 1; p <= 16; ++p)
        EXPECT_FALSE(serial.isOpen(p)) << p;
    EXPECT_TRUE(command1->isEnabled());
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->oAC, nullptr);
    EXPECT_EQ(w->ReplyKind, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Scans, DetectWindow,
    ::testing::Values(WindowCase{"COM3_at_9600", {1, 3, 5}, {1, 3, 5}, 3, 12, "COM3", "9600"},
                      WindowCase{"COM2_at_57600", {1, 2}, {1, 2}, 2, 15, "COM2", "57600"},
                      WindowCase{"COM2_at_115200", {2}, {2}, 2, 16, "COM2", "115200"},
                      WindowCase{"unlisted_port_keeps_the_port_choice", {1}, {1, 7}, 7, 13, "COM1", "19200"},
                      // Nothing found: the rate stays what the load chose, 9600 on a first start.
                      WindowCase{"nothing_answers", {1, 4}, {}, 0, 0, "COM1", "9600"}),
    [](const auto &info) { return std::string(info.param.name); });

// Closing the window during a scan lets the detector go; the port and the timer stay quiet.
class DetectWindowClose : public ::testing::Test, public test::FakeWindow {};

TEST_F(DetectWindowClose, DuringAScan) {
    Make({1});
    w->Command1_Click();
    time.advance(305);
    EXPECT_TRUE(serial.isOpen(1));
    w->close();
    EXPECT_FALSE(serial.isOpen(1));
    w.reset();
    time.advance(60000);
    EXPECT_FALSE(serial.isOpen(1));
}

} // namespace
