// The chart's data as pure values: points, the span on screen, what a span says, the line drawn
// with its gaps, and the CSV text.
#include "ui/TrendData.h"
#include "support/QtPrint.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace vn47p::trend;

namespace {

// 2026-12-31 12:00:00 UTC.
constexpr std::int64_t kT0 = 1798718400000;

// ---- points ----

struct PointRow {
    const char *label;
    std::int64_t msecs;
    // Tenths of a degree, as the register holds them: 253 is 25.3. The rows reach both ends of a
    // signed 16-bit value.
    int tenths;
    Kind kind;
};

// The year 3000 row guards the width left for the time: 32503680000000 needs 45 bits, which with
// 16 for the tenths leaves 3 of the 64 for the kind.
const PointRow kPoints[] = {
    {"Warm", kT0, 253, Kind::Read},
    {"BelowZero", kT0 + 1, -15, Kind::Auto},
    {"ErrorMark", kT0 + 999, ErrorMark, Kind::Auto},
    {"LowestRegister", kT0, -32768, Kind::Read},
    {"HighestRegister", kT0, 32767, Kind::Auto},
    {"Break", kT0 + 5, 0, Kind::Break},
    {"TheEpoch", 0, 0, Kind::Read},
    {"TheYear3000", 32503680000000, 1, Kind::Auto},
};

// The parameter is an index into the table and not the row itself, so the name generator below can
// look up the row's label. The other tables here work the same way.
class PointTable : public ::testing::TestWithParam<int> {};

TEST_P(PointTable, KeepsTimeValueAndKindInEightBytes) {
    const PointRow &r = kPoints[GetParam()];
    const Point p(r.msecs, r.tenths, r.kind);
    EXPECT_EQ(p.Msecs(), r.msecs);
    EXPECT_EQ(p.Tenths(), r.tenths);
    EXPECT_EQ(p.kind(), r.kind);
    // An error is a reading that carries the mark; a break is never an error, whatever its tenths.
    // Both are gaps, which is what the line needs to know.
    EXPECT_EQ(p.IsError(), r.kind != Kind::Break && r.tenths == ErrorMark);
    EXPECT_EQ(p.IsGap(), r.kind == Kind::Break || r.tenths == ErrorMark);
    // The record grows by one point per reading, so a field added to Point costs memory for the
    // whole session.
    EXPECT_EQ(sizeof(Point), 8u);
}

// The label becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PointTable, ::testing::Range(0, int(std::size(kPoints))),
                         [](const auto &info) { return std::string(kPoints[info.param].label); });

// ---- the record ----

TEST(Trend, StartsAtTheFirstOpeningAndBreaksTheLineAtEachLaterOne) {
    Trend t;
    EXPECT_FALSE(t.Start());
    t.PortOpened(kT0);
    EXPECT_EQ(t.Start(), kT0);
    EXPECT_TRUE(t.Points().empty()) << "nothing to break before the first reading";
    t.Add(kT0 + 1000, 250, false);
    t.Add(kT0 + 2000, 251, true);
    t.PortOpened(kT0 + 60000);
    t.PortOpened(kT0 + 70000);  // opened again without a reading between: one break will do
    t.Add(kT0 + 71000, 252, true);

    // Two readings, one break and one reading make four points. The break keeps the time of the
    // first reopening, 60000, and the one at 70000 adds nothing. Breaks are points but do not
    // count as readings.
    ASSERT_EQ(t.Points().size(), 4u);
    EXPECT_EQ(t.Points()[2].kind(), Kind::Break);
    EXPECT_EQ(t.Points()[2].Msecs(), kT0 + 60000);
    EXPECT_EQ(t.Readings(), 3u);
    EXPECT_EQ(t.Start(), kT0);
}

// The second reading comes with an earlier time, 1000 after 5000, and is stored at 5000. Its value
// is kept and only its time is raised to that of the last point, so the points stay sorted by
// time.
TEST(Trend, AClockSetBackDoesNotReorderTheRecord) {
    Trend t;
    t.Add(kT0 + 5000, 250, false);
    t.Add(kT0 + 1000, 251, false);
    ASSERT_EQ(t.Points().size(), 2u);
    EXPECT_EQ(t.Points()[1].Msecs(), kT0 + 5000);
    EXPECT_EQ(t.Points()[1].Tenths(), 251);
}

// With no opening recorded, the first reading's own time serves as the start.
TEST(Trend, AReadingBeforeAnyOpeningStartsTheSession) {
    Trend t;
    t.Add(kT0, 250, true);
    EXPECT_EQ(t.Start(), kT0);
}

// ---- the span on screen ----

struct ViewRow {
    const char *label;
    Span span;
    bool opened;
    std::int64_t from, to;  // relative to kT0
};

// The port opened at kT0; now is kT0 + 2 h.
const ViewRow kViews[] = {
    {"Minute", Span::Minute, true, 7200000 - 60000, 7200000},
    {"TenMinutes", Span::TenMinutes, true, 7200000 - 600000, 7200000},
    {"Hour", Span::Hour, true, 3600000, 7200000},
    {"AllFromTheOpening", Span::All, true, 0, 7200000},
    {"AllBeforeAnything", Span::All, false, 7200000 - 60000, 7200000},
};

class ViewTable : public ::testing::TestWithParam<int> {};

TEST_P(ViewTable, EndsNowAndReachesBackTheSpan) {
    const ViewRow &r = kViews[GetParam()];
    Trend t;
    // Without an opening or a reading there is no start to reach back to, so All then shows the
    // last minute: 7140000 to 7200000.
    if (r.opened)
        t.PortOpened(kT0);
    const auto [from, to] = t.View(r.span, kT0 + 7200000);
    EXPECT_EQ(from, kT0 + r.from);
    EXPECT_EQ(to, kT0 + r.to);
}

INSTANTIATE_TEST_SUITE_P(Table, ViewTable, ::testing::Range(0, int(std::size(kViews))),
                         [](const auto &info) { return std::string(kViews[info.param].label); });

TEST(Trend, SpanLengths) {
    EXPECT_EQ(SpanMs(Span::Minute), 60000);
    EXPECT_EQ(SpanMs(Span::TenMinutes), 600000);
    EXPECT_EQ(SpanMs(Span::Hour), 3600000);
    // All has no fixed length. Zero marks that, and must not be used as a width.
    EXPECT_EQ(SpanMs(Span::All), 0);
}

TEST(Trend, IndicesCoverTheClosedRange) {
    Trend t;
    for (int i = 0; i < 10; ++i)
        t.Add(kT0 + i * 1000, 200 + i, false);
    // The times are a closed range but the indices are half open: 2000 to 5000 takes readings 2,
    // 3, 4 and 5, given as 2 and 6.
    EXPECT_EQ(t.IndicesIn(kT0 + 2000, kT0 + 5000), std::make_pair(std::size_t{2}, std::size_t{6}));
    // A range that falls between two readings gives the same index twice, the place of the next
    // reading, so a loop over it does nothing.
    EXPECT_EQ(t.IndicesIn(kT0 + 2500, kT0 + 2600), std::make_pair(std::size_t{3}, std::size_t{3}));
    EXPECT_EQ(t.IndicesIn(kT0 - 5000, kT0 + 99000), std::make_pair(std::size_t{0}, std::size_t{10}));
}

// ---- what a span says ----

struct StatsRow {
    const char *label;
    std::vector<int> tenths;  // one a second from kT0
    // Error marks count in both numbers, so the mean is taken over readings minus errors.
    std::size_t readings, errors;
    // The latest may be an error mark, while the lowest and highest leave marks out and are empty
    // when nothing else is there.
    std::optional<int> latest, min, max;
    std::optional<double> mean;
};

// Means are in tenths and not rounded: 250, 260, 245 and -15 add up to 740, a quarter of which is
// 185. With a mark between 250 and 260 the divisor is 2 and not 3, giving 255.
const StatsRow kStats[] = {
    {"Nothing", {}, 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"OneReading", {253}, 1, 0, 253, 253, 253, 253.0},
    {"Several", {250, 260, 245, -15}, 4, 0, -15, -15, 260, 185.0},
    {"ErrorMarksAreNoTemperature", {250, ErrorMark, 260}, 3, 1, 260, 250, 260, 255.0},
    {"TheLatestMayBeAnError", {250, ErrorMark}, 2, 1, ErrorMark, 250, 250, 250.0},
    {"OnlyErrors", {ErrorMark, ErrorMark}, 2, 2, ErrorMark, std::nullopt, std::nullopt, std::nullopt},
    {"ExtremesOfTheRegister", {-32768, 32767}, 2, 0, 32767, -32768, 32767, -0.5},
};

class StatsTable : public ::testing::TestWithParam<int> {};

TEST_P(StatsTable, LatestLowestHighestAndMeanLeaveTheErrorMarkOut) {
    const StatsRow &r = kStats[GetParam()];
    Trend t;
    t.PortOpened(kT0);
    // Every second reading is marked as automatic, which must make no difference to the figures.
    for (std::size_t i = 0; i < r.tenths.size(); ++i)
        t.Add(kT0 + static_cast<std::int64_t>(i) * 1000, r.tenths[i], i % 2 == 1);
    const Stats s = t.StatsIn(kT0, kT0 + 60000);
    EXPECT_EQ(s.readings, r.readings);
    EXPECT_EQ(s.errors, r.errors);
    EXPECT_EQ(s.latest ? std::optional<int>(s.latest->Tenths()) : std::nullopt, r.latest);
    EXPECT_EQ(s.minTenths, r.min);
    EXPECT_EQ(s.maxTenths, r.max);
    // Stops the test when only one side has a mean, so the dereference below cannot meet an empty
    // value.
    ASSERT_EQ(s.meanTenths.has_value(), r.mean.has_value());
    if (r.mean) {
        EXPECT_DOUBLE_EQ(*s.meanTenths, *r.mean);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StatsTable, ::testing::Range(0, int(std::size(kStats))),
                         [](const auto &info) { return std::string(kStats[info.param].label); });

TEST(Trend, StatsTakeOnlyTheSpan) {
    Trend t;
    t.Add(kT0, 100, false);            // before the span
    t.Add(kT0 + 120000, 300, true);    // in it
    t.Add(kT0 + 150000, 200, true);
    t.PortOpened(kT0 + 160000);         // a break counts as nothing
    const Stats s = t.StatsIn(kT0 + 60000, kT0 + 180000);
    EXPECT_EQ(s.readings, 2u);
    EXPECT_EQ(s.minTenths, 200);
    EXPECT_EQ(s.maxTenths, 300);
    // The latest is the last reading in time, 200, though 300 is higher and the break at 160000
    // comes after it.
    EXPECT_EQ(s.latest->Tenths(), 200);
    EXPECT_EQ(s.latest->kind(), Kind::Auto);
}

// ---- the line ----

std::optional<double> C(double v) { return v; }
// A plot point without a value still has a time; it tells the chart to lift the pen there.
constexpr std::nullopt_t kGap = std::nullopt;

// Seven points on 800 columns need no thinning. The opening at kT0 leaves no break, as nothing
// came before it. The marks at 2000 and 3000 become one gap at the first one's time, and the
// second opening gives the gap at 5000.
TEST(TrendLine, FewPointsAreDrawnAsTheyAreWithAGapForEachErrorAndBreak) {
    Trend t;
    t.PortOpened(kT0);
    t.Add(kT0 + 1000, 253, false);
    t.Add(kT0 + 2000, ErrorMark, true);
    t.Add(kT0 + 3000, ErrorMark, true);  // two error marks in a row make one gap
    t.Add(kT0 + 4000, -15, true);
    t.PortOpened(kT0 + 5000);
    t.Add(kT0 + 6000, 250, false);
    const std::vector<PlotPoint> want = {
        {kT0 + 1000, C(25.3)}, {kT0 + 2000, kGap}, {kT0 + 4000, C(-1.5)}, {kT0 + 5000, kGap}, {kT0 + 6000, C(25.0)},
    };
    EXPECT_EQ(t.Line(kT0, kT0 + 60000, 800), want);
}

TEST(TrendLine, TheErrorMarkIsNeverAValue) {
    Trend t;
    for (int i = 0; i < 100000; ++i)
        t.Add(kT0 + i * 100, i % 97 == 0 ? ErrorMark : 250 + i % 7, true);
    // The 100000 points meet three widths: 10000 to a column, 125 to a column, and one to a
    // column, so both thinned and unthinned lines are covered.
    for (int columns : {10, 800, 100000}) {
        SCOPED_TRACE(columns);
        for (const PlotPoint &p : t.Line(kT0, kT0 + 10000000, columns)) {
            if (p.celsius) {
                // The readings fed in lie between 25.0 and 25.6, so a value this low could only
                // come from a mark taken for a temperature.
                EXPECT_GT(*p.celsius, -200.0);
            }
        }
    }
}

// Only the reading at 30000 lies within 10000 to 60000. Its neighbours at 0 and 90000 are added so
// that the segments cross both edges of the chart; without them the line would be a lone point.
TEST(TrendLine, ThePointsJustOutsideTheSpanLeadTheLineToItsEdges) {
    Trend t;
    t.Add(kT0, 100, false);
    t.Add(kT0 + 30000, 200, false);
    t.Add(kT0 + 90000, 300, false);
    const std::vector<PlotPoint> want = {{kT0, C(10.0)}, {kT0 + 30000, C(20.0)}, {kT0 + 90000, C(30.0)}};
    EXPECT_EQ(t.Line(kT0 + 10000, kT0 + 60000, 800), want);
}

TEST(TrendLine, ManyPointsGiveAFewPerColumnWithEachColumnsExtremes) {
    Trend t;
    constexpr int kN = 1000000;
    // A slow wave between about 15 and 35 degrees, with a ripple of up to 0.2 from i % 3, so that
    // neighbouring readings differ and a column's extremes are seldom its first or last point.
    for (int i = 0; i < kN; ++i)
        t.Add(kT0 + i * 10, static_cast<int>(250 + 100 * std::sin(i / 5000.0)) + (i % 3), true);
    constexpr int kColumns = 800;
    // The span ends one step after the last reading. It is 10000000 ms long, so each of the 800
    // columns covers 12500 ms and 1250 readings.
    const std::int64_t from = kT0, to = kT0 + static_cast<std::int64_t>(kN) * 10;
    const std::vector<PlotPoint> line = t.Line(from, to, kColumns);
    // At most six points per column, 4800 here, however many readings there are. The lower bound
    // catches a line thinned so far that columns are left out.
    EXPECT_LE(line.size(), std::size_t{kColumns} * 6);
    EXPECT_GE(line.size(), std::size_t{kColumns});

    // In time order, and each column keeps its own lowest and highest value.
    for (std::size_t i = 1; i < line.size(); ++i)
        ASSERT_LE(line[i - 1].msecs, line[i].msecs);
    const double perMs = static_cast<double>(kColumns) / static_cast<double>(to - from);
    // The start values lie far outside the data. A column with readings but nothing drawn keeps
    // them on the drawn side only, and so fails the comparison.
    std::vector<double> lo(kColumns, 1e9), hi(kColumns, -1e9), drawnLo(kColumns, 1e9), drawnHi(kColumns, -1e9);
    for (const Point &p : t.Points()) {
        // The column is worked out here apart from Line(), by the same scale of columns per
        // millisecond. The cap keeps a time at the very end of the span in the last column, where
        // the index would otherwise be one too high.
        const int c = std::min(kColumns - 1, static_cast<int>(static_cast<double>(p.Msecs() - from) * perMs));
        lo[c] = std::min(lo[c], p.Tenths() / 10.0);
        hi[c] = std::max(hi[c], p.Tenths() / 10.0);
    }
    for (const PlotPoint &p : line) {
        ASSERT_TRUE(p.celsius);
        const int c = std::min(kColumns - 1, static_cast<int>(static_cast<double>(p.msecs - from) * perMs));
        drawnLo[c] = std::min(drawnLo[c], *p.celsius);
        drawnHi[c] = std::max(drawnHi[c], *p.celsius);
    }
    // The match is exact: thinning may drop readings, but may not average or round a column's
    // extremes.
    EXPECT_EQ(drawnLo, lo);
    EXPECT_EQ(drawnHi, hi);
}

TEST(TrendLine, AnErrorInsideAColumnStillBreaksTheLine) {
    Trend t;
    // Ten columns of a second; in the fifth, readings, one error mark, readings again.
    for (int i = 0; i < 1000; ++i)
        t.Add(kT0 + i * 10, i == 450 ? ErrorMark : 200 + i % 5, true);
    const std::vector<PlotPoint> line = t.Line(kT0, kT0 + 10000, 10);
    int gaps = 0;
    for (const PlotPoint &p : line)
        if (!p.celsius) {
            ++gaps;
            // The gap stands at the mark's own time, 450 * 10 = 4500, and not at an edge of its
            // column.
            EXPECT_EQ(p.msecs, kT0 + 4500);
        }
    EXPECT_EQ(gaps, 1);
    EXPECT_LE(line.size(), 60u);
}

TEST(TrendLine, ABreakInsideAColumnIsAGapToo) {
    Trend t;
    t.PortOpened(kT0);
    for (int i = 0; i < 500; ++i)
        t.Add(kT0 + i * 10, 200, true);
    // The break falls between the readings at 4990 and 5010, so it is the first point of the sixth
    // column. It must survive thinning at its own time, 5005.
    t.PortOpened(kT0 + 5005);
    for (int i = 501; i < 1000; ++i)
        t.Add(kT0 + i * 10, 200, true);
    std::vector<PlotPoint> gaps;
    for (const PlotPoint &p : t.Line(kT0, kT0 + 10000, 10))
        if (!p.celsius)
            gaps.push_back(p);
    EXPECT_EQ(gaps, std::vector<PlotPoint>({{kT0 + 5005, kGap}}));
    EXPECT_TRUE(t.ErrorMarks(kT0, kT0 + 10000, 10).empty()) << "a break is no error";
}

// Marks closer together than a column would be drawn over each other, so one stands for them all.
// With ten columns of a second, 1000, 1500 and 1900 share a column and give 1000.
TEST(TrendLine, ErrorMarksOnePerColumnAtTheFirstErrorInIt) {
    Trend t;
    t.PortOpened(kT0);
    // Errors at 1.0, 1.5 and 1.9 s (one column of a second), 4.2 s, and a break at 6 s.
    for (int ms : {500, 1000, 1500, 1900, 3000, 4200, 5000})
        t.Add(kT0 + ms, (ms == 1000 || ms == 1500 || ms == 1900 || ms == 4200) ? ErrorMark : 200, false);
    t.PortOpened(kT0 + 6000);
    t.Add(kT0 + 7000, ErrorMark, true);
    EXPECT_EQ(t.ErrorMarks(kT0, kT0 + 10000, 10), std::vector<std::int64_t>({kT0 + 1000, kT0 + 4200, kT0 + 7000}));
    // With columns of 10 ms no two errors share one, so all five come back. The break at 6000 is
    // not among them.
    EXPECT_EQ(t.ErrorMarks(kT0, kT0 + 10000, 1000).size(), 5u);
    // Errors outside the span are left out, unlike in Line(), which takes in the neighbours on
    // either side.
    EXPECT_EQ(t.ErrorMarks(kT0 + 2000, kT0 + 5000, 10), std::vector<std::int64_t>({kT0 + 4200}));
}

TEST(TrendLine, AColumnThatEndsInAnErrorDoesNotJoinTheNext) {
    Trend t;
    // The fifth column runs from 4000 to 4990 and holds two errors, the second as its very last
    // point.
    for (int i = 0; i < 1000; ++i)
        t.Add(kT0 + i * 10, (i == 450 || i == 499) ? ErrorMark : 200, true);
    const std::vector<PlotPoint> line = t.Line(kT0, kT0 + 10000, 10);
    // The last point drawn before the sixth column is a gap.
    std::optional<PlotPoint> lastBefore;
    // The points come in time order, so the last match is the one nearest the column's end. Had
    // only the first gap, at 4500, been kept, the line would run on from the fifth column into the
    // sixth as if nothing were missing at 4990.
    for (const PlotPoint &p : line)
        if (p.msecs < kT0 + 5000)
            lastBefore = p;
    ASSERT_TRUE(lastBefore);
    EXPECT_FALSE(lastBefore->celsius);
    EXPECT_EQ(lastBefore->msecs, kT0 + 4990);
}

// ---- CSV ----

struct IsoRow {
    const char *label;
    QTimeZone zone;
    std::int64_t msecs;
    const char *text;
};

// The offsets are in seconds. In the last row 12 hours before kT0 is midnight UTC, and 3 h 30 min
// less gives 20:30 on the day before, so the date must change along with the time.
const IsoRow kIso[] = {
    {"Utc", QTimeZone::utc(), kT0 + 7, "2026-12-31T12:00:00.007+00:00"},
    {"EastOfUtc", QTimeZone(8 * 3600), kT0 + 123, "2026-12-31T20:00:00.123+08:00"},
    {"WestOfUtcAcrossMidnight", QTimeZone(-(3 * 3600 + 1800)), kT0 - 12 * 3600000 + 999,
     "2026-12-30T20:30:00.999-03:30"},
};

class IsoTable : public ::testing::TestWithParam<int> {};

TEST_P(IsoTable, LocalTimeToTheMillisecondWithItsOffset) {
    const IsoRow &r = kIso[GetParam()];
    EXPECT_EQ(IsoTime(r.msecs, r.zone), QString::fromLatin1(r.text));
}

INSTANTIATE_TEST_SUITE_P(Table, IsoTable, ::testing::Range(0, int(std::size(kIso))),
                         [](const auto &info) { return std::string(kIso[info.param].label); });

// The offset belongs to the moment written and not to the moment of export. 183 days before 31
// December is 1 July, when noon UTC is 14:00 in Berlin; in winter it is 13:00.
TEST(Csv, AZoneWithSummerTimeGivesEachMomentItsOwnOffset) {
    const QTimeZone berlin("Europe/Berlin");
    if (!berlin.isValid())
        GTEST_SKIP() << "no time zone database";
    EXPECT_EQ(IsoTime(kT0, berlin), "2026-12-31T13:00:00.000+01:00");
    // The LL matters: 183 days in milliseconds is about 15.8 billion, more than a 32-bit int
    // holds.
    EXPECT_EQ(IsoTime(kT0 - 183LL * 86400000, berlin), "2026-07-01T14:00:00.000+02:00");
}

// The row of -5 is the delicate one: integer division by 10 gives 0 and loses the sign, yet the
// text must be -0.5. Whole degrees keep their zero, as in 25.0.
TEST(Csv, DegreesWithOneDecimalAndAPointWhateverTheLocale) {
    const struct {
        int tenths;
        const char *text;
    } rows[] = {{253, "25.3"}, {250, "25.0"}, {0, "0.0"}, {5, "0.5"}, {-5, "-0.5"}, {-15, "-1.5"},
                {-32768, "-3276.8"}, {32767, "3276.7"}};
    for (const auto &r : rows)
        EXPECT_EQ(Celsius(r.tenths), QString::fromLatin1(r.text)) << r.tenths;
}

// Stations 1 and 9 are kept as separate series, yet the lines come out together in time order. The
// error mark keeps its line with an empty temperature, so the failure stays visible without
// passing for a number. Openings give no line of their own but set the port named in those that
// follow.
TEST(Csv, AHeaderThenOneLinePerReadingWithItsSourcePortAndStation) {
    Record r;
    r.PortOpened(kT0, "COM3");
    r.Add(kT0 + 1000, 253, false, 1, true);
    r.Add(kT0 + 1050, 180, true, 9, false);
    r.Add(kT0 + 1100, ErrorMark, true, 1, true);
    r.PortOpened(kT0 + 5000, "tcp://10.0.0.5:4001");
    r.Add(kT0 + 6000, -15, true, 1, true);
    EXPECT_EQ(CsvText(r, QTimeZone(8 * 3600)),
              "time,temperature_c,source,port,station\n"
              "2026-12-31T20:00:01.000+08:00,25.3,read,COM3,1\n"
              "2026-12-31T20:00:01.050+08:00,18.0,auto,COM3,9\n"
              "2026-12-31T20:00:01.100+08:00,,auto,COM3,1\n"
              "2026-12-31T20:00:06.000+08:00,-1.5,auto,tcp://10.0.0.5:4001,1\n");
    EXPECT_EQ(CsvText(Record{}, QTimeZone::utc()), "time,temperature_c,source,port,station\n");
    // A port's name with a comma or a quote stays one field.
    EXPECT_EQ(CsvField("COM1"), "COM1");
    // A comma would split the field, so the whole is put in quotes.
    EXPECT_EQ(CsvField("/dev/serial/by-id/a,b"), "\"/dev/serial/by-id/a,b\"");
    // Quotes inside a quoted field are doubled, and the field gets a pair around it as well.
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

// ---- series by port and station ----

// Each row: readings as (port opened before it, station, followed), and what the record then
// holds: the followed series and its readings, and how many readings the others hold.
struct SeriesRow {
    const char *label;
    struct Reading {
        const char *openPort;  // nullptr: no new opening before it
        int station;
        bool followed;
    };
    std::vector<Reading> readings;
    const char *followedPort;  // nullptr: none followed
    int followedStation;
    std::size_t followedReadings, others;
};

// A series is known by port and station together. In the last row, opening COM2 already moves the
// followed source there with station 1 kept, so the reading counts as followed although it is not
// flagged so; the one from COM1 goes to the others.
const SeriesRow kSeries[] = {
    {"OneStation", {{"COM1", 1, true}, {nullptr, 1, true}, {nullptr, 1, true}}, "COM1", 1, 3, 0},
    {"AnotherStationHasItsOwnSeries", {{"COM1", 1, true}, {nullptr, 9, false}, {nullptr, 1, true}, {nullptr, 9, false}},
     "COM1", 1, 2, 2},
    {"OnlyAnotherStationYet", {{"COM1", 9, false}, {nullptr, 9, false}}, nullptr, 0, 0, 2},
    {"TheFollowedStationChanges", {{"COM1", 1, true}, {nullptr, 2, true}, {nullptr, 2, true}}, "COM1", 2, 2, 1},
    {"TheSameStationOnAnotherPortIsAnotherSeries", {{"COM1", 1, true}, {"COM2", 1, true}}, "COM2", 1, 1, 1},
    {"ReopenedThePortKeepsItsSeries", {{"COM1", 1, true}, {"COM1", 1, true}}, "COM1", 1, 2, 0},
    {"AnotherPortBeforeItsFirstReading", {{"COM1", 1, true}, {"COM2", 1, false}}, "COM2", 1, 1, 1},
};

class SeriesTable : public ::testing::TestWithParam<int> {};

TEST_P(SeriesTable, EachStationOnEachPortKeepsItsOwnLine) {
    const SeriesRow &row = kSeries[GetParam()];
    Record r;
    std::int64_t t = kT0;
    for (const auto &x : row.readings) {
        if (x.openPort)
            r.PortOpened(t, x.openPort);
        // Time moves on before each reading, so the first opening is at kT0 and its reading at kT0
        // + 100. A later opening shares the time of the reading before it.
        r.Add(t += 100, 250, true, x.station, x.followed);
    }
    if (!row.followedPort) {
        EXPECT_FALSE(r.FollowedSource());
    } else {
        ASSERT_TRUE(r.FollowedSource());
        EXPECT_EQ(r.FollowedSource()->port, QString::fromLatin1(row.followedPort));
        EXPECT_EQ(r.FollowedSource()->station, row.followedStation);
    }
    EXPECT_EQ(r.Followed().Readings(), row.followedReadings);
    EXPECT_EQ(r.OthersReadings(), row.others);
    // Every series, the empty one too, starts where the session did.
    EXPECT_EQ(r.Followed().Start(), std::optional<std::int64_t>(kT0));
}

INSTANTIATE_TEST_SUITE_P(Table, SeriesTable, ::testing::Range(0, int(std::size(kSeries))),
                         [](const auto &info) { return std::string(kSeries[info.param].label); });

// A typed address counts only when it can belong to one station. 0 is broadcast and 248 lies above
// the Modbus range of 1 to 247, so both fall through to the address that replied, then to the one
// followed so far. With none of the three there is no station to follow.
TEST(Series, TheStationFollowedIsTheOneTypedElseTheOneThatAnsweredElseTheOneSoFar) {
    const struct {
        std::optional<int> typed, replied, sofar, want;
    } rows[] = {
        {3, 1, 2, 3},
        {0, 1, 2, 1},  // broadcast: the module answers with its own address
        {std::nullopt, 1, 2, 1},
        {0, std::nullopt, 2, 2},
        {0, std::nullopt, std::nullopt, std::nullopt},
        {248, std::nullopt, 5, 5},
    };
    // In the failure text -1 stands for an absent value.
    for (const auto &r : rows)
        EXPECT_EQ(FollowedStation(r.typed, r.replied, r.sofar), r.want)
            << r.typed.value_or(-1) << " " << r.replied.value_or(-1) << " " << r.sofar.value_or(-1);
}

} // namespace
