#pragma once
// The temperatures of a session as the chart and its exports see them: the readings in time
// order, the span on screen, what the span says (latest, lowest, highest, mean), the line to
// draw with one column of pixels costing a handful of points however long the session, and the
// CSV text. Pure values: no window, no port, no clock of its own.
#include <QString>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vn47p::trend {

// The sensor's error mark, as the module sends it in place of a temperature.
inline constexpr int ErrorMark = -2048;

enum class Kind : std::uint8_t {
    Read,   // the reply to a read of the live temperature
    Auto,   // the module's automatic sending
    Break,  // no reading: the port was opened again, so the line is not drawn across the pause
};

// One reading in eight bytes, since a day of automatic sending at its fastest rate is close to
// a million of them: milliseconds since the epoch in the upper 46 bits (until the year 3085),
// the kind in the next two, the register value in tenths of a degree in the low sixteen.
class Point {
public:
    Point() = default;
    Point(std::int64_t msecs, int tenths, Kind kind);

    std::int64_t Msecs() const { return static_cast<std::int64_t>(m_bits) >> 18; }
    int Tenths() const { return static_cast<std::int16_t>(m_bits & 0xFFFF); }
    Kind kind() const { return static_cast<Kind>((m_bits >> 16) & 0x3); }
    bool IsError() const { return kind() != Kind::Break && Tenths() == ErrorMark; }
    // Neither drawn nor counted: an error mark or a break.
    bool IsGap() const { return kind() == Kind::Break || Tenths() == ErrorMark; }

private:
    std::uint64_t m_bits = 0;
};
static_assert(sizeof(Point) == 8, "a point is meant to take eight bytes");

// The choices of the span list, in its order.
enum class Span { Minute, TenMinutes, Hour, All };
// 60 000, 600 000, 3 600 000; 0 for All.
std::int64_t SpanMs(Span s);

struct Stats {
    std::size_t readings = 0;  // in the span, error marks included
    std::size_t errors = 0;
    std::optional<Point> latest;      // the last reading of the span, which may be an error mark
    std::optional<int> minTenths, maxTenths;
    std::optional<double> meanTenths;  // of the readings that are no error mark
};

// A point of the line as the plot takes it; a gap is a point without a value.
struct PlotPoint {
    std::int64_t msecs;
    std::optional<double> celsius;
    bool operator==(const PlotPoint &o) const { return msecs == o.msecs && celsius == o.celsius; }
};

class Trend {
public:
    // The port opened at msecs: the first opening is where the session starts; a later one,
    // after readings, starts a new stretch of the line.
    void PortOpened(std::int64_t msecs);
    // A reading. A wall clock set back meanwhile does not reorder the record: the reading then
    // takes the time of the one before it.
    void Add(std::int64_t msecs, int tenths, bool automatic);

    const std::vector<Point> &Points() const { return m_points; }
    // Readings, error marks included, breaks not.
    std::size_t Readings() const { return m_readings; }
    // When the port first opened, or the first reading if that came before.
    std::optional<std::int64_t> Start() const { return m_start; }

    // The time range on screen for a span that ends at now; All starts at the session's start
    // (a minute before now while there is none).
    std::pair<std::int64_t, std::int64_t> View(Span s, std::int64_t now) const;
    // Indices [first, last) of the points whose times lie in [from, to].
    std::pair<std::size_t, std::size_t> IndicesIn(std::int64_t from, std::int64_t to) const;
    Stats StatsIn(std::int64_t from, std::int64_t to) const;
    // The line over [from, to] for a plot of `columns` pixel columns: every point while there
    // are few; otherwise per column the lowest and highest value of each stretch, in time
    // order, with its gaps, so that at most six points stand for one column. The points just
    // outside the range come along, so the line runs to the plot's edges.
    std::vector<PlotPoint> Line(std::int64_t from, std::int64_t to, int columns) const;
    // Where the plot marks the sensor's error: the time of each error mark in [from, to], but
    // only the first of those that share one of the `columns` pixel columns.
    std::vector<std::int64_t> ErrorMarks(std::int64_t from, std::int64_t to, int columns) const;

private:
    std::vector<Point> m_points;
    std::size_t m_readings = 0;
    std::optional<std::int64_t> m_start;
};

// "2026-12-31T20:35:22.123+08:00": the time in zone tz, to the millisecond, with its offset.
QString IsoTime(std::int64_t msecs, const QTimeZone &tz);
// "25.3", "-1.5", "25.0": tenths as degrees with one decimal and a point, whatever the locale.
QString Celsius(int tenths);
// Where readings came from: the port as the window or vn47p-cli names it, and the station.
struct Source {
    QString port;
    int station = 0;
    bool operator<(const Source &o) const { return port != o.port ? port < o.port : station < o.station; }
    bool operator==(const Source &o) const { return port == o.port && station == o.station; }
};

// A session's readings kept apart by where they came from: a station on one port is one
// series, so that another station on the line, or the same address behind another port, never
// lands in the line of the one followed. The followed series is that of the station whose
// temperature the window shows.
class Record {
public:
    // The port opened at msecs: every series gets its break; the station followed stays the
    // same, behind this port now.
    void PortOpened(std::int64_t msecs, const QString &port);
    // A reading of station on the port opened last; followed: the window shows it as its own.
    void Add(std::int64_t msecs, int tenths, bool automatic, int station, bool followed);

    // The followed series; before there is one, an empty one that knows the session's start.
    const Trend &Followed() const;
    std::optional<Source> FollowedSource() const { return m_followed; }
    const std::map<Source, Trend> &Series() const { return m_series; }
    // Readings, series by series, that the followed one does not hold.
    std::size_t OthersReadings() const;

private:
    Trend &SeriesOf(const Source &s);

    std::map<Source, Trend> m_series;
    Trend m_none;  // readings of nobody yet: the session's start alone
    std::optional<Source> m_followed;
    QString m_port;
    std::optional<std::int64_t> m_openedAt;
};

// The station the window shows the temperature of: the one typed (1-247), else the one that
// answered last, else the one followed so far (the first whose frames came).
std::optional<int> FollowedStation(std::optional<int> typed, std::optional<int> lastReplied,
                                   std::optional<int> followed);

// A CSV field, quoted only where it holds a comma, a quote or a line break.
QString CsvField(const QString &text);
// The CSV export: the header line, then one line per reading (an error mark with an empty
// temperature), source "read" or "auto", then the port and the station; lines end in "\n".
inline constexpr char CsvHeader[] = "time,temperature_c,source,port,station\n";
// One reading's line; nothing for a break.
QString CsvLine(const Point &p, const QTimeZone &tz, const Source &from);
// Every series of the record, in time order (a series before another at the same moment).
QString CsvText(const Record &r, const QTimeZone &tz);
// The same lines without the header, one at a time, until each gives false (then false).
bool CsvLines(const Record &r, const QTimeZone &tz, const std::function<bool(const QString &)> &each);

} // namespace vn47p::trend
