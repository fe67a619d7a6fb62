// Line-setting tables and the serial port object, against the in-memory serial library and
// virtual time.
#include "serial/Global.h"
#include "serial/cComm.h"
#include "support/FakeSerialLib.h"
#include "support/VirtualTimeSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>

// Counts heap allocations while a test asks for it, to hold the poll to its fixed buffers.
namespace {
std::atomic<bool> g_countAllocs{false};
std::atomic<long> g_allocs{0};
} // namespace

void *operator new(std::size_t n) {
    if (g_countAllocs)
        ++g_allocs;
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace vn47p {
namespace {

using test::FakeSerialLib;
using test::VirtualTimeSource;

// ---- tables -------------------------------------------------------------------------------

TEST(Global, BaudCodeOfRate) {
    const std::vector<std::pair<std::int32_t, int>> cases = {
        {9600, 12}, {50, 0}, {134, 3}, {921600, 19}, {300, 5}, {115200, 16},
        {43000, -1}, {56000, -1}, {0, -1}, {-1, -1}, {-9600, -1}, {INT32_MIN, -1}, {INT32_MAX, -1}, {9601, -1},
    };
    for (const auto &[rate, code] : cases)
        EXPECT_EQ(GetBaudCode(rate), code) << rate;
}

TEST(Global, TablesHoldTheLibraryCodes) {
    InitCommTables();
    const std::array<std::int32_t, 20> rates = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                                4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (int row = 0; row < 20; ++row) {
        EXPECT_EQ(BaudNames[row], std::to_string(rates[row]));
        EXPECT_EQ(BaudCodes[row], row);
        EXPECT_EQ(GetBaudCode(rates[row]), row);
        EXPECT_EQ(BaudRateOfCode(row), rates[row]);
    }
    EXPECT_EQ(BaudRateOfCode(-1), 0);
    EXPECT_EQ(BaudRateOfCode(20), 0);
    EXPECT_EQ(ParityNames, (std::array<std::string, 5>{"None", "Even", "Odd", "Mark", "Space"}));
    EXPECT_EQ(ParityCodes, (std::array<std::int16_t, 5>{0, 24, 8, 40, 56}));
    EXPECT_EQ(DataBitsNames, (std::array<std::string, 4>{"5", "6", "7", "8"}));
    EXPECT_EQ(DataBitsCodes, (std::array<std::int16_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(StopBitsNames, (std::array<std::string, 2>{"1", "2"}));
    EXPECT_EQ(StopBitsCodes, (std::array<std::int16_t, 2>{0, 4}));
    EXPECT_TRUE(TablesReady);
}

TEST(Global, SecondInitFillsNothing) {
    InitCommTables();
    const std::string saved = BaudNames[0];
    BaudNames[0] = "marker";
    InitCommTables();
    EXPECT_EQ(BaudNames[0], "marker");
    BaudNames[0] = saved;
}

// ---- the port object ----------------------------------------------------------------------

// Notes whether the polling timer was still running when the port was asked to open.
class WatchingLib : public FakeSerialLib {
public:
    ITimer *timer = nullptr;
    std::vector<bool> timerActiveAtOpen;
    int sio_open(int port) override {
        timerActiveAtOpen.push_back(timer && timer->isActive());
        return FakeSerialLib::sio_open(port);
    }
};

// One port object on a fake line, with its polling timer in virtual time.
struct Rig {
    explicit Rig(std::uint32_t startTick = 0) : time(startTick), timer(time.createTimer()), comm(lib, time) {
        lib.openable = {1, 2, 3};
        // These cases pin what the 50 ms poll does; the layer's notification has cases of its own.
        lib.notifyOnArrive = false;
        lib.clock = [this] { return time.tickCount(); };
        lib.timer = timer.get();
        comm.InitObject(timer.get());
        QObject::connect(&comm, &cComm::OnComm, [this] { onCommAt.push_back(time.now()); });
    }
    bool open(int port = 1, int baud = 9600, int stop = 0, int parity = 0) {
        return comm.OpenComm(port, baud, stop, parity) == 0;
    }
    // Bytes reach the line just before the next tick, which then polls.
    void poll(const ByteFrame &arriving = {}) {
        if (!arriving.empty())
            lib.arrive(comm.Port(), arriving);
        time.advance(static_cast<std::uint64_t>(timer->interval()));
    }
    std::vector<long> argsOfLast(const std::string &fn) const {
        for (auto it = lib.calls.rbegin(); it != lib.calls.rend(); ++it)
            if (it->fn == fn)
                return it->args;
        return {};
    }

    WatchingLib lib;
    VirtualTimeSource time;
    std::unique_ptr<ITimer> timer;
    cComm comm;
    std::vector<std::uint64_t> onCommAt;
};

TEST(cComm, StartsClosedWithDefaultLineSettings) {
    Rig r;
    EXPECT_FALSE(r.comm.PortOpen());
    EXPECT_EQ(r.comm.Port(), 1);
    EXPECT_EQ(r.comm.BaudCode(), 12);
    EXPECT_EQ(r.comm.ParityCode(), 0);
    EXPECT_EQ(r.comm.DataBitsCode(), 3);
    EXPECT_EQ(r.comm.StopBitsCode(), 0);
    EXPECT_EQ(r.comm.IdleGap(), 100);
    EXPECT_TRUE(r.comm.BurstDone());
    EXPECT_EQ(r.comm.DataLen(), 0);
    EXPECT_EQ(r.comm.LastRecvTick(), 0u);
    // A lent timer stays off until a port opens.
    EXPECT_FALSE(r.timer->isActive());
    EXPECT_EQ(r.timer->interval(), 50);
    EXPECT_EQ(r.comm.GetData(), ByteFrame{0x00});
}

TEST(cComm, InitObjectStopsARunningTimer) {
    FakeSerialLib lib;
    VirtualTimeSource time;
    auto timer = time.createTimer();
    timer->setInterval(300);
    timer->start();
    cComm comm(lib, time);
    comm.InitObject(timer.get());
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 50);
}

struct OpenCase {
    const char *name;
    int port;
    int baud;
    const char *failing;  // routine that gives a failure status, or ""
    int status;
    std::vector<std::string> calls;
};

// Short, stable names in test listings instead of a dump of the struct's bytes.
void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

class OpenStatus : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenStatus, StatusCallsAndTimer) {
    const auto &c = GetParam();
    Rig r;
    if (*c.failing)
        r.lib.failWith[c.failing] = SIO_FAIL;
    r.timer->start();  // left running by an earlier port, as a close leaves it

    EXPECT_EQ(r.comm.OpenComm(c.port, c.baud, 1, 2), c.status);
    EXPECT_EQ(r.lib.callNames(), c.calls);
    EXPECT_EQ(r.comm.PortOpen(), c.status == 0);
    EXPECT_EQ(r.lib.isOpen(c.port), c.status == 0);
    EXPECT_EQ(r.comm.Port(), c.port);
    // A rate without a code leaves the timer as it was; any attempt to open stops it first.
    EXPECT_EQ(r.timer->isActive(), c.status == 0 || c.status == 3);
    for (bool active : r.lib.timerActiveAtOpen)
        EXPECT_FALSE(active);
    // The settings asked for are kept whatever the outcome.
    EXPECT_EQ(r.comm.BaudCode(), GetBaudCode(c.baud));
    EXPECT_EQ(r.comm.StopBitsCode(), 4);
    EXPECT_EQ(r.comm.ParityCode(), 24);
}

const std::vector<std::string> kFullOpen = {"sio_open", "sio_ioctl", "sio_flowctrl", "sio_DTR",
                                            "sio_RTS",  "sio_getbaud", "sio_SetWriteTimeouts"};

INSTANTIATE_TEST_SUITE_P(
    cComm, OpenStatus,
    ::testing::Values(
        OpenCase{"Opens", 2, 9600, "", 0, kFullOpen},
        OpenCase{"WriteTimeoutResultIgnored", 1, 9600, "sio_SetWriteTimeouts", 0, kFullOpen},
        OpenCase{"PortMissing", 9, 9600, "", 1, {"sio_open", "sio_close"}},
        OpenCase{"OpenRefused", 1, 9600, "sio_open", 1, {"sio_open", "sio_close"}},
        OpenCase{"IoctlFails", 1, 9600, "sio_ioctl", 1, {"sio_open", "sio_ioctl", "sio_close"}},
        OpenCase{"FlowFails", 1, 9600, "sio_flowctrl", 1, {"sio_open", "sio_ioctl", "sio_flowctrl", "sio_close"}},
        OpenCase{"DtrFails", 1, 9600, "sio_DTR", 1, {"sio_open", "sio_ioctl", "sio_flowctrl", "sio_DTR", "sio_close"}},
        OpenCase{"RtsFails", 1, 9600, "sio_RTS", 1,
                 {"sio_open", "sio_ioctl", "sio_flowctrl", "sio_DTR", "sio_RTS", "sio_close"}},
        OpenCase{"NoCodeFor43000", 3, 43000, "", 3, {}},
        OpenCase{"NoCodeFor56000", 3, 56000, "", 3, {}},
        OpenCase{"NoCodeForZero", 1, 0, "", 3, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(cComm, OpenWhileOpenChangesNothing) {
    Rig r;
    ASSERT_TRUE(r.open(1, 19200, 1, 1));
    const auto callsBefore = r.lib.calls.size();
    EXPECT_EQ(r.comm.OpenComm(2, 9600, 0, 2), 2);
    EXPECT_EQ(r.lib.calls.size(), callsBefore);
    EXPECT_EQ(r.comm.Port(), 1);
    EXPECT_EQ(r.comm.BaudCode(), 13);
    EXPECT_EQ(r.comm.StopBitsCode(), 4);
    EXPECT_EQ(r.comm.ParityCode(), 8);
    EXPECT_TRUE(r.comm.PortOpen());
    EXPECT_TRUE(r.timer->isActive());
}

TEST(cComm, BaudCodeStaysMinusOneUntilNextRequest) {
    Rig r;
    EXPECT_EQ(r.comm.OpenComm(1, 56000, 0, 0), 3);
    EXPECT_EQ(r.comm.BaudCode(), -1);
    EXPECT_FALSE(r.timer->isActive());  // it was off, and a missing code does not touch it
    EXPECT_EQ(r.comm.OpenComm(1, 115200, 0, 0), 0);
    EXPECT_EQ(r.comm.BaudCode(), 16);
}

TEST(cComm, LineModeAndFixedLineControls) {
    struct Case {
        int stop, parity, mode;
    };
    // Indices outside the lists keep the code of the previous open, here stop 4 and parity 24.
    const std::vector<Case> cases = {{1, 2, 31}, {0, 0, 3}, {0, 1, 11}, {1, 0, 7}, {0, 2, 27},
                                     {2, 3, 31}, {-1, -1, 31}, {0, 7, 27}, {9, 0, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "stop " << c.stop << " parity " << c.parity);
        Rig r;
        ASSERT_TRUE(r.open(1, 9600, 1, 2));
        r.comm.CloseComm();
        ASSERT_TRUE(r.open(1, 9600, c.stop, c.parity));
        EXPECT_EQ(r.argsOfLast("sio_ioctl"), (std::vector<long>{12, c.mode}));
        EXPECT_EQ(r.argsOfLast("sio_flowctrl"), std::vector<long>{0});
        EXPECT_EQ(r.argsOfLast("sio_DTR"), std::vector<long>{1});
        EXPECT_EQ(r.argsOfLast("sio_RTS"), std::vector<long>{1});
    }
}

TEST(cComm, GetComPortList) {
    struct Case {
        std::set<int> openable;
        int count;
        std::vector<std::int32_t> head;
        std::map<int, SioReason> refused = {};
    };
    const std::vector<Case> cases = {
        {{}, 0, {0, 0}},
        {{1, 3}, 2, {1, 3, 0}},
        {{100, 7, 42}, 3, {7, 42, 100, 0}},
        {{0, 101, 5}, 1, {5, 0}},  // only 1 to 100 are probed
        {{1, 2, 3}, 1, {3, 0}, {{1, SIO_R_NOACCESS}, {2, SIO_R_BUSY}}},
    };
    for (const auto &c : cases) {
        Rig r;
        r.lib.openable = c.openable;
        for (const auto &[port, reason] : c.refused)
            r.lib.refuse[port].reason = reason;
        std::vector<std::int32_t> list(5, 77);
        EXPECT_EQ(r.comm.GetComPortList(list), c.count);
        ASSERT_EQ(list.size(), 100u);
        std::vector<std::int32_t> expected(100, 0);
        std::copy(c.head.begin(), c.head.end(), expected.begin());
        EXPECT_EQ(list, expected);
        // Every number is asked about once, in order, and none is opened.
        ASSERT_EQ(r.lib.calls.size(), 100u);
        for (int port = 1; port <= 100; ++port) {
            EXPECT_EQ(r.lib.calls[port - 1].fn, "sio_probe");
            EXPECT_EQ(r.lib.calls[port - 1].port, port);
        }
        for (int port : c.openable)
            EXPECT_FALSE(r.lib.isOpen(port));
    }
}

struct TimeoutCase {
    long rate;  // what sio_getbaud reports
    unsigned long standing, sending;
};

void PrintTo(const TimeoutCase &c, std::ostream *os) { *os << "rate " << c.rate; }

class WriteTimeouts : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(WriteTimeouts, StandingAndDuringWrite) {
    const auto &c = GetParam();
    Rig r;
    r.lib.getbaudOverride = c.rate;
    ASSERT_TRUE(r.open());
    EXPECT_EQ(r.lib.ports[1].writeTimeout, c.standing);

    const ByteFrame frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    r.comm.SendData(frame);
    ASSERT_EQ(r.lib.written(1), std::vector<ByteFrame>{frame});
    EXPECT_EQ(r.lib.ports[1].timeoutAtWrite, std::vector<unsigned long>{c.sending});
    EXPECT_EQ(r.lib.ports[1].writeTimeout, c.standing);
}

INSTANTIATE_TEST_SUITE_P(cComm, WriteTimeouts,
                         ::testing::Values(TimeoutCase{9600, 100, 512}, TimeoutCase{921600, 100, 512},
                                           TimeoutCase{1000, 100, 512}, TimeoutCase{600, 100, 853},
                                           TimeoutCase{300, 100, 1707}, TimeoutCase{50, 100, 10240},
                                           // 1000/400 = 2.5 goes to 2, 1000/16 = 62.5 to 62: halves to even
                                           TimeoutCase{400, 100, 1280}, TimeoutCase{16, 186, 32000},
                                           TimeoutCase{8, 375, 64000}, TimeoutCase{3, 999, 170667},
                                           TimeoutCase{1, 3000, 512000},
                                           // an unknown rate counts as a fast line
                                           TimeoutCase{0, 100, 512}, TimeoutCase{-1, 100, 512},
                                           TimeoutCase{LONG_MIN, 100, 512}),
                         [](const auto &info) {
                             const long rate = info.param.rate;
                             return rate == LONG_MIN ? std::string("LongMin")
                                                     : (rate < 0 ? "Minus" : "At") + std::to_string(rate < 0 ? -rate : rate);
                         });

TEST(cComm, SendDataOrderAndOnSend) {
    Rig r;
    ASSERT_TRUE(r.open());
    r.lib.calls.clear();
    std::vector<ByteFrame> sent;
    bool sentBeforeWrite = false;
    r.lib.onWrite = [&](int, const std::vector<std::uint8_t> &) { sentBeforeWrite = !sent.empty(); };
    QObject::connect(&r.comm, &cComm::OnSend, [&](const ByteFrame &f) { sent.push_back(f); });

    const ByteFrame frame{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
    r.comm.SendData(frame);
    EXPECT_EQ(r.lib.callNames(), (std::vector<std::string>{"sio_GetWriteTimeouts", "sio_getbaud",
                                                           "sio_SetWriteTimeouts", "sio_write",
                                                           "sio_SetWriteTimeouts"}));
    EXPECT_EQ(r.argsOfLast("sio_write"), std::vector<long>{8});
    EXPECT_EQ(sent, std::vector<ByteFrame>{frame});
    EXPECT_FALSE(sentBeforeWrite);
    // Sending neither takes nor clears what was gathered.
    EXPECT_EQ(r.comm.DataLen(), 0);

    r.comm.SendData({});
    EXPECT_EQ(r.argsOfLast("sio_write"), std::vector<long>{0});
    EXPECT_EQ(sent.size(), 2u);
}

// ---- gathering and the idle gap --------------------------------------------------------

TEST(cComm, ThreePollsOfBytesGiveOneOnCommAtThirdQuietPoll) {
    Rig r;
    ASSERT_TRUE(r.open());
    r.poll({0x01, 0x03});
    r.poll({0x02});
    EXPECT_TRUE(r.onCommAt.empty());
    r.poll({0x00, 0xFD, 0x79, 0xC5});
    EXPECT_FALSE(r.comm.BurstDone());
    EXPECT_EQ(r.comm.LastRecvTick(), 150u);
    r.poll();
    r.poll();  // exactly 100 ms of silence is not yet more than the gap
    EXPECT_TRUE(r.onCommAt.empty());
    r.poll();
    EXPECT_EQ(r.onCommAt, std::vector<std::uint64_t>{300});
    EXPECT_TRUE(r.comm.BurstDone());
    r.time.advance(5000);
    EXPECT_EQ(r.onCommAt.size(), 1u);
    EXPECT_EQ(r.comm.DataLen(), 7);
    EXPECT_EQ(r.comm.GetData(), (ByteFrame{0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5}));
    EXPECT_EQ(r.comm.DataLen(), 0);
}

TEST(cComm, OnCommComesStrictlyAfterTheGap) {
    // Poll interval -> first poll at which more than 100 ms have passed since the bytes.
    const std::vector<std::pair<int, std::uint64_t>> cases = {{50, 150}, {1, 101}, {20, 120}, {25, 125},
                                                              {100, 200}, {101, 101}, {30, 120}};
    for (const auto &[interval, delay] : cases) {
        SCOPED_TRACE(interval);
        Rig r;
        ASSERT_TRUE(r.open());
        r.timer->setInterval(interval);
        r.poll({0xAB});
        const std::uint64_t bytesAt = r.time.now();
        r.time.advance(1000);
        ASSERT_EQ(r.onCommAt.size(), 1u);
        EXPECT_EQ(r.onCommAt[0] - bytesAt, delay);
    }
}

TEST(cComm, IdleGapAcrossTickWrap) {
    // The bytes come at the second poll; the cases put the wrap of the tick count before, at
    // and after them, and inside the gap.
    const std::vector<std::uint32_t> starts = {0u, 0xFFFFFFFFu - 120, 0xFFFFFFFFu - 99, 0xFFFFFFFFu - 150,
                                               0xFFFFFFFFu, 0x7FFFFFFFu - 120, 0xFFFFFFFFu - 199};
    for (std::uint32_t start : starts) {
        SCOPED_TRACE(start);
        Rig r(start);
        ASSERT_TRUE(r.open());
        r.poll();
        r.poll({0x11, 0x22});
        EXPECT_EQ(r.comm.LastRecvTick(), static_cast<std::uint32_t>(start + 100));
        for (int i = 0; i < 10; ++i)
            r.poll();
        EXPECT_EQ(r.onCommAt, std::vector<std::uint64_t>{250});
    }
}

TEST(cComm, BytesDuringTheGapRestartIt) {
    Rig r;
    ASSERT_TRUE(r.open());
    r.poll({0x01});  // 50
    r.poll();        // 100
    r.poll();        // 150: 100 ms quiet, not more
    r.poll({0x02});  // 200
    for (int i = 0; i < 6; ++i)
        r.poll();
    EXPECT_EQ(r.onCommAt, std::vector<std::uint64_t>{350});
    EXPECT_EQ(r.comm.GetData(), (ByteFrame{0x01, 0x02}));
}

TEST(cComm, TwoBurstsTwoOnCommsOneGetDataTakesBoth) {
    Rig r;
    ASSERT_TRUE(r.open());
    r.poll({0x01, 0x02});
    for (int i = 0; i < 4; ++i)
        r.poll();
    r.poll({0x03});
    for (int i = 0; i < 4; ++i)
        r.poll();
    EXPECT_EQ(r.onCommAt, (std::vector<std::uint64_t>{200, 450}));
    EXPECT_EQ(r.comm.GetData(), (ByteFrame{0x01, 0x02, 0x03}));
}

TEST(cComm, GetDataInsideOnCommTakesEachBurst) {
    Rig r;
    ASSERT_TRUE(r.open());
    std::vector<ByteFrame> replies;
    QObject::connect(&r.comm, &cComm::OnComm, [&] { replies.push_back(r.comm.GetData()); });
    r.poll({0x0A, 0x0B});
    r.time.advance(400);
    r.poll({0x0C});
    r.time.advance(400);
    EXPECT_EQ(replies, (std::vector<ByteFrame>{{0x0A, 0x0B}, {0x0C}}));
}

TEST(cComm, GetDataWithNothingGatheredGivesFirstByteOfOldTraffic) {
    Rig r;
    ASSERT_TRUE(r.open());
    r.poll({0xAA, 0xBB});
    EXPECT_EQ(r.comm.GetData(), (ByteFrame{0xAA, 0xBB}));
    EXPECT_EQ(r.comm.GetData(), ByteFrame{0xAA});
    EXPECT_EQ(r.comm.DataLen(), 0);
    // A shorter burst overwrites the front only; the rest stays behind the count.
    r.poll({0xCC});
    EXPECT_EQ(r.comm.GetData(), ByteFrame{0xCC});
    EXPECT_EQ(r.comm.GetData(), ByteFrame{0xCC});
}

TEST(cComm, CloseWhileBurstPendingStillReportsIt) {
    Rig r;
    ASSERT_TRUE(r.open());
    r.poll({0x01, 0x06});
    r.time.advance(10);
    r.comm.CloseComm();
    EXPECT_FALSE(r.comm.PortOpen());
    EXPECT_TRUE(r.timer->isActive());  // a close leaves the poll running
    r.lib.arrive(1, {0xEE});           // a closed line loses it
    r.time.advance(400);
    EXPECT_EQ(r.onCommAt, std::vector<std::uint64_t>{200});
    EXPECT_EQ(r.comm.GetData(), (ByteFrame{0x01, 0x06}));
    // Gathered bytes also survive a reopen.
    r.poll({0x77});
    ASSERT_TRUE(r.open());
    EXPECT_EQ(r.comm.DataLen(), 0);
}

TEST(cComm, ReadsAreTakenInChunks) {
    struct Case {
        int maxChunk;
        int total;
        std::vector<int> dataLenAfterEachPoll;
    };
    const std::vector<Case> cases = {
        {1 << 30, 3000, {1024, 2048, 3000, 3000}},  // never more than the read buffer per poll
        {3, 10, {3, 6, 9, 10, 10}},
        {1, 2, {1, 2, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxChunk);
        Rig r;
        ASSERT_TRUE(r.open());
        r.lib.maxReadChunk = c.maxChunk;
        ByteFrame bytes(static_cast<std::size_t>(c.total));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        r.lib.arrive(1, bytes);
        std::vector<int> lens;
        for (std::size_t i = 0; i < c.dataLenAfterEachPoll.size(); ++i) {
            r.poll();
            lens.push_back(r.comm.DataLen());
        }
        EXPECT_EQ(lens, c.dataLenAfterEachPoll);
        EXPECT_TRUE(r.onCommAt.empty());
        r.time.advance(500);
        EXPECT_EQ(r.onCommAt.size(), 1u);
        EXPECT_EQ(r.comm.GetData(), bytes);
    }
}

TEST(cComm, GatheringStopsAtTheBufferEnd) {
    Rig r;
    ASSERT_TRUE(r.open());
    const std::size_t total = cComm::RecvBufSize + 5000;
    ByteFrame bytes(total);
    for (std::size_t i = 0; i < total; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    r.lib.arrive(1, bytes);
    for (int i = 0; i < 30; ++i) {
        r.poll();
        ASSERT_LE(r.comm.DataLen(), cComm::RecvBufSize);
    }
    EXPECT_EQ(r.comm.DataLen(), cComm::RecvBufSize);
    r.time.advance(500);
    EXPECT_EQ(r.onCommAt.size(), 1u);
    const ByteFrame got = r.comm.GetData();
    EXPECT_EQ(got, ByteFrame(bytes.begin(), bytes.begin() + cComm::RecvBufSize));
    // Once taken, gathering starts again from the front.
    r.poll({0x5A});
    EXPECT_EQ(r.comm.GetData(), ByteFrame{0x5A});
}

TEST(cComm, PollAllocatesNothing) {
    Rig r;
    ASSERT_TRUE(r.open());
    r.lib.arrive(1, ByteFrame(3000, 0x42));
    r.onCommAt.reserve(4);  // the test's own listener must not count
    g_allocs = 0;
    g_countAllocs = true;
    for (int i = 0; i < 10; ++i)
        emit r.timer->tick();
    r.time.advance(200);
    for (int i = 0; i < 3; ++i)
        emit r.timer->tick();
    g_countAllocs = false;
    EXPECT_EQ(g_allocs.load(), 0);
    EXPECT_EQ(r.onCommAt.size(), 1u);
    EXPECT_EQ(r.comm.DataLen(), 3000);
}

TEST(cComm, ALostDeviceIsReportedOncePerOpenAndAFailedOpenSaysWhy) {
    Rig r;
    int lost = 0;
    QObject::connect(&r.comm, &cComm::OnPortLost, [&] { ++lost; });
    ASSERT_TRUE(r.open(2));
    r.poll();
    EXPECT_EQ(lost, 0);
    r.lib.failWith["sio_read"] = SIO_BADPORT;
    for (int i = 0; i < 5; ++i)
        r.poll();
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(r.comm.PortOpen()) << "the owner decides when to close";
    r.comm.CloseComm();
    r.poll();
    EXPECT_EQ(lost, 1) << "a closed port has nothing to lose";
    r.lib.failWith.erase("sio_read");
    ASSERT_TRUE(r.open(2));
    r.lib.failWith["sio_read"] = SIO_BADPORT;
    r.poll();
    EXPECT_EQ(lost, 2);
    r.comm.CloseComm();

    r.lib.refuse[3] = {SIO_R_NOACCESS, "/dev/ttyUSB0", {}, "uucp", {}};
    EXPECT_FALSE(r.open(3));
    EXPECT_EQ(r.comm.OpenError().reason, SIO_R_NOACCESS);
    EXPECT_EQ(r.comm.OpenError().group, "uucp");
    r.lib.failInfo = {SIO_R_BADRATE, {}, {}, {}, {}};
    r.lib.failWith["sio_ioctl"] = SIO_FAIL;
    EXPECT_FALSE(r.open(1));
    EXPECT_EQ(r.comm.OpenError().reason, SIO_R_BADRATE);
}

// ---- a serial layer that tells of its bytes: no poll ------------------------------------

// The port object on a layer that tells of every arrival, as the real one does; its timer's
// ticks counted, since each is a wake-up of the program.
struct TellingRig {
    TellingRig() : timer(time.createTimer()), comm(lib, time) {
        lib.openable = {1, 2};
        lib.clock = [this] { return time.tickCount(); };
        lib.TellIn(&time);
        comm.InitObject(timer.get());
        QObject::connect(timer.get(), &ITimer::tick, [this] { ++ticks; });
        QObject::connect(&comm, &cComm::OnComm, [this] { onCommAt.push_back(time.now()); });
        QObject::connect(&comm, &cComm::BytesArrived, [this] { arrivedAt.push_back(time.now()); });
    }
    ~TellingRig() { lib.TellIn(nullptr); }
    bool open(int port = 1) { return comm.OpenComm(port, 9600, 0, 0) == 0; }
    // Bytes on the line at the given moment of virtual time (from now on).
    void arriveAt(std::uint64_t at, const ByteFrame &bytes) {
        time.advance(at - time.now());
        lib.arrive(comm.Port(), bytes);
    }

    FakeSerialLib lib;
    VirtualTimeSource time;
    std::unique_ptr<ITimer> timer;
    cComm comm;
    int ticks = 0;
    std::vector<std::uint64_t> onCommAt, arrivedAt;
};

TEST(cCommTold, AnOpenPortWithNothingOnTheLineNeverWakes) {
    TellingRig r;
    ASSERT_TRUE(r.open());
    EXPECT_FALSE(r.timer->isActive());
    r.time.advance(60000);
    EXPECT_EQ(r.ticks, 0);
    EXPECT_TRUE(r.onCommAt.empty());
}

// Bytes are taken when the layer tells of them, stamped then, and their burst ends at the first
// millisecond past the gap after the last of them: one wake-up a burst, none after it.
TEST(cCommTold, EachBurstIsTakenAtOnceAndEndsOneTickAfterTheGap) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::uint64_t, ByteFrame>> arrivals;
        std::vector<std::uint64_t> onCommAt;
        int ticks;  // wake-ups of the timer over the whole run
    };
    const std::vector<Case> cases = {
        {"one piece", {{40, {0x01, 0x03}}}, {141}, 1},
        {"three pieces inside the gap", {{40, {0x01}}, {60, {0x03}}, {139, {0x02}}}, {240}, 1},
        {"a piece exactly the gap after the last",
         {{40, {0x01}}, {140, {0x03}}}, {241}, 1},
        {"two bursts", {{10, {0xAA}}, {500, {0xBB, 0xCC}}}, {111, 601}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TellingRig r;
        ASSERT_TRUE(r.open());
        ByteFrame all;
        std::vector<std::uint64_t> at;
        for (const auto &[when, bytes] : c.arrivals) {
            r.arriveAt(when, bytes);
            all.insert(all.end(), bytes.begin(), bytes.end());
            at.push_back(when);
            EXPECT_EQ(r.comm.LastRecvTick(), static_cast<std::uint32_t>(when));
        }
        EXPECT_EQ(r.arrivedAt, at);
        r.time.advance(5000);
        EXPECT_EQ(r.onCommAt, c.onCommAt);
        EXPECT_EQ(r.ticks, c.ticks);
        EXPECT_FALSE(r.timer->isActive());
        EXPECT_TRUE(r.comm.BurstDone());
        const std::vector<cComm::Arrival> got = r.comm.TakeArrivals();
        ByteFrame joined;
        for (std::size_t i = 0; i < got.size(); ++i) {
            joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
            EXPECT_EQ(got[i].tick, static_cast<std::uint32_t>(at[i]));
        }
        EXPECT_EQ(joined, all);
    }
}

// A peer's reply made while the request is written is told of once the write is over, at the
// next event, and keeps the tick it came at.
TEST(cCommTold, AReplyMadeDuringTheWriteIsToldOfAfterIt) {
    TellingRig r;
    ASSERT_TRUE(r.open());
    r.time.advance(20);
    r.lib.onWrite = [&](int port, const std::vector<std::uint8_t> &) { r.lib.arrive(port, {0x01, 0x03, 0x02}); };
    bool heardDuringWrite = false;
    QObject::connect(&r.comm, &cComm::OnSend, [&] { heardDuringWrite = !r.arrivedAt.empty(); });
    ASSERT_TRUE(r.comm.SendData({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    EXPECT_FALSE(heardDuringWrite);
    EXPECT_TRUE(r.arrivedAt.empty());
    r.time.advance(1);
    EXPECT_EQ(r.arrivedAt, std::vector<std::uint64_t>{21});
    const std::vector<cComm::Arrival> got = r.comm.TakeArrivals();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tick, 20u);
    r.time.advance(1000);
    // The gap counts from when the bytes were taken.
    EXPECT_EQ(r.onCommAt, std::vector<std::uint64_t>{122});
}

// Nobody polls, so the layer's news is what tells of a device gone: the next read finds it.
TEST(cCommTold, ADeviceGoneIsReportedWithoutAPoll) {
    TellingRig r;
    int lost = 0;
    QObject::connect(&r.comm, &cComm::OnPortLost, [&] { ++lost; });
    ASSERT_TRUE(r.open(2));
    r.time.advance(300);
    r.lib.failWith["sio_read"] = SIO_BADPORT;
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(r.ticks, 0);
    EXPECT_TRUE(r.comm.PortOpen()) << "the owner decides when to close";
}

// A burst that a close cuts short still ends, once; a port opened again with one still live
// reports its end too; and then the timer rests.
TEST(cCommTold, ABurstLiveAtACloseOrAReopenStillEnds) {
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopened" : "closed");
        TellingRig r;
        ASSERT_TRUE(r.open());
        r.arriveAt(50, {0x01, 0x06});
        r.arriveAt(60, {});
        r.comm.CloseComm();
        if (reopen) {
            r.time.advance(30);
            ASSERT_TRUE(r.open());
        }
        r.time.advance(1000);
        EXPECT_EQ(r.onCommAt, std::vector<std::uint64_t>{151});
        EXPECT_FALSE(r.timer->isActive());
    }
}

// The same port object over a layer that can no longer tell polls again, at the poll's own rate.
TEST(cCommTold, AnOpeningOverALayerThatCannotTellPollsAgain) {
    TellingRig r;
    ASSERT_TRUE(r.open());
    r.arriveAt(10, {0x01});
    r.time.advance(500);
    ASSERT_EQ(r.onCommAt, std::vector<std::uint64_t>{111});
    r.comm.CloseComm();
    r.lib.TellIn(nullptr);
    ASSERT_TRUE(r.open());
    EXPECT_TRUE(r.timer->isActive());
    EXPECT_EQ(r.timer->interval(), cComm::PollIntervalMs);
    r.ticks = 0;
    r.time.advance(1000);
    EXPECT_EQ(r.ticks, 1000 / cComm::PollIntervalMs);
}

// A listener may close the port, or let the port object go, while it hears of the bytes.
TEST(cCommTold, AListenerMayLetThePortGoWhileItHears) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        FakeSerialLib lib;
        VirtualTimeSource time;
        lib.openable = {1};
        lib.TellIn(&time);
        auto timer = time.createTimer();
        auto comm = std::make_unique<cComm>(lib, time);
        comm->InitObject(timer.get());
        ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
        QObject::connect(comm.get(), &cComm::BytesArrived, [&] {
            if (destroy)
                comm.reset();
            else
                comm->CloseComm();
        });
        lib.arrive(1, {0x42});
        time.advance(500);
        EXPECT_EQ(comm == nullptr, destroy);
        lib.TellIn(nullptr);
    }
}

TEST(cComm, DestructionStopsTheTimerAndClosesThePort) {
    FakeSerialLib lib;
    lib.openable = {4};
    lib.notifyOnArrive = false;  // a polled port, so that its timer runs while it is open
    VirtualTimeSource time;
    auto timer = time.createTimer();
    {
        cComm comm(lib, time);
        comm.InitObject(timer.get());
        ASSERT_EQ(comm.OpenComm(4, 9600, 0, 0), 0);
        ASSERT_TRUE(timer->isActive());
    }
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(lib.isOpen(4));
    // The timer outlives the object and no longer reaches it.
    timer->start();
    time.advance(500);

    // And an object that outlives its timer neither crashes on open nor at its end.
    cComm orphan(lib, time);
    orphan.InitObject(timer.get());
    timer.reset();
    EXPECT_EQ(orphan.OpenComm(4, 9600, 0, 0), 0);
}

} // namespace
} // namespace vn47p
