/*
 * Gathers counts, reply times and arrival times per station while a conversation runs, and turns
 * them into a report and lines of advice on request. Ended, Automatic and Probed file what they
 * learn under the station's address; Unasked and Noise feed counters of the line as a whole.
 * Report derives medians, period, jitter and faults from that raw data without changing it, so it
 * can be called at any moment. HealthLines then words the report, with FaultText giving one phrase
 * for each fault. SetCharMs has to come before the first Ended, since the frames' own time is
 * taken off as each reply is filed.
 */
#include "device/LineHealth.h"

#include "device/Device.h"

#include <algorithm>
#include <cmath>

namespace vn47p::device {

namespace {

constexpr std::uint8_t FnRead = 0x03, FnWrite = 0x06;
// Frames as short as this and shorter are taken for stray bytes rather than a spoiled frame.
constexpr std::size_t StrayBytes = 3;
// Both caps drop the oldest entry first, so medians and the period follow recent behaviour, and
// the reported number of automatic frames stops at 512.
constexpr std::size_t KeptArrivals = 512;
constexpr std::size_t KeptTurnarounds = 512;

std::uint16_t Word(const ByteFrame &f, std::size_t at) { return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]); }

// Takes a copy because sorting would destroy the arrival order the caller still needs. The list
// must not be empty: n = 0 would index before its start. 10, 20, 40, 50 gives 30.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString Ms(double ms) { return QString::number(std::lround(ms)) + QStringLiteral(" ms"); }

// "0.500 s", "1.0 s": the register's tenths as it holds them, a measured period to the ms.
QString Seconds(double ms, int decimals) { return QString::number(ms / 1000.0, 'f', decimals) + QStringLiteral(" s"); }

} // namespace

// Kept so that Unasked can recognise the same bytes coming back.
void LineHealth::Sent(const ByteFrame &request) { m_lastSent = request; }

// Picks the two registers about automatic sending out of a reply and ignores the others. A write
// echo carries its own register number; a read reply does not, so the caller passes the first
// address that was asked for.
void LineHealth::Registers(int station, std::uint16_t first, const ByteFrame &reply, bool written) {
    Station &s = m_stations[station];
    const auto apply = [&s](std::uint16_t reg, std::uint16_t value) {
        if (reg == RegAutoSend)
            s.registerSends = value != 0;
        else if (reg == RegInterval)
            s.registerPeriodMs = 100 * value;
    };
    // An echo holds the register in bytes 2-3 and the value in bytes 4-5; first is not used.
    if (written) {
        apply(Word(reply, 2), Word(reply, 4));
        return;
    }
    // Byte 2 counts data bytes, two to a register. The frame needs 3 bytes of head, the data and 2
    // of CRC: 9 bytes for two registers. A shorter one is dropped whole, so the loop cannot read
    // past its end.
    const std::size_t count = reply[2] / 2;
    if (reply.size() < 3 + 2 * count + 2)
        return;
    for (std::size_t i = 0; i < count; ++i)
        apply(static_cast<std::uint16_t>(first + i), Word(reply, 3 + 2 * i));
}

// Files the outcome of one request under its station. Replies, refusals and mismatched echoes all
// give a timing sample, as the station did answer; the other outcomes at most raise a counter.
void LineHealth::Ended(const ByteFrame &request, const ByteFrame &reply, End how, double roundTripMs, double waitMs) {
    if (request.size() < 6)
        return;
    // A broadcast is answered by the module's own address.
    const int station = !reply.empty() ? reply[0] : request[0];
    // Indexing creates the entry, so a station appears in the report even if its request ended as
    // NotSent or Dropped.
    Station &s = m_stations[station];
    switch (how) {
    case End::Reply:
    case End::Refused:
    case End::Mismatch: {
        ++s.replies;
        if (how == End::Refused)
            ++s.refused;
        if (how == End::Mismatch)
            ++s.echoFaults;
        // With 1 ms per character, an 8-byte request, a 7-byte reply and a round trip of 45 ms,
        // afterWire is 37 and turnaround 30. The floor at 0 covers a measured time shorter than
        // the calculated frame time.
        const double afterWire = std::max(0.0, roundTripMs - m_charMs * static_cast<double>(request.size()));
        const double turnaround = std::max(0.0, afterWire - m_charMs * static_cast<double>(reply.size()));
        if (s.turnarounds.size() >= KeptTurnarounds)
            s.turnarounds.erase(s.turnarounds.begin());
        s.turnarounds.push_back(turnaround);
        // Compares the time including the reply's own bytes, since the wait also starts when the
        // request has left the wire. The >= lets a first reply of 0 ms record its wait too. This
        // maximum covers every reply, not just the samples kept.
        if (afterWire >= s.slowestMs) {
            s.slowestMs = afterWire;
            s.slowestWaitMs = waitMs;
        }
        // Refusals carry no register values, and a mismatched echo is not taken as the station's
        // setting, so both leave the register values as they were. The size tests keep the byte
        // reads in Registers within the frame.
        if (how == End::Reply && reply.size() >= 5 && reply[1] == FnRead && request[1] == FnRead)
            Registers(station, Word(request, 2), reply, false);
        else if (how == End::Reply && reply.size() >= 6 && reply[1] == FnWrite)
            Registers(station, 0, reply, true);
        break;
    }
    case End::NoReply: ++s.unanswered; break;
    case End::Spoiled: ++s.spoiled; break;
    case End::CannotTell: ++s.cannotTell; break;
    case End::NotSent:
    case End::Dropped: break;
    }
}

// Stores the time alone; intervals are worked out in Report. Times are expected in order of
// arrival.
void LineHealth::Automatic(int station, std::int64_t ms) {
    std::vector<std::int64_t> &a = m_stations[station].arrivals;
    if (a.size() >= KeptArrivals)
        a.erase(a.begin());
    a.push_back(ms);
}

// Updates the register values without counting a reply or a turnaround. Nine bytes are station,
// function, byte count, four data bytes and the CRC.
void LineHealth::Probed(const ByteFrame &reply) {
    // The engine asks 0x000A-0x000B: two words.
    if (reply.size() == 9 && reply[1] == FnRead && reply[2] == 4)
        Registers(reply[0], RegAutoSend, reply, false);
}

// Compares the first six bytes, the part before the CRC. The stored request is not cleared, so
// each copy heard back counts.
void LineHealth::Unasked(const ByteFrame &frame) {
    // The request with its CRC, or without (as the host composed it): the CRC was checked.
    if (m_lastSent.size() >= 6 && frame.size() == 8 && std::equal(m_lastSent.begin(), m_lastSent.begin() + 6, frame.begin()))
        ++m_ownEchoes;
}

// A piece is counted by length, and once more if the line was idle: 4 bytes while idle raise both
// m_crcErrors and m_idleNoise, 3 bytes raise m_noise and m_idleNoise.
void LineHealth::Noise(std::size_t bytes, bool idle) {
    if (bytes > StrayBytes)
        ++m_crcErrors;
    else
        ++m_noise;
    if (idle)
        ++m_idleNoise;
}

HealthReport LineHealth::Report() const {
    HealthReport r;
    r.charMs = m_charMs;
    r.crcErrors = m_crcErrors;
    r.noise = m_noise;
    r.idleNoise = m_idleNoise;
    r.ownEchoes = m_ownEchoes;
    if (m_idleNoise > 0)
        r.faults.push_back(HealthFault::IdleNoise);
    if (m_ownEchoes > 0)
        r.faults.push_back(HealthFault::OwnEcho);
    // The map is ordered by address, which gives the report its order of stations.
    for (const auto &[station, s] : m_stations) {
        StationHealth h;
        h.station = station;
        h.replies = s.replies;
        h.refused = s.refused;
        h.unanswered = s.unanswered;
        h.spoiled = s.spoiled;
        h.cannotTell = s.cannotTell;
        h.echoFaults = s.echoFaults;
        h.slowestMs = s.slowestMs;
        h.slowestWaitMs = s.slowestWaitMs;
        h.registerPeriodMs = s.registerPeriodMs;
        h.registerSends = s.registerSends;
        h.automaticFrames = static_cast<int>(s.arrivals.size());
        if (!s.turnarounds.empty()) {
            const auto [lo, hi] = std::minmax_element(s.turnarounds.begin(), s.turnarounds.end());
            h.turnaroundMs = Spread{*lo, Median(s.turnarounds), *hi, static_cast<int>(s.turnarounds.size())};
        }
        // Two arrivals with the same time, or a time that runs backwards, give no interval, so the
        // values below are all positive and the division by their median is defined.
        std::vector<double> intervals;
        for (std::size_t i = 1; i < s.arrivals.size(); ++i)
            if (s.arrivals[i] > s.arrivals[i - 1])
                intervals.push_back(static_cast<double>(s.arrivals[i] - s.arrivals[i - 1]));
        // Three intervals at least: two could be one period and one lost frame.
        if (intervals.size() >= 3) {
            // Most intervals span one period; those that span more (a frame lost, one taken for
            // a reply) count as the periods they span.
            const double first = Median(intervals);
            // Example: intervals 1000, 1000, 2000, 1010 have the median 1005. The third spans two
            // periods, so the samples are 1000, 1000, 1000, 1010, the period is 1000 and the
            // jitter 10.
            std::vector<double> samples;
            std::vector<double> spans;
            for (double d : intervals) {
                // An interval under half the median would round to 0 periods; the lower bound of 1
                // prevents a division by zero.
                const double k = std::max(1.0, std::round(d / first));
                samples.push_back(d / k);
                spans.push_back(k);
            }
            const double period = Median(samples);
            double jitter = 0;
            // Jitter is the largest deviation, not an average, and each interval is held against
            // the whole number of periods it spans.
            for (std::size_t i = 0; i < intervals.size(); ++i)
                jitter = std::max(jitter, std::fabs(intervals[i] - spans[i] * period));
            // Both are set together; the code that reads jitterMs tests periodMs alone.
            h.periodMs = period;
            h.jitterMs = jitter;
        }
        // The widest of three margins applies, so a station with large jitter is not reported for
        // it. For a register of 1000 ms and 10 ms jitter the margin is 50 ms: a period of 1060 is
        // a fault, 1040 is not. For 200 ms the 20 ms minimum takes over. A register of 0 gives
        // nothing to compare.
        if (h.periodMs && h.registerPeriodMs && *h.registerPeriodMs > 0 &&
            std::fabs(*h.periodMs - *h.registerPeriodMs) >
                std::max({PeriodTolerance * *h.registerPeriodMs, PeriodToleranceMinMs, *h.jitterMs}))
            h.faults.push_back(HealthFault::PeriodDiffers);
        // Needs a register value that was really seen: an unread one is unknown, not off.
        if (h.automaticFrames > 0 && h.registerSends && !*h.registerSends)
            h.faults.push_back(HealthFault::SendsThoughOff);
        // A station without replies has 0 for both times, which would pass the comparison; the
        // first test excludes it. With a wait of 100 ms the fault starts at 80 ms.
        if (h.slowestWaitMs > 0 && h.slowestMs >= NearShare * h.slowestWaitMs)
            h.faults.push_back(HealthFault::NearWaitLimit);
        if (h.unanswered > 0)
            h.faults.push_back(HealthFault::Unanswered);
        if (h.spoiled > 0)
            h.faults.push_back(HealthFault::Spoiled);
        if (h.cannotTell > 0)
            h.faults.push_back(HealthFault::CannotTell);
        if (h.echoFaults > 0)
            h.faults.push_back(HealthFault::EchoFaults);
        r.stations.push_back(std::move(h));
    }
    return r;
}

// s may be null for IdleNoise and OwnEcho alone, which take their counts from r; the other cases
// read it. PeriodDiffers also dereferences both periods, which Report has found set before it adds
// that fault.
QString FaultText(HealthFault f, const StationHealth *s, const HealthReport &r, bool zh) {
    switch (f) {
    case HealthFault::PeriodDiffers:
        return zh ? QStringLiteral("实际每 %1 发送一次, 而 0x000B 为 %2: 模块的时钟有偏差, 以实测为准")
                        .arg(Seconds(*s->periodMs, 3), Seconds(*s->registerPeriodMs, 1))
                  : QStringLiteral("it sends every %1, but 0x000B says %2: its clock is off; go by what it does")
                        .arg(Seconds(*s->periodMs, 3), Seconds(*s->registerPeriodMs, 1));
    case HealthFault::SendsThoughOff:
        return zh ? QStringLiteral("0x000A 为关闭, 模块却在自动发送")
                  : QStringLiteral("it sends on its own although 0x000A says automatic sending is off");
    case HealthFault::NearWaitLimit:
        // The Chinese text names %2 before %1, yet both languages take the slowest time first and
        // the wait second.
        return zh ? QStringLiteral("最慢的应答用了等待时间 %2 中的 %1, 接近极限").arg(Ms(s->slowestMs), Ms(s->slowestWaitMs))
                  : QStringLiteral("its slowest reply took %1 of the %2 wait: near the limit; give a longer --timeout")
                        .arg(Ms(s->slowestMs), Ms(s->slowestWaitMs));
    case HealthFault::Unanswered:
        return zh ? QStringLiteral("%1 个请求无应答").arg(s->unanswered)
                  : QStringLiteral("%1 request(s) got no answer").arg(s->unanswered);
    case HealthFault::Spoiled:
        return zh ? QStringLiteral("%1 个应答校验错误: 检查线路设置和接线").arg(s->spoiled)
                  : QStringLiteral("%1 reply(s) failed the CRC check: check the line settings and the wiring")
                        .arg(s->spoiled);
    case HealthFault::CannotTell:
        return zh ? QStringLiteral("%1 个应答无法与自动发送的帧区分: 请先关闭自动发送").arg(s->cannotTell)
                  : QStringLiteral("%1 reply(s) could not be told from its automatic frames: turn automatic sending off")
                        .arg(s->cannotTell);
    case HealthFault::EchoFaults:
        return zh ? QStringLiteral("%1 次写入的回应与写入值不符").arg(s->echoFaults)
                  : QStringLiteral("%1 write echo(es) differed from the value written").arg(s->echoFaults);
    case HealthFault::IdleNoise:
        return zh ? QStringLiteral("线路空闲时收到 %1 段无法成帧的字节: 检查屏蔽、接地和终端电阻").arg(r.idleNoise)
                  : QStringLiteral("%1 piece(s) of bytes that make no frame while the line was idle: check shielding, "
                                   "ground and termination")
                        .arg(r.idleNoise);
    case HealthFault::OwnEcho:
        return zh ? QStringLiteral("收到 %1 次自己发出的请求: 适配器开启了回显").arg(r.ownEchoes)
                  : QStringLiteral("our own request came back %1 time(s): the adapter echoes what it sends")
                        .arg(r.ownEchoes);
    }
    return {};
}

// Even without a station, the closing line with the line's own counters is written.
QStringList HealthLines(const HealthReport &r, bool zh) {
    QStringList lines;
    const QString none = QStringLiteral("-");
    for (const StationHealth &s : r.stations) {
        QString ta = none;
        if (s.turnaroundMs)
            ta = zh ? QStringLiteral("最小 %1, 中位 %2, 最大 %3 (%4 次应答)")
                          .arg(Ms(s.turnaroundMs->min), Ms(s.turnaroundMs->median), Ms(s.turnaroundMs->max))
                          .arg(s.turnaroundMs->count)
                    : QStringLiteral("min %1, median %2, max %3 (%4 replies)")
                          .arg(Ms(s.turnaroundMs->min), Ms(s.turnaroundMs->median), Ms(s.turnaroundMs->max))
                          .arg(s.turnaroundMs->count);
        // "?" means the register was not seen, which differs from a value of 0 or "off".
        const QString reg = s.registerPeriodMs ? Seconds(*s.registerPeriodMs, 1) : QStringLiteral("?");
        const QString sends = s.registerSends ? (*s.registerSends ? (zh ? QStringLiteral("开") : QStringLiteral("on"))
                                                                  : (zh ? QStringLiteral("关") : QStringLiteral("off")))
                                              : QStringLiteral("?");
        QString period;
        // The frame count is shown in both cases, so a reader can see whether too few frames came
        // to measure a period.
        if (s.periodMs)
            period = zh ? QStringLiteral("实测每 %1, 抖动 %2 (%3 帧)").arg(Seconds(*s.periodMs, 3), Ms(*s.jitterMs)).arg(s.automaticFrames)
                        : QStringLiteral("every %1, jitter %2 (%3 frames)").arg(Seconds(*s.periodMs, 3), Ms(*s.jitterMs)).arg(s.automaticFrames);
        else
            period = zh ? QStringLiteral("未测出 (%1 帧)").arg(s.automaticFrames)
                        : QStringLiteral("not measured (%1 frames)").arg(s.automaticFrames);
        // The numbers are turned into strings so that all nine values go into one arg call, which
        // fills the places in a single pass and does not search inserted text for further place
        // marks.
        if (zh)
            lines << QStringLiteral("站 %1: 应答延时 %2; 自动发送 %3 (0x000A %4, 0x000B %5); 无应答 %6, 校验错误 %7, "
                                    "无法区分 %8, 回应不符 %9")
                         .arg(QString::number(s.station), ta, period, sends, reg, QString::number(s.unanswered),
                              QString::number(s.spoiled), QString::number(s.cannotTell), QString::number(s.echoFaults));
        else
            lines << QStringLiteral("station %1: turnaround %2; automatic sending %3 (0x000A %4, 0x000B %5); "
                                    "unanswered %6, CRC errors %7, cannot tell %8, echo faults %9")
                         .arg(QString::number(s.station), ta, period, sends, reg, QString::number(s.unanswered),
                              QString::number(s.spoiled), QString::number(s.cannotTell), QString::number(s.echoFaults));
        if (!s.faults.empty()) {
            QStringList advice;
            for (HealthFault f : s.faults)
                advice << FaultText(f, &s, r, zh);
            lines << (zh ? QStringLiteral("  建议: ") : QStringLiteral("  advice: ")) + advice.join(QStringLiteral("; "));
        }
    }
    lines << (zh ? QStringLiteral("线路: 校验错误 %1, 杂散字节 %2, 空闲时 %3, 回显 %4")
                 : QStringLiteral("line: CRC errors %1, stray bytes %2, while idle %3, own requests heard back %4"))
                     .arg(r.crcErrors)
                     .arg(r.noise)
                     .arg(r.idleNoise)
                     .arg(r.ownEchoes);
    if (!r.faults.empty()) {
        QStringList advice;
        // A null station is allowed here because Report puts just IdleNoise and OwnEcho into the
        // line's list. A fault that reads the station must go into the station's list instead.
        for (HealthFault f : r.faults)
            advice << FaultText(f, nullptr, r, zh);
        lines << (zh ? QStringLiteral("  建议: ") : QStringLiteral("  advice: ")) + advice.join(QStringLiteral("; "));
    }
    return lines;
}

} // namespace vn47p::device
