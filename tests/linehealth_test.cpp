// The line health report as pure values: a table of what each station did and the advice that
// names what is off, in the window's words and vn47p-cli's.
#include "device/LineHealth.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vn47p;
using namespace vn47p::device;

namespace {

// Requests are given without their CRC, replies with two zero bytes in its place. The lengths
// matter, because line time is counted from them: 6 + 9 = 15 characters for this exchange.
const ByteFrame kReadTemp = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
const ByteFrame kReplyTemp = {0x01, 0x03, 0x04, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x00};
const ByteFrame kReadAuto = {0x01, 0x03, 0x00, 0x0A, 0x00, 0x02};
// 0x000A on, 0x000B 10 tenths: every second.
const ByteFrame kReplyAuto = {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x00};
// Ten bits per character at 9600 baud, about 1.04 ms.
constexpr double kCharMs = 1000.0 * 10 / 9600;
// The wait that round trips are judged against: below, 900 ms counts as near this limit and 200 ms
// does not.
constexpr double kWaitMs = 1031;

struct HealthRow {
    const char *label;
    std::function<void(LineHealth &)> feed;
    // Faults are compared as whole vectors, so their order counts too. The first list belongs to
    // the single station, the second to the line as a whole.
    std::vector<HealthFault> station, line;
};

// The first frame is at 0, so n frames give n - 1 intervals: 8 frames at 500 ms end at 3500.
void Frames(LineHealth &h, int station, double periodMs, int n) {
    for (int i = 0; i < n; ++i)
        h.Automatic(station, static_cast<std::int64_t>(i * periodMs));
}
// The read of 0x000A-0x000B comes first, as it tells the report whether the station sends and how
// often. It is a reply as well, so n + 1 are recorded.
void Replies(LineHealth &h, double roundTripMs, int n) {
    h.Ended(kReadAuto, kReplyAuto, LineHealth::End::Reply, 30, kWaitMs);
    for (int i = 0; i < n; ++i)
        h.Ended(kReadTemp, kReplyTemp, LineHealth::End::Reply, roundTripMs, kWaitMs);
}

const HealthRow kRows[] = {
    {"Healthy", [](LineHealth &h) { Frames(h, 1, 1000, 6); Replies(h, 40, 3); }, {}, {}},
    {"PeriodApartFromItsRegister", [](LineHealth &h) { Frames(h, 1, 500, 8); Replies(h, 40, 3); },
     {HealthFault::PeriodDiffers}, {}},
    {"AFrameLostLeavesThePeriod", [](LineHealth &h) {
         // The frame at 3000 is missing, which leaves one gap of 2000. A plain mean of the gaps
         // would be 6000 / 5 = 1200 ms and no longer match the register's 1000.
         for (std::int64_t t : {0, 1000, 2000, 4000, 5000, 6000}) h.Automatic(1, t);
         Replies(h, 40, 3);
     }, {}, {}},
    {"RepliesNearTheWaitsLimit", [](LineHealth &h) { Replies(h, 900, 3); }, {HealthFault::NearWaitLimit}, {}},
    {"SendsThoughItsRegisterSaysOff", [](LineHealth &h) {
         // The period agrees with 0x000B, so the zero in 0x000A is the only thing that is off.
         Frames(h, 1, 1000, 4);
         h.Ended(kReadAuto, {0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x0A, 0, 0}, LineHealth::End::Reply, 30, kWaitMs);
     }, {HealthFault::SendsThoughOff}, {}},
    {"UnansweredSpoiledAndCannotTell", [](LineHealth &h) {
         h.Ended(kReadTemp, {}, LineHealth::End::NoReply, 0, kWaitMs);
         h.Ended(kReadTemp, {}, LineHealth::End::Spoiled, 0, kWaitMs);
         h.Ended(kReadTemp, {}, LineHealth::End::CannotTell, 0, kWaitMs);
     }, {HealthFault::Unanswered, HealthFault::Spoiled, HealthFault::CannotTell}, {}},
    {"AnEchoThatDiffers", [](LineHealth &h) {
         h.Ended({0x01, 0x06, 0x00, 0x04, 0x00, 0x05}, {0x01, 0x06, 0x00, 0x04, 0x00, 0x06, 0, 0},
                 LineHealth::End::Mismatch, 30, kWaitMs);
     }, {HealthFault::EchoFaults}, {}},
    {"NoiseOnAnIdleLineAndOurOwnRequestHeardBack", [](LineHealth &h) {
         // One good reply makes the station appear in the report; the test requires exactly one,
         // and what follows is charged to the line.
         Replies(h, 40, 1);
         h.Noise(2, true);
         h.Noise(7, false);
         // Sent has to come before Unasked: the frame heard back is this request plus its two CRC
         // bytes, and can only be known as our own once the request has been recorded.
         h.Sent(kReadTemp);
         h.Unasked({0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B});
     }, {}, {HealthFault::IdleNoise, HealthFault::OwnEcho}},
};

// The parameter is an index into kRows, through which the test finds its row and the name
// generator its label.
class HealthTable : public ::testing::TestWithParam<int> {};

TEST_P(HealthTable, NamesWhatIsOffAndNothingElse) {
    const HealthRow &row = kRows[GetParam()];
    LineHealth h;
    h.SetCharMs(kCharMs);
    row.feed(h);
    const HealthReport r = h.Report();
    // Fatal, because stations[0] is read next.
    ASSERT_EQ(r.stations.size(), 1u);
    EXPECT_EQ(r.stations[0].faults, row.station);
    EXPECT_EQ(r.faults, row.line);
    // Advice only where something is off, in both languages.
    for (bool zh : {false, true}) {
        const QStringList lines = HealthLines(r, zh);
        // Advice is one line for the station and one for the line, however many faults each has:
        // the row with three station faults still expects 1.
        const int advice = static_cast<int>(lines.filter(zh ? QStringLiteral("建议: ") : QStringLiteral("advice: ")).size());
        EXPECT_EQ(advice, (row.station.empty() ? 0 : 1) + (row.line.empty() ? 0 : 1)) << lines.join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HealthTable, ::testing::Range(0, int(std::size(kRows))),
                         [](const auto &info) { return std::string(kRows[info.param].label); });

// The gaps are 498, 505, 497 and 501 ms: a period near 500, with the largest departure about 5.
TEST(Health, TheFiguresOfAStation) {
    LineHealth h;
    h.SetCharMs(kCharMs);
    for (std::int64_t t : {0, 498, 1003, 1500, 2001})
        h.Automatic(1, t);
    h.Ended(kReadAuto, kReplyAuto, LineHealth::End::Reply, 30, kWaitMs);
    for (double rtt : {100.0, 120.0, 200.0})
        h.Ended(kReadTemp, kReplyTemp, LineHealth::End::Reply, rtt, kWaitMs);
    const StationHealth s = h.Report().stations.at(0);
    // Fatal, since the optionals are dereferenced below.
    ASSERT_TRUE(s.periodMs && s.jitterMs && s.turnaroundMs);
    EXPECT_NEAR(*s.periodMs, 500, 3);
    EXPECT_NEAR(*s.jitterMs, 5, 2);
    EXPECT_EQ(s.registerPeriodMs, 1000);
    EXPECT_EQ(s.registerSends, true);
    // The register read counts along with the three temperature reads. The longest turnaround is
    // then 200 - 15 × 1.04, about 184.4 ms.
    EXPECT_EQ(s.turnaroundMs->count, 4);
    // A round trip less the request's and the reply's own time on the line.
    EXPECT_NEAR(s.turnaroundMs->max, 200 - 15 * kCharMs, 0.01);
    // Sending every 500 ms against the register's 1000 is the only fault; neither the jitter nor
    // the 200 ms round trip adds another.
    EXPECT_EQ(s.faults, std::vector<HealthFault>{HealthFault::PeriodDiffers});
    const QString text = FaultText(HealthFault::PeriodDiffers, &s, h.Report(), false);
    EXPECT_TRUE(text.startsWith("it sends every 0.") && text.contains("but 0x000B says 1.0 s")) << text.toStdString();
}

} // namespace
