// The conversation with the module, in virtual time, against scripted lines that misbehave the
// way real installations do.
#include "support/ScriptedLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace vn47p {
namespace {

using link::Outcome;
using link::Role;
using test::ReadOf;
using test::ScriptedLine;
using test::WriteOf;

// ---- telling replies from the module's automatic frames ----

struct BusyRow {
    const char *name;
    double turnaroundMs;
    int temperatureNoise;
    link::Conversation::Probing probing;
    int quietBeforeMs;  // how long the line runs before the first request
    // Each register asked alone, as from a module that refuses reads of two: the reply is
    // told from the automatic frames by time only.
    bool singly = false;
};

const BusyRow kBusy[] = {
    {"Turnaround20", 20, 3, link::Conversation::Probing::WhenSending, 300},
    {"Turnaround5", 5, 3, link::Conversation::Probing::WhenSending, 300},
    {"Turnaround80", 80, 3, link::Conversation::Probing::WhenSending, 300},
    // The command line asks the module about its sending before anything else.
    {"Turnaround20FirstThing", 20, 3, link::Conversation::Probing::Always, 0},
    {"Turnaround80FirstThing", 80, 3, link::Conversation::Probing::Always, 0},
    {"Turnaround20Singly", 20, 3, link::Conversation::Probing::WhenSending, 300, true},
    {"Turnaround5Singly", 5, 3, link::Conversation::Probing::WhenSending, 300, true},
    {"Turnaround80Singly", 80, 3, link::Conversation::Probing::WhenSending, 300, true},
    {"Turnaround20FirstThingSingly", 20, 3, link::Conversation::Probing::Always, 0, true},
    {"Turnaround80FirstThingSingly", 80, 3, link::Conversation::Probing::Always, 0, true},
};

class BusyLine : public ::testing::TestWithParam<BusyRow> {};

TEST_P(BusyLine, EverySettingIsReadRightWhileTheModuleSendsEveryTenthOfASecond) {
    const BusyRow &row = GetParam();
    ScriptedLine line;
    line.eng.SetProbing(row.probing);
    if (row.singly)
        line.eng.SetPairing(link::Conversation::Pairing::Never);
    line.mod.turnaroundMs = row.turnaroundMs;
    line.mod.temperatureNoise = row.temperatureNoise;
    line.StartAuto(100, 1);
    line.RunTo(row.quietBeforeMs);
    const std::int64_t start = line.now;

    // Values far from the temperature and near it alike: the value is never the rule.
    line.mod.regs[0x0001] = 1;
    line.mod.regs[0x0004] = 251;
    line.mod.regs[0x0021] = 254;
    const std::uint16_t regs[] = {0x0001, 0x0004, 0x000B, 0x0021};
    int wrong = 0, unclear = 0, right = 0;
    for (int i = 0; i < 40; ++i) {
        const std::uint16_t reg = regs[i % 4];
        const int id = line.Submit(ReadOf(1, reg));
        line.RunUntilIdle();
        ASSERT_TRUE(line.ended.count(id));
        const ScriptedLine::Ended &e = line.ended[id];
        if (e.outcome == Outcome::CannotTell) {
            ++unclear;
            continue;
        }
        ASSERT_EQ(e.outcome, Outcome::Reply) << i;
        if (ScriptedLine::Value(e.reply) == line.mod.regs[reg])
            ++right;
        else
            ++wrong;
        // Any moment of the period: the operator's clicks are not in step with the module.
        line.RunTo(line.now + 37 + 13 * (i % 7));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(unclear, 4);
    std::cout << row.name << ": " << right << " right, " << unclear << " could not be told, "
              << line.eng.Stats().unclear << " attempts unclear, " << line.written.size() << " requests\n";
    EXPECT_EQ(right + unclear, 40);
    const std::int64_t sent = (line.now - start) / 100;
    EXPECT_GE(line.Count(Role::Automatic), sent * 9 / 10) << "the module's own frames are told as such";
}

INSTANTIATE_TEST_SUITE_P(Link, BusyLine, ::testing::ValuesIn(kBusy),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Link, AFrameThatLeftBeforeTheRequestWasWrittenIsNeverItsReply) {
    ScriptedLine line;
    line.mod.answers = false;
    // The automatic frame had arrived before the write; the engine hears of it only afterwards.
    const ByteFrame autoFrame = test::Crc({0x01, 0x03, 0x02, 0x00, 0xFF});
    line.RunTo(100);
    line.ArriveAt(99, autoFrame);
    const int id = line.Submit(ReadOf(1, 0x0001));
    line.RunUntilIdle();
    EXPECT_EQ(line.ended[id].outcome, Outcome::NoReply);
    EXPECT_EQ(line.Count(Role::Automatic), 1);
}

TEST(Link, AReplyIsTakenHoweverSoonItArrives) {
    ScriptedLine line;
    line.mod.turnaroundMs = -9;  // a pseudo-terminal: no line time at all
    const int id = line.Submit(ReadOf(1, 0x0021));
    line.RunUntilIdle();
    ASSERT_EQ(line.ended[id].outcome, Outcome::Reply);
    EXPECT_EQ(ScriptedLine::Value(line.ended[id].reply), 4660);
}

TEST(Link, AnotherStationsFramesAreNoReplyAndNotTheStationLastRead) {
    ScriptedLine line;
    const int id = line.Submit(ReadOf(1, 0x0000));
    line.RunUntilIdle();
    ASSERT_EQ(line.ended[id].outcome, Outcome::Reply);
    line.ArriveAt(line.now + 5, test::Crc({0x02, 0x03, 0x02, 0x01, 0x00}));
    line.RunTo(line.now + 10);
    EXPECT_EQ(line.frames.back().first, Role::Automatic);
    EXPECT_EQ(line.eng.LastStation(), 1);
}

// ---- waits, noise, late replies ----

TEST(Link, TheWaitRunsFromTheMomentTheRequestHasLeftTheWire) {
    const struct {
        long baud;
        std::int64_t endsAt;
    } rows[] = {{9600, 9 + 1032}, {1200, 67 + 1250}, {300, 267 + 2000}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.baud);
        ScriptedLine line(r.baud);
        line.mod.answers = false;
        const int id = line.Submit(ReadOf(1, 0x0001));
        line.RunTo(r.endsAt - 1);
        EXPECT_FALSE(line.ended.count(id));
        line.RunTo(r.endsAt);
        EXPECT_EQ(line.ended[id].outcome, Outcome::NoReply);
    }
}

TEST(Link, ContinuousNoiseKeepsTheQueueMovingEachRequestEndingWithinItsWait) {
    ScriptedLine line;
    line.mod.answers = false;  // the module is at another rate: what it sends is noise here
    line.stepMs = 100;
    line.onStep = [](ScriptedLine &l) {
        if (l.now % 100 == 0)
            l.ArriveAt(l.now, ByteFrame{0xF3, 0x03, 0xFE});  // promises a 259-byte frame
    };
    int ids[3];
    for (int &id : ids)
        id = line.Submit(ReadOf(1, 0x0001));
    line.RunTo(4000);
    for (int id : ids) {
        ASSERT_TRUE(line.ended.count(id)) << id;
        const Outcome o = line.ended[id].outcome;
        EXPECT_TRUE(o == Outcome::Spoiled || o == Outcome::NoReply);
    }
    for (std::size_t i = 1; i < line.writtenAt.size(); ++i)
        EXPECT_LE(line.writtenAt[i] - line.writtenAt[i - 1], 1041 + 300 + 10);
}

TEST(Link, AFloodOfNoiseNeverCostsTheFramesThatFollowIt) {
    ScriptedLine line;
    // 25 KB of noise, then at once a stream of automatic frames every 0.1 s.
    ByteFrame junk(25 * 1024);
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<std::uint8_t>(0x55 + i * 13);
    line.ArriveAt(1, junk);
    for (int k = 0; k < 100; ++k)
        line.ArriveAt(2 + 100 * k, test::Crc({0x01, 0x03, 0x02, 0x00, static_cast<std::uint8_t>(k)}));
    line.RunTo(10100);
    EXPECT_EQ(line.Count(Role::Automatic), 100);
    std::size_t noisy = 0;
    for (const ByteFrame &n : line.noise)
        noisy += n.size();
    EXPECT_EQ(noisy, junk.size()) << "every byte of the noise is told, once";
}

TEST(Link, AReplyLaterThanTheWaitIsLateAndNeverTakenForTheNextRequest) {
    ScriptedLine line;
    line.mod.lateMs = 1100;  // the wait is 1041 ms from the write
    line.mod.regs[0x000B] = 1;
    const int first = line.Submit(ReadOf(1, 0x000B));
    const int second = line.Submit(ReadOf(1, 0x000B));
    line.RunUntilIdle();
    EXPECT_EQ(line.ended[first].outcome, Outcome::NoReply);
    EXPECT_EQ(line.Count(Role::Late), 1);
    // The second went only after the late one, and got no reply of its own in time either.
    ASSERT_EQ(line.writtenAt.size(), 2u);
    EXPECT_NE(line.ended[second].outcome, Outcome::Reply);
}

TEST(Link, ANoiseByteInFrontOfAReplyIsNoiseAndTheReplyIsTaken) {
    ScriptedLine line;
    line.mod.turnaroundMs = 20;
    line.onStep = [](ScriptedLine &l) {
        if (l.written.size() == 1 && l.now == l.writtenAt[0] + 15)
            l.ArriveAt(l.now, ByteFrame{0xA7});
    };
    line.stepMs = 1;
    const int id = line.Submit(ReadOf(1, 0x0021));
    line.RunUntilIdle();
    EXPECT_EQ(line.ended[id].outcome, Outcome::Reply);
    ASSERT_EQ(line.noise.size(), 1u);
}

TEST(Link, TheNextRequestWaitsForThreeAndAHalfCharactersOfSilence) {
    ScriptedLine line(1200);  // 29.2 ms for 3.5 characters
    line.mod.turnaroundMs = 3;
    line.Submit(ReadOf(1, 0x0001));
    line.Submit(ReadOf(1, 0x0004));
    line.RunUntilIdle();
    ASSERT_EQ(line.writtenAt.size(), 2u);
    const std::int64_t replyEnd = line.writtenAt[0] + 67 + 3 + 59;
    EXPECT_GE(line.writtenAt[1], replyEnd + 29);
}

struct EchoRow {
    const char *name;
    bool mismatch, badCrc;
    Outcome outcome;
};

class Echoes : public ::testing::TestWithParam<EchoRow> {};

TEST_P(Echoes, AWriteEndsAsItsEchoSays) {
    const EchoRow &r = GetParam();
    ScriptedLine line;
    line.mod.echoMismatch = r.mismatch;
    line.mod.echoBadCrc = r.badCrc;
    line.mod.regs[0x000B] = 7;
    const int id = line.Submit(WriteOf(1, 0x000B, 55));
    const int next = line.Submit(ReadOf(1, 0x0021));
    line.RunTo(700);
    ASSERT_TRUE(line.ended.count(id));
    EXPECT_EQ(line.ended[id].outcome, r.outcome);
    EXPECT_EQ(line.eng.Stats().noReply, 0) << "a spoiled echo is the module's answer";
    EXPECT_EQ(line.eng.Stats().mismatches, r.mismatch ? 1 : 0);
    EXPECT_EQ(line.ended[next].outcome, Outcome::Reply) << "the next request went";
}

const EchoRow kEchoes[] = {
    {"Equal", false, false, Outcome::Reply},
    {"OtherValue", true, false, Outcome::Mismatch},
    {"BadCrc", false, true, Outcome::Spoiled},
};
INSTANTIATE_TEST_SUITE_P(Link, Echoes, ::testing::ValuesIn(kEchoes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Link, RetriesRepeatAMissingReplyAndEveryRequestEndsOnce) {
    ScriptedLine line;
    line.mod.answers = false;
    const int id = line.Submit(ReadOf(1, 0x0001), 1);
    line.RunUntilIdle();
    EXPECT_EQ(line.written.size(), 2u);
    EXPECT_EQ(line.ended[id].outcome, Outcome::NoReply);
    EXPECT_EQ(line.ended[id].attempts, 2);
}

TEST(Link, ResettingDropsWhatIsQueuedAndAwaited) {
    ScriptedLine line;
    line.mod.answers = false;
    const int a = line.Submit(ReadOf(1, 0x0001));
    const int b = line.Submit(ReadOf(1, 0x0004));
    line.RunTo(10);
    line.eng.Reset(ScriptedLine::T(line.now));
    EXPECT_EQ(line.ended[a].outcome, Outcome::Dropped);
    EXPECT_EQ(line.ended[b].outcome, Outcome::Dropped);
    EXPECT_FALSE(line.eng.Busy());
    EXPECT_FALSE(line.eng.NextDue());
}

TEST(Link, TheModulesOwnSayingOfItsSendingIsLearnedFromReplies) {
    ScriptedLine line;
    line.mod.regs[0x000A] = 1;
    line.mod.regs[0x000B] = 25;
    line.Submit(ReadOf(1, 0x000A, 2));
    line.RunUntilIdle();
    const link::AutoModel *m = line.eng.Model(1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->state, link::AutoModel::State::On);
    EXPECT_DOUBLE_EQ(m->periodMs, 2500);
    line.Submit(WriteOf(1, 0x000A, 0));
    line.RunUntilIdle();
    EXPECT_EQ(line.eng.Model(1)->state, link::AutoModel::State::Off);
}

} // namespace
} // namespace vn47p

namespace vn47p {
namespace {

// A turnaround spread as wide as the period leaves no moment where the reply is apart from a
// due frame; frames that keep coming must not hold the request back for ever.
TEST(Link, ARequestIsHeldAboutOnePeriodAtMostWhateverFramesKeepComing) {
    struct Host : link::IHost {
        int written = 0, ended = 0;
        bool Write(const ByteFrame &) override { return ++written, true; }
        void OnEnded(const link::EndInfo &) override { ++ended; }
    } h;
    link::Conversation c(h);
    c.SetLine({9600, 10});
    c.SetProbing(link::Conversation::Probing::Always);
    const ByteFrame autoFrame = test::Crc({1, 3, 2, 0, 0xE8});
    const struct {
        link::Tick t;
        ByteFrame f;
    } rx[] = {
        {101, test::Crc({1, 3, 4, 0, 1, 0, 1})},  // the probe's answer: sending, every 0.1 s
        {110, autoFrame}, {227, autoFrame}, {235, autoFrame}, {247, autoFrame}, {331, test::Crc({1, 3, 2, 1, 0x35})},
    };
    const ByteFrame reads[] = {ReadOf(1, 0x0000), ReadOf(1, 0x0005), ReadOf(1, 0x0001)};
    std::size_t next = 0;
    int submitted = 0;
    // The irregular frames make the second read's reply one it cannot tell, asked again without
    // an answer; the third still goes and ends.
    for (link::Tick t = 0; t <= 9000; ++t) {
        if (submitted < 3 && h.ended == submitted)
            c.Submit({reads[submitted++], 0, -1, 0}, t);
        if (next < std::size(rx) && rx[next].t == t)
            c.Receive(rx[next++].f, t, t);
        else if (t > 331 && (t - 347) % 100 == 0)
            c.Receive(autoFrame, t, t);
        if (const auto d = c.NextDue(); d && static_cast<std::int32_t>(*d - t) <= 0)
            c.Advance(t);
    }
    EXPECT_EQ(h.ended, 3);
    EXPECT_FALSE(c.Busy());
}

} // namespace
} // namespace vn47p

namespace vn47p {
namespace {

// The module cannot send two frames at once: a frame due while it sends a write's echo comes
// late. The read after the echo waits for it rather than take it for its reply.
TEST(Link, AnAutomaticFramePushedBackByAnEchoIsNotTheNextReadsReply) {
    struct Host : link::IHost {
        std::vector<link::EndInfo> ends;
        std::vector<ByteFrame> replies;
        int writes = 0;
        link::Tick clock = 0, wentAt = 0;
        bool Write(const ByteFrame &) override {
            ++writes;
            wentAt = clock;
            return true;
        }
        void OnEnded(const link::EndInfo &e) override {
            ends.push_back(e);
            replies.push_back(e.reply);
        }
    } h;
    link::Conversation c(h);
    c.SetLine({9600, 10});
    c.SetProbing(link::Conversation::Probing::Always);
    // As a module that refuses reads of two registers is read.
    c.SetPairing(link::Conversation::Pairing::Never);
    auto at = [&](link::Tick t) {
        h.clock = t;
        c.Advance(t);
    };
    at(0);
    c.Submit({ReadOf(1, 0x000A, 2), 0, -1, 0}, 0);
    at(20);
    c.Receive(test::Crc({1, 3, 4, 0, 1, 0, 1}), 20, 20);  // sending, every 0.1 s
    at(50);
    c.Receive(test::Crc({1, 3, 2, 0, 0xF0}), 50, 50);  // phase 50
    at(156);
    c.Submit({ReadOf(1, 0x000C), 0, -1, 0}, 156);  // the frame due at 150 not seen yet
    for (link::Tick t = 157; t < 163; ++t)
        at(t);
    h.clock = 163;
    c.Receive(test::Crc({1, 3, 2, 0, 0xF1}), 163, 163);  // that frame, 13 ms late
    // The module goes on sending every 0.1 s from that frame on, and answers each read 20 ms
    // after it went (the engine asks twice, until two readings agree); a frame due while it
    // answers comes right after the answer.
    int answered = 1;
    link::Tick nextAuto = 263, replyAt = 0;
    for (link::Tick t = 164; t < 3000; ++t) {
        at(t);
        if (h.ends.size() == 1 && h.writes > answered && t == h.wentAt + 20) {
            replyAt = t;
            c.Receive(test::Crc({1, 3, 2, 0, 0x01}), t, t);
            answered = h.writes;
        }
        if (t >= nextAuto && t >= replyAt + 9) {
            c.Receive(test::Crc({1, 3, 2, 0, 0xF2}), t, t);
            nextAuto += 100;
        }
    }
    ASSERT_EQ(h.ends.size(), 2u);
    EXPECT_EQ(h.ends[1].outcome, link::Outcome::Reply);
    EXPECT_EQ(ScriptedLine::Value(h.replies[1]), 1);
}

} // namespace
} // namespace vn47p

namespace vn47p {
namespace {

TEST(Link, TheEnginesOwnReadIsNoRequestOfTheHosts) {
    ScriptedLine line;
    line.eng.SetProbing(link::Conversation::Probing::Always);
    line.eng.SetPairing(link::Conversation::Pairing::Never);
    line.Submit(ReadOf(1, 0x0001));
    line.Submit(ReadOf(1, 0x0004));
    EXPECT_EQ(line.eng.Queued(), 2u) << "the read of 0x000A-0x000B in front of them is the engine's";
    line.RunUntilIdle();
    // The engine's own read once (the station says it does not send); the first read alone
    // twice, until two readings agree, for one turnaround says little of the next; the second
    // once, its reply the only frame of its shape while a reply could come.
    EXPECT_EQ(line.written.size(), 4u);
    EXPECT_EQ(line.ended.size(), 2u);
}

} // namespace
} // namespace vn47p

namespace vn47p {
namespace {

// An answer of the station and function asked whose length fits no answer to the request is
// said as not matching, at once, and counted so; it is never waited past as no answer.
struct WrongLengthRow {
    const char *name;
    ByteFrame reply;  // without its CRC, answering a read of 0x0004 asked alone
};

const WrongLengthRow kWrongLengths[] = {
    {"OneRegisterTooMany", {1, 3, 4, 0, 5, 0, 6}},
    {"ByteCountDisagreesWithItsData", {1, 3, 4, 0, 5}},
    {"ExceptionTooLong", {1, 0x83, 2, 0}},
};

class WrongLength : public ::testing::TestWithParam<WrongLengthRow> {};

TEST_P(WrongLength, IsAMismatchNotNoAnswer) {
    struct Host : link::IHost {
        std::vector<link::EndInfo> ends;
        bool Write(const ByteFrame &) override { return true; }
        void OnEnded(const link::EndInfo &e) override { ends.push_back(e); }
    } h;
    link::Conversation c(h);
    c.SetLine({9600, 10});
    c.SetPairing(link::Conversation::Pairing::Never);
    c.SetProbing(link::Conversation::Probing::Never);
    c.Submit({ReadOf(1, 0x0004), 0, -1, 0}, 0);
    c.Advance(30);
    c.Receive(test::Crc(GetParam().reply), 30, 30);
    // A frame shorter than its byte count says is whole once the line has been quiet.
    for (link::Tick t = 31; t < 600 && h.ends.empty(); ++t)
        c.Advance(t);
    ASSERT_EQ(h.ends.size(), 1u);
    EXPECT_EQ(h.ends[0].outcome, Outcome::Mismatch);
    EXPECT_EQ(c.Stats().mismatches, 1u);
    EXPECT_EQ(c.Stats().noReply, 0u);
}

INSTANTIATE_TEST_SUITE_P(Link, WrongLength, ::testing::ValuesIn(kWrongLengths),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vn47p

namespace vn47p {
namespace {

// The states a request goes through, as the engine tells them.
TEST(Link, TellsWhereTheConversationStands) {
    struct Host : link::IHost {
        int ends = 0;
        bool Write(const ByteFrame &) override { return true; }
        void OnEnded(const link::EndInfo &) override { ++ends; }
    } h;
    using State = link::Conversation::State;
    link::Conversation c(h);
    c.SetLine({9600, 10});
    EXPECT_EQ(c.Now(), State::Idle);
    c.Settle(0);
    c.Submit({ReadOf(1, 0x0004), 0, -1, 0}, 0);
    EXPECT_EQ(c.Now(), State::Settling) << "the line is listened to after the open";
    c.Advance(link::Conversation::SettleQuietMs);
    EXPECT_EQ(c.Now(), State::Awaiting);
    // The reply, in two pieces: the first holds nothing yet.
    const ByteFrame reply = test::Crc({1, 3, 4, 0, 5, 0, 6});
    c.Receive(ByteFrame(reply.begin(), reply.begin() + 4), 100, 100);
    EXPECT_EQ(c.Now(), State::Awaiting);
    c.Receive(ByteFrame(reply.begin() + 4, reply.end()), 102, 102);
    EXPECT_EQ(c.Now(), State::Idle);
    EXPECT_EQ(h.ends, 1);
    // Two requests: the second waits for the first.
    c.Submit({ReadOf(1, 0x0001), 0, -1, 0}, 110);
    c.Submit({ReadOf(1, 0x0003), 0, -1, 0}, 110);
    EXPECT_EQ(c.Now(), State::Awaiting);
    c.Reset(111);
    EXPECT_EQ(c.Now(), State::Idle);
}

} // namespace
} // namespace vn47p

namespace vn47p {
namespace {

// A read of one register whose reply looks like a frame of the module's sending, from a station
// that said it does not send: taken from one reading where the module has answered as fast each
// time and nothing else of that shape came while the reply could; asked again otherwise.
struct LoneReadingRow {
    const char *name;
    double lateMs;      // added to the module's turnaround of 20 ms for the read under test
    int strayAfterMs;   // a frame of the sending's shape this long after the read went; 0: none
    int writes;         // of the read under test
};
// After two frames where one reply was due, neither is trusted: the reply's value then came in a
// frame told as no answer, and three readings must agree.

const LoneReadingRow kLoneReadings[] = {
    {"TakenFromOneReading", 0, 0, 1},
    // Behind the reply, as a frame of a sending that began unseen would come.
    {"ASecondFrameWhileTheReplyCouldComeMeansAskingAgain", 0, 40, 4},
    // Before it, the reply then held back behind it.
    {"AFrameBeforeTheReplyMeansAskingAgain", 0, 30, 4},
    // Later than the module ever answered: the turnarounds seen no longer tell, two readings must.
    {"AReplyLaterThanTheTurnaroundsSeenNeedsTwoReadings", 40, 0, 2},
};

class LoneReading : public ::testing::TestWithParam<LoneReadingRow> {};

TEST_P(LoneReading, OneReadingWhereNothingElseCouldBeTheReply) {
    const LoneReadingRow &row = GetParam();
    ScriptedLine line;
    line.eng.SetProbing(link::Conversation::Probing::Always);
    line.eng.SetPairing(link::Conversation::Pairing::Never);
    // Nothing but time tells here: the module refuses the engine's read of its temperature.
    line.mod.refusedReads = {{0x0000, 2}};
    // The engine's reads of the temperature (refused) and of 0x000A-0x000B, then a read of the
    // address (twice: one turnaround seen is too few to tell by): four answers in 20 ms each.
    line.Submit(ReadOf(1, 0x0001));
    line.RunUntilIdle();
    ASSERT_EQ(line.written.size(), 4u);
    line.mod.lateMs = row.lateMs;
    const std::size_t before = line.written.size();
    bool strayed = false;
    line.onStep = [&](ScriptedLine &l) {
        if (row.strayAfterMs > 0 && !strayed && l.written.size() > before) {
            strayed = true;
            l.ArriveAt(l.writtenAt[before] + row.strayAfterMs, test::Crc({1, 3, 2, 0, 0xF1}));
        }
    };
    const int id = line.Submit(ReadOf(1, 0x0021), 0);
    line.RunUntilIdle();
    ASSERT_TRUE(line.ended.count(id));
    EXPECT_EQ(line.ended[id].outcome, link::Outcome::Reply);
    EXPECT_EQ(ScriptedLine::Value(line.ended[id].reply), 4660);
    EXPECT_EQ(static_cast<int>(line.written.size() - before), row.writes);
}

INSTANTIATE_TEST_SUITE_P(Link, LoneReading, ::testing::ValuesIn(kLoneReadings),
                         [](const auto &info) { return std::string(info.param.name); });

// The same read right after a read of the block that holds both temperatures, as read --json and
// 全部读取 make it: a value far from both is no frame of a sending begun unseen, and is taken at
// once; one that such a frame could carry still needs readings that agree.
struct BesideTemperatureRow {
    const char *name;
    std::uint16_t id;          // the hardware ID the module holds
    int blockAgoMs;            // how long before the read the block's reply came
    int strayAfterMs;          // a frame of the sending, carrying the temperature; 0: none
    bool replies;              // false: the module missed the read, only the stray came
    int writes;                // of the read under test, at least
};

const BesideTemperatureRow kBesideTemperature[] = {
    {"FarFromBothTakenAtOnce", 4660, 0, 0, true, 1},
    // Two frames of a sending begun unseen may agree as well as two replies: three readings.
    {"NearTheLiveTemperatureNeedsThreeReadings", 348, 0, 0, true, 3},
    {"NearTheModulesOwnNeedsThreeReadings", 145, 0, 0, true, 3},
    {"TheSensorsBrokenMarkNeedsTwoReadings", static_cast<std::uint16_t>(-2048 + 30), 0, 0, true, 2},
    {"TemperaturesReadLongAgoSayNothing", 4660, 1500, 0, true, 2},
    // Where the reply was due and the reply lost: the frame carries the temperature, so is
    // never taken for the hardware ID.
    {"AFrameOfTheSendingWhereTheReplyWasDueIsNotTaken", 4660, 0, 36, false, 2},
};

class BesideTemperature : public ::testing::TestWithParam<BesideTemperatureRow> {};

TEST_P(BesideTemperature, ALoneReadingFarFromTheTemperatureIsTheReply) {
    const BesideTemperatureRow &row = GetParam();
    ScriptedLine line;
    line.eng.SetProbing(link::Conversation::Probing::Always);
    line.eng.SetPairing(link::Conversation::Pairing::UnlessOff);
    line.mod.regs[0x0021] = row.id;
    line.Submit(ReadOf(1, 0x0000, 6));
    line.Submit(ReadOf(1, 0x0007, 6));
    line.RunUntilIdle();
    ASSERT_EQ(line.written.size(), 2u);
    line.RunTo(line.now + row.blockAgoMs);
    const std::size_t before = line.written.size();
    bool strayed = false;
    // The module is 253 and 240 tenths (the live and its own temperature).
    line.mod.answers = row.replies;
    line.onStep = [&](ScriptedLine &l) {
        if (l.written.size() <= before)
            return;
        l.mod.answers = true;
        if (row.strayAfterMs > 0 && !strayed) {
            strayed = true;
            l.ArriveAt(l.writtenAt[before] + row.strayAfterMs, test::Crc({1, 3, 2, 0, 253}));
        }
    };
    const int id = line.Submit(ReadOf(1, 0x0021), 1);
    line.RunUntilIdle();
    ASSERT_TRUE(line.ended.count(id));
    const auto &end = line.ended[id];
    EXPECT_TRUE(end.outcome != link::Outcome::Reply || ScriptedLine::Value(end.reply) == row.id)
        << "taken as " << ScriptedLine::Value(end.reply);
    if (row.replies) {
        EXPECT_EQ(end.outcome, link::Outcome::Reply);
        EXPECT_EQ(static_cast<int>(line.written.size() - before), row.writes);
    } else {
        EXPECT_GE(static_cast<int>(line.written.size() - before), row.writes);
    }
}

INSTANTIATE_TEST_SUITE_P(Link, BesideTemperature, ::testing::ValuesIn(kBesideTemperature),
                         [](const auto &info) { return std::string(info.param.name); });

// Before a lone read that nothing else vouches for, the engine reads the temperature with its
// neighbour, once for that read; a module that refuses it is read by time alone.
TEST(Link, ALoneReadIsPrecededByTheEnginesReadOfTheTemperature) {
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "refused" : "answered");
        ScriptedLine line;
        line.eng.SetProbing(link::Conversation::Probing::Always);
        line.eng.SetPairing(link::Conversation::Pairing::Never);
        if (refuses)
            line.mod.refusedReads = {{0x0000, 2}};
        const int first = line.Submit(ReadOf(1, 0x0021));
        line.RunUntilIdle();
        ASSERT_EQ(line.ended[first].outcome, link::Outcome::Reply);
        EXPECT_EQ(ScriptedLine::Value(line.ended[first].reply), 4660);
        // The automatic sending's registers, the temperature, then the hardware ID: once, as
        // 4660 is no temperature; twice, until two readings agree, where nothing said what the
        // sending carries.
        std::vector<ByteFrame> want{ReadOf(1, 0x000A, 2), ReadOf(1, 0x0000, 2), ReadOf(1, 0x0021)};
        if (refuses)
            want.push_back(ReadOf(1, 0x0021));
        EXPECT_EQ(line.written, want);
        // Then three alike answers vouch for a lone reading: no more reads of the engine's own.
        const std::size_t before = line.written.size();
        line.Submit(ReadOf(1, 0x0021));
        line.RunUntilIdle();
        EXPECT_EQ(std::vector<ByteFrame>(line.written.begin() + static_cast<std::ptrdiff_t>(before), line.written.end()),
                  std::vector<ByteFrame>{ReadOf(1, 0x0021)});
    }
}


// Three answers alike may be chance: from a station never seen sending, a quicker one is still
// its reply, not the first frame of a sending.
TEST(Link, AQuickerAnswerFromAStationNeverSeenSendingIsItsReply) {
    ScriptedLine line;
    line.eng.SetProbing(link::Conversation::Probing::Never);
    line.eng.SetPairing(link::Conversation::Pairing::Never);
    line.mod.turnaroundMs = 35;
    for (int i = 0; i < 3; ++i)
        line.Submit(ReadOf(1, 0x0000, 2));
    line.RunUntilIdle();
    line.mod.turnaroundMs = 5;
    const int id = line.Submit(ReadOf(1, 0x0021));
    line.RunUntilIdle();
    ASSERT_TRUE(line.ended.count(id));
    EXPECT_EQ(line.ended[id].outcome, link::Outcome::Reply);
    EXPECT_EQ(ScriptedLine::Value(line.ended[id].reply), 4660);
    EXPECT_EQ(line.Count(link::Role::Automatic), 0);
}

} // namespace
} // namespace vn47p
