// The line driver between a serial port and the conversation engine, in virtual time: the fake
// serial layer under a real cComm, and the module model on the other end of the line.
#include "link/LineDriver.h"
#include "serial/cComm.h"
#include "support/FakeSerialLib.h"
#include "support/Frames.h"
#include "support/ModuleModel.h"
#include "support/VirtualTimeSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace vn47p::test {
namespace {

constexpr int kPort = 1;
constexpr std::uint32_t kStartTick = 0xFFFFF000u;  // every run crosses the tick's wrap

ByteFrame ReadOne(std::uint16_t reg) {
    return WithCrc({0x01, 0x03, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), 0x00, 0x01});
}

// What the host hears, in order.
struct Heard : link::ILineListener {
    std::vector<std::pair<int, ByteFrame>> sent;  // id, frame as it went on the line
    std::map<int, link::Outcome> ended;
    std::map<int, ByteFrame> replies;
    int automatic = 0;
    int lost = 0;
    std::size_t queuedAtLoss = 0;
    link::LineDriver *driver = nullptr;

    void OnSent(const link::SentInfo &s) override {
        if (!s.probe)
            sent.emplace_back(s.id, s.frame);
    }
    void OnFrame(const link::FrameInfo &f) override {
        if (f.role == link::Role::Automatic)
            ++automatic;
    }
    void OnEnded(const link::EndInfo &e) override {
        ended[e.id] = e.outcome;
        replies[e.id] = e.reply;
    }
    void OnLost() override {
        ++lost;
        queuedAtLoss = driver ? driver->Queued() : 0;
    }
};

// One port opened through cComm, the driver on it, and the module at the far end. Time moves
// only when the test says so; the module's bytes arrive with the tick of their millisecond.
class LineDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib.openable = {kPort};
        lib.clock = [this] { return time.tickCount(); };
        lib.onWrite = [this](int, const std::vector<std::uint8_t> &frame) {
            model->HostWrites(frame, Now());
        };
        heard.driver = &driver;
        driver.Attach(comm);
        comm.InitObject(poll.get());
    }

    void Make(const ModuleFaults &faults, std::uint16_t interval, bool sending) {
        model = std::make_unique<ModuleModel>(7, faults);
        model->Set(0x0004, 0x0019);  // offset 2.5
        model->Set(0x000A, sending ? 1 : 0);
        model->Set(0x000B, interval);
        model->Start(0);
    }

    void Open(bool settle) {
        ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
        model->HostOpens(Now());
        driver.Opened({9600, 10}, settle);
    }

    double Now() const { return static_cast<double>(time.now()); }

    // Lets ms pass one millisecond at a time, the module's bytes arriving as they come.
    void Run(int ms) {
        for (int i = 0; i < ms; ++i) {
            time.advance(1);
            Deliver();
        }
    }
    void Deliver() {
        model->RunTo(Now());
        ByteFrame group;
        for (const auto &[at, byte] : model->TakeArrivals(Now())) {
            (void)at;
            group.push_back(byte);
        }
        if (!group.empty())
            lib.arrive(kPort, group, time.tickCount());
    }
    // Runs until id ended, at most limitMs.
    bool RunUntilEnded(int id, int limitMs = 5000) {
        for (int i = 0; i < limitMs && !heard.ended.count(id); ++i)
            Run(1);
        return heard.ended.count(id) > 0;
    }

    VirtualTimeSource time{kStartTick};
    FakeSerialLib lib;
    std::unique_ptr<ITimer> poll = time.createTimer();
    cComm comm{lib, time};
    Heard heard;
    link::LineDriver driver{time, heard};
    std::unique_ptr<ModuleModel> model;
};

// A module that sends its temperature every 0.1 s: every read the driver carries through gives
// the value the module holds, and its automatic frames are told as such.
TEST_F(LineDriverTest, ReadsBesideAModuleThatSendsEveryTenthOfASecond) {
    ModuleFaults f;
    f.turnaroundMinMs = 5;
    f.turnaroundMaxMs = 40;
    f.jitter = 0.1;
    Make(f, 1, true);
    Open(true);
    for (int round = 0; round < 20; ++round) {
        const int id = driver.Submit({ReadOne(0x0004), 0, -1, 0});
        ASSERT_TRUE(RunUntilEnded(id)) << "round " << round;
        ASSERT_EQ(heard.ended[id], link::Outcome::Reply) << "round " << round;
        const ByteFrame &r = heard.replies[id];
        ASSERT_EQ(r.size(), 7u);
        EXPECT_EQ(r[3] << 8 | r[4], 0x0019) << "round " << round;
        Run(37);
    }
    EXPECT_GT(heard.automatic, 0) << "the module's own frames were never told apart";
    EXPECT_FALSE(driver.Busy());
    EXPECT_GE(driver.Stats().sent, 20);
}

// Submitting from the host is all it takes: the driver writes through the port when the engine
// lets it, and its timer carries the wait to its end when nothing answers.
TEST_F(LineDriverTest, ARequestNobodyAnswersEndsOnTheDriversOwnTimer) {
    Make({}, 1, false);
    Open(false);
    model->HostCloses(Now());  // the module hears nothing from here on
    const int id = driver.Submit({ReadOne(0x0004), 0, 200, 0});
    time.advance(0);
    ASSERT_EQ(heard.sent.size(), 1u);
    EXPECT_EQ(lib.written(kPort).size(), 1u);
    // Only the driver's timers run: no byte is delivered, no call made by the test.
    for (int i = 0; i < 2000 && !heard.ended.count(id); ++i)
        time.advance(1);
    ASSERT_TRUE(heard.ended.count(id));
    EXPECT_EQ(heard.ended[id], link::Outcome::NoReply);
}

// At the end of a run, the exchange on the line is waited out and what was queued behind it
// never goes: the reply does not meet whoever opens the port next.
TEST_F(LineDriverTest, WaitOutLetsTheExchangeOnTheLineEndAndDropsWhatIsQueued) {
    ModuleFaults f;
    f.turnaroundMinMs = f.turnaroundMaxMs = 150;
    Make(f, 1, true);
    Open(false);
    const int first = driver.Submit({ReadOne(0x0004), 0, -1, 0});
    for (int i = 0; i < 2000 && heard.sent.empty(); ++i)
        Run(1);
    ASSERT_EQ(heard.sent.size(), 1u);
    const int second = driver.Submit({ReadOne(0x0001), 0, -1, 0});
    // Events that run while the driver waits move the clock, as real time would.
    time.onProcessEvents = [this] { Run(20); };
    driver.WaitOut();
    time.onProcessEvents = nullptr;
    ASSERT_TRUE(heard.ended.count(first));
    EXPECT_EQ(heard.ended[first], link::Outcome::Reply);
    EXPECT_EQ(heard.ended[second], link::Outcome::Dropped);
    EXPECT_EQ(heard.sent.size(), 1u) << "a queued request went out while the run ended";
    EXPECT_FALSE(driver.Busy());
}

// While another owns the port (detection), the driver takes none of its bytes and arms no
// timer; when the hold ends it goes on.
// While the detector has the port, the driver leaves its bytes and keeps its timer still; what
// the probes left is no reply to the first request after detection.
TEST_F(LineDriverTest, DetectionLeavesThePortAloneAndItsLeftoversReachNoRequest) {
    Make({}, 1, false);
    Open(false);
    const int before = driver.Submit({ReadOne(0x0004), 0, -1, 0});
    driver.BeginDetection();
    const std::size_t sent = heard.sent.size();
    EXPECT_EQ(heard.ended[before], link::Outcome::Dropped);
    EXPECT_EQ(driver.CurrentMode(), link::LineDriver::Mode::Detecting);
    // A probe's answer in the shape of the pair read's reply, with another offset.
    lib.arrive(kPort, WithCrc({0x01, 0x03, 0x04, 0x00, 0x63, 0x00, 0x00}));
    Run(300);
    driver.Quiet();
    EXPECT_EQ(driver.Engine().PendingBytes(), 0u);
    EXPECT_GT(comm.DataLen(), 0) << "the detector's bytes are for the detector";
    EXPECT_FALSE(driver.Busy());
    EXPECT_EQ(heard.sent.size(), sent);

    driver.EndDetection({9600, 10});
    EXPECT_EQ(driver.CurrentMode(), link::LineDriver::Mode::Talking);
    EXPECT_EQ(comm.DataLen(), 0);
    const int id = driver.Submit({ReadOne(0x0004), 0, -1, 0});
    ASSERT_TRUE(RunUntilEnded(id));
    EXPECT_EQ(heard.ended[id], link::Outcome::Reply);
    EXPECT_EQ(heard.sent.size(), sent + 1);
    EXPECT_EQ(heard.replies[id], WithCrc({0x01, 0x03, 0x02, 0x00, 0x19}));
}

// The device going away is told before the queue is let go, so the host can say how much was.
TEST_F(LineDriverTest, ALostDeviceIsToldBeforeTheQueueGoes) {
    Make({}, 1, false);
    Open(false);
    model->HostCloses(Now());
    const int a = driver.Submit({ReadOne(0x0004), 0, 500, 0});
    const int b = driver.Submit({ReadOne(0x0001), 0, 500, 0});
    time.advance(1);
    lib.failWith["sio_read"] = SIO_BADPORT;
    Run(200);
    ASSERT_EQ(heard.lost, 1);
    EXPECT_EQ(heard.queuedAtLoss, 2u);
    EXPECT_TRUE(driver.Lost());
    EXPECT_EQ(heard.ended[a], link::Outcome::Dropped);
    EXPECT_EQ(heard.ended[b], link::Outcome::Dropped);
    EXPECT_FALSE(driver.Busy());
}

// ---- what a run keeps of its last exchange, and what the next run makes of it ----

// A run killed while its request was on the line left word of until when the answer could come:
// the next run on the port sends nothing before then, and then only once the line has been quiet
// for a Modbus silence. A run that got its answer leaves nothing to wait for.
TEST_F(LineDriverTest, TheNextRunWaitsForWhatAKilledRunLeftOnTheLineAndNoLonger) {
    QTemporaryDir records;
    ASSERT_TRUE(records.isValid());
    driver.UseRecords(records.path());
    Make({}, 1, false);
    Open(true);
    // The first run's request is never answered: the module hears nothing.
    model->HostCloses(Now());
    Run(20);
    driver.Submit({ReadOne(0x0004), 0, 500, 0});
    Run(20);
    ASSERT_EQ(heard.sent.size(), 1u);
    const std::int64_t wrote = static_cast<std::int64_t>(Now());

    // Killed: nothing waited out. A new run on the port, 100 ms later.
    Heard next;
    link::LineDriver other(time, next);
    other.UseRecords(records.path());
    comm.CloseComm();
    Run(100);
    driver.Detach();
    other.Attach(comm);
    model->HostOpens(Now());
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    other.Opened({9600, 10}, true);
    other.Submit({ReadOne(0x0001), 0, -1, 0});
    // The killed run's request went about 20 ms into it, its wait 500 ms after it left the wire.
    const std::int64_t until = wrote - 20 + 9 + 500;
    while (next.sent.empty() && static_cast<std::int64_t>(Now()) < until + 200)
        Run(1);
    ASSERT_EQ(next.sent.size(), 1u);
    EXPECT_GE(static_cast<std::int64_t>(Now()), until) << "the answer to the killed run could still come";
    EXPECT_LE(static_cast<std::int64_t>(Now()), until + link::Conversation::QuietSettleMs({9600, 10}) + 2);

    // That one is answered: a run right after it waits only for the quiet line.
    ASSERT_TRUE(RunUntilEnded(next.sent[0].first) || !next.ended.empty());
    for (int i = 0; i < 2000 && next.ended.empty(); ++i)
        Run(1);
    ASSERT_EQ(next.ended.begin()->second, link::Outcome::Reply);
    Heard third;
    link::LineDriver last(time, third);
    last.UseRecords(records.path());
    other.Detach();
    comm.CloseComm();
    last.Attach(comm);
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), 0);
    last.Opened({9600, 10}, true);
    const std::int64_t opened = static_cast<std::int64_t>(Now());
    last.Submit({ReadOne(0x0001), 0, -1, 0});
    while (third.sent.empty() && static_cast<std::int64_t>(Now()) < opened + 500)
        Run(1);
    ASSERT_EQ(third.sent.size(), 1u);
    EXPECT_LE(static_cast<std::int64_t>(Now()) - opened, link::Conversation::QuietSettleMs({9600, 10}) + 1);
}

// What the record file may hold, and what is made of it: only a moment ahead, and not far.
struct RecordRow {
    const char *name;
    QByteArray text;   // %1: the tick now plus the offset below
    int offsetMs;
    bool honoured;
};

const RecordRow kRecords[] = {
    {"AheadWithinItsBound", "%1\n", 500, true},
    {"AheadWithoutANewline", "%1", 300, true},
    {"Past", "%1\n", -5, false},
    {"FarAhead", "%1\n", 5000, false},
    {"NoNumber", "soon\n", 0, false},
    {"ANumberAndMore", "%1 ms\n", 400, false},
    {"Signed", "+%1\n", 400, false},
    {"Empty", "", 0, false},
    {"TooLong", "0000000000000000000000000000001\n", 0, false},
};

class InFlightRecordTable : public ::testing::TestWithParam<RecordRow> {};

TEST_P(InFlightRecordTable, OnlyAMomentAheadAndNotFarIsHonoured) {
    const RecordRow &row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const link::Tick now = 0xFFFFFF00u;  // across the wrap
    const link::Tick at = now + static_cast<link::Tick>(row.offsetMs);
    QByteArray text = row.text;
    text.replace("%1", QByteArray::number(static_cast<qulonglong>(at)).rightJustified(10, '0'));
    QFile f(QDir(dir.path()).filePath(link::InFlightRecord::FileNameFor("/dev/ttyUSB0")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    link::InFlightRecord r(dir.path());
    ASSERT_TRUE(r.Use("/dev/ttyUSB0"));
    const std::optional<link::Tick> ahead = r.Ahead(now);
    EXPECT_EQ(ahead.has_value(), row.honoured);
    if (row.honoured && ahead) {
        EXPECT_EQ(*ahead, at);
    }
    // What this run keeps replaces it whole.
    r.Set(now + 7);
    r.Release();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray::number(static_cast<qulonglong>(now + 7)).rightJustified(10, '0') + "\n");
}

INSTANTIATE_TEST_SUITE_P(Line, InFlightRecordTable, ::testing::ValuesIn(kRecords),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InFlightRecordName, ThePortsNameIsKeptToSafeCharacters) {
    EXPECT_EQ(link::InFlightRecord::FileNameFor("/dev/pts/3"), "_dev_pts_3.inflight");
    EXPECT_EQ(link::InFlightRecord::FileNameFor("tcp://10.0.0.5:502"), "tcp___10.0.0.5_502.inflight");
    EXPECT_EQ(link::InFlightRecord::FileNameFor("\\\\.\\COM3"), "__._COM3.inflight");
    EXPECT_EQ(link::InFlightRecord::FileNameFor(QString(300, 'a')).size(), 120 + 9);
}

} // namespace
} // namespace vn47p::test
