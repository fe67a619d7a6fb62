/*
 * Keeps temperature readings in time order and derives from them the plotted line, statistics,
 * error marks and CSV. Record sorts readings by port and station into Trend series and remembers
 * which one is followed. Each Trend holds packed points whose times never go back, and the binary
 * searches, the column thinning and the CSV merge all rest on that. A Break point marks a reopened
 * port: it parts the line but counts as no reading and gives no CSV line.
 */
#include "TrendData.h"

#include <QDateTime>
#include <QLatin1String>

#include <algorithm>

namespace vn47p::trend {

// Packs a point into 64 bits: time in the upper 46, kind in two, tenths in the low 16. The mask
// cuts the sign extension of a negative value, so -5 is stored as 0xFFFB and does not spill into
// the kind.
Point::Point(std::int64_t msecs, int tenths, Kind kind)
    : m_bits((static_cast<std::uint64_t>(msecs) << 18) | (static_cast<std::uint64_t>(kind) << 16) |
             (static_cast<std::uint64_t>(tenths) & 0xFFFF)) {}

std::int64_t SpanMs(Span s) {
    switch (s) {
    case Span::Minute: return 60'000;
    case Span::TenMinutes: return 600'000;
    case Span::Hour: return 3'600'000;
    // All has no fixed length; View works out its start itself.
    case Span::All: break;
    }
    return 0;
}

void Trend::PortOpened(std::int64_t msecs) {
    if (!m_start)
        m_start = msecs;
    // No Break goes at the start or behind another, so opening the port repeatedly adds only one.
    // The first start time stays.
    if (!m_points.empty() && m_points.back().kind() != Kind::Break)
        m_points.emplace_back(std::max(msecs, m_points.back().Msecs()), 0, Kind::Break);
}

void Trend::Add(std::int64_t msecs, int tenths, bool automatic) {
    if (!m_points.empty())
        msecs = std::max(msecs, m_points.back().Msecs());
    if (!m_start)
        m_start = msecs;
    m_points.emplace_back(msecs, tenths, automatic ? Kind::Auto : Kind::Read);
    // Counts errors as readings too, but not Breaks.
    ++m_readings;
}

std::pair<std::int64_t, std::int64_t> Trend::View(Span s, std::int64_t now) const {
    const std::int64_t to = now;
    std::int64_t from = to - SpanMs(s);
    if (s == Span::All)
        from = m_start ? std::min(*m_start, to - 1) : to - SpanMs(Span::Minute);
    return {from, to};
}

std::pair<std::size_t, std::size_t> Trend::IndicesIn(std::int64_t from, std::int64_t to) const {
    // Both ends of the time range are included, while the index pair is half open. For times 10,
    // 20, 20, 30, the range 20 to 20 gives 1 and 3.
    const auto first = std::lower_bound(m_points.begin(), m_points.end(), from,
                                        [](const Point &p, std::int64_t t) { return p.Msecs() < t; });
    const auto last = std::upper_bound(first, m_points.end(), to,
                                       [](std::int64_t t, const Point &p) { return t < p.Msecs(); });
    return {static_cast<std::size_t>(first - m_points.begin()), static_cast<std::size_t>(last - m_points.begin())};
}

Stats Trend::StatsIn(std::int64_t from, std::int64_t to) const {
    Stats s;
    const auto [first, last] = IndicesIn(from, to);
    std::int64_t sum = 0;
    std::size_t values = 0;
    int lo = 0, hi = 0;
    for (std::size_t i = first; i < last; ++i) {
        const Point &p = m_points[i];
        if (p.kind() == Kind::Break)
            continue;
        ++s.readings;
        s.latest = p;
        if (p.IsError()) {
            ++s.errors;
            continue;
        }
        const int v = p.Tenths();
        // The first value replaces the zeros; compared with them, 210 would leave a minimum of 0.
        lo = values == 0 ? v : std::min(lo, v);
        hi = values == 0 ? v : std::max(hi, v);
        sum += v;
        ++values;
    }
    if (values > 0) {
        // Errors are left out of the divisor: 210, an error and 220 make three readings, one error
        // and a mean of 215. With no values these stay empty.
        s.minTenths = lo;
        s.maxTenths = hi;
        s.meanTenths = static_cast<double>(sum) / static_cast<double>(values);
    }
    return s;
}

namespace {

// Gathers the line, never two gaps in a row.
class LineOut {
public:
    explicit LineOut(std::vector<PlotPoint> &out) : m_out(out) {}
    void Value(const Point &p) {
        m_out.push_back({p.Msecs(), p.Tenths() / 10.0});
        m_gapLast = false;
    }
    void Gap(std::int64_t msecs) {
        if (m_gapLast)
            return;
        m_out.push_back({msecs, std::nullopt});
        m_gapLast = true;
    }
    void Any(const Point &p) {
        if (p.IsGap())
            Gap(p.Msecs());
        else
            Value(p);
    }

private:
    std::vector<PlotPoint> &m_out;
    bool m_gapLast = false;
};

// The lowest and highest value of one stretch of a column.
struct Stretch {
    // These point into the series' own points, which must not change before Emit.
    const Point *lo = nullptr;
    const Point *hi = nullptr;
    void Take(const Point &p) {
        if (!lo || p.Tenths() < lo->Tenths())
            lo = &p;
        if (!hi || p.Tenths() > hi->Tenths())
            hi = &p;
    }
    void Emit(LineOut &out) const {
        if (!lo)
            return;
        // Given in time order to keep the line sorted: 21, 20, 23, 22 becomes 20, 23. A flat
        // stretch gives one point, as the strict comparisons keep the first of equals for both.
        const Point *a = lo->Msecs() <= hi->Msecs() ? lo : hi;
        const Point *b = a == lo ? hi : lo;
        out.Value(*a);
        if (b != a)
            out.Value(*b);
    }
};

// One pixel column: the stretch before its first gap, the gap, everything after it as one
// stretch (at this width the gaps between cannot be seen apart), and a gap that ends it.
struct Column {
    Stretch before, after;
    std::optional<std::int64_t> firstGap, lastGap;
    bool endsInGap = false;
    void Take(const Point &p) {
        if (p.IsGap()) {
            if (!firstGap)
                firstGap = p.Msecs();
            lastGap = p.Msecs();
            endsInGap = true;
            return;
        }
        (firstGap ? after : before).Take(p);
        endsInGap = false;
    }
    void Emit(LineOut &out) const {
        before.Emit(out);
        if (firstGap)
            out.Gap(*firstGap);
        after.Emit(out);
        // Needed only when values followed the first gap; otherwise that gap ends the column
        // already. A column thus gives at most six points.
        if (endsInGap && after.lo)
            out.Gap(*lastGap);
    }
};

} // namespace

std::vector<PlotPoint> Trend::Line(std::int64_t from, std::int64_t to, int columns) const {
    std::vector<PlotPoint> line;
    LineOut out(line);
    const auto [first, last] = IndicesIn(from, to);
    // One point beyond each edge lets the line run out of the plot instead of stopping at the
    // first reading inside.
    if (first > 0)
        out.Any(m_points[first - 1]);
    // Up to four points a column go out unthinned, so 800 columns take 3200 as they are.
    if (columns <= 0 || to <= from || last - first <= static_cast<std::size_t>(columns) * 4) {
        for (std::size_t i = first; i < last; ++i)
            out.Any(m_points[i]);
    } else {
        const double perMs = static_cast<double>(columns) / static_cast<double>(to - from);
        Column column;
        int current = -1;
        for (std::size_t i = first; i < last; ++i) {
            const Point &p = m_points[i];
            // A point exactly at the right edge would fall in a column past the last; it joins the
            // last one.
            const int c = std::min(columns - 1, static_cast<int>(static_cast<double>(p.Msecs() - from) * perMs));
            if (c != current) {
                // Emits the finished column. The first time round it is empty and gives nothing.
                column.Emit(out);
                column = Column{};
                current = c;
            }
            column.Take(p);
        }
        column.Emit(out);
    }
    if (last < m_points.size())
        out.Any(m_points[last]);
    return line;
}

std::vector<std::int64_t> Trend::ErrorMarks(std::int64_t from, std::int64_t to, int columns) const {
    std::vector<std::int64_t> marks;
    const auto [first, last] = IndicesIn(from, to);
    const double perMs = to > from ? static_cast<double>(std::max(columns, 1)) / static_cast<double>(to - from) : 0;
    int previous = -1;
    for (std::size_t i = first; i < last; ++i) {
        const Point &p = m_points[i];
        if (!p.IsError())
            continue;
        const int c = static_cast<int>(static_cast<double>(p.Msecs() - from) * perMs);
        // Marks the first error of each column. With 100 columns over ten minutes a column is six
        // seconds, so errors at 1, 2 and 7 s give marks at 1 and 7.
        if (c != previous)
            marks.push_back(p.Msecs());
        previous = c;
    }
    return marks;
}

QString IsoTime(std::int64_t msecs, const QTimeZone &tz) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(msecs, tz);
    // Taken for this very moment, so lines on either side of a daylight saving change carry their
    // own offsets. The sign is set apart: -12600 s gives -03:30.
    const int offset = t.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString Celsius(int tenths) {
    // The sign is written separately because -5 has a whole part of 0, which would lose it; the
    // result is -0.5. The point does not follow the locale, where a comma would split the CSV
    // field.
    const int whole = (tenths < 0 ? -tenths : tenths) / 10;
    const int tenth = (tenths < 0 ? -tenths : tenths) % 10;
    return QStringLiteral("%1%2.%3").arg(tenths < 0 ? QStringLiteral("-") : QString()).arg(whole).arg(tenth);
}

QString CsvField(const QString &text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Quotes inside are doubled before the outer ones go on, so a"b becomes "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvLine(const Point &p, const QTimeZone &tz, const Source &from) {
    if (p.kind() == Kind::Break)
        return {};
    // An error leaves the temperature field empty but keeps its comma, so the columns stay
    // aligned.
    return IsoTime(p.Msecs(), tz) + QLatin1Char(',') + (p.IsError() ? QString() : Celsius(p.Tenths())) +
           (p.kind() == Kind::Auto ? QLatin1String(",auto,") : QLatin1String(",read,")) + CsvField(from.port) +
           QLatin1Char(',') + QString::number(from.station) + QLatin1Char('\n');
}

bool CsvLines(const Record &r, const QTimeZone &tz, const std::function<bool(const QString &)> &each) {
    // Merged by time: each series is in time order already.
    struct Cursor {
        const Source *from;
        const std::vector<Point> *points;
        std::size_t at;
    };
    std::vector<Cursor> cursors;
    for (const auto &[from, series] : r.Series())
        cursors.push_back({&from, &series.Points(), 0});
    for (;;) {
        Cursor *next = nullptr;
        // Picks the earliest point not yet given. On equal times the series that comes first in
        // the record wins, as the comparison is strict. The cursors point into the record, so each
        // must not change it.
        for (Cursor &c : cursors)
            if (c.at < c.points->size() &&
                (!next || (*c.points)[c.at].Msecs() < (*next->points)[next->at].Msecs()))
                next = &c;
        if (!next)
            return true;
        const Point &p = (*next->points)[next->at++];
        if (p.kind() != Kind::Break && !each(CsvLine(p, tz, *next->from)))
            return false;
    }
}

QString CsvText(const Record &r, const QTimeZone &tz) {
    QString text = QString::fromLatin1(CsvHeader);
    CsvLines(r, tz, [&text](const QString &line) {
        text += line;
        return true;
    });
    return text;
}

void Record::PortOpened(std::int64_t msecs, const QString &port) {
    m_port = port;
    if (!m_openedAt)
        m_openedAt = msecs;
    // Gives the placeholder series a start as well, so a chart with nothing followed can still
    // show the span All.
    m_none.PortOpened(msecs);
    for (auto &[from, series] : m_series)
        series.PortOpened(msecs);
    if (m_followed)
        m_followed->port = port;
}

Trend &Record::SeriesOf(const Source &s) {
    auto it = m_series.find(s);
    if (it == m_series.end()) {
        it = m_series.emplace(s, Trend{}).first;
        // A series begins where the session did, so that its span All shows the whole session.
        if (m_openedAt)
            it->second.PortOpened(*m_openedAt);
    }
    return it->second;
}

void Record::Add(std::int64_t msecs, int tenths, bool automatic, int station, bool followed) {
    const Source from{m_port, station};
    // The port is the one last given to PortOpened. The reading goes in first, so a newly followed
    // source already has its series.
    SeriesOf(from).Add(msecs, tenths, automatic);
    if (followed)
        m_followed = from;
}

const Trend &Record::Followed() const {
    if (m_followed) {
        const auto it = m_series.find(*m_followed);
        if (it != m_series.end())
            return it->second;
    }
    return m_none;
}

std::size_t Record::OthersReadings() const {
    std::size_t n = 0;
    for (const auto &[from, series] : m_series)
        if (!m_followed || !(from == *m_followed))
            n += series.Readings();
    return n;
}

std::optional<int> FollowedStation(std::optional<int> typed, std::optional<int> lastReplied,
                                   std::optional<int> followed) {
    // A typed station counts only from 1 to 247. With 300 typed and a last reply from 5, the
    // result is 5; without a reply the one followed so far stays.
    if (typed && *typed >= 1 && *typed <= 247)
        return typed;
    return lastReplied ? lastReplied : followed;
}

} // namespace vn47p::trend
