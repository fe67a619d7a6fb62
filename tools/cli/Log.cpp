// log: one line per temperature, from the module's automatic frames and, when asked, from reads
// of its own, with the columns of the window's CSV export.
#include "Commands.h"
#include "Line.h"
#include "Session.h"

#include "ui/TrendData.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <cstdio>
#include <map>
#include <optional>

namespace vn47p::cli {

namespace {

enum class LogForm { Text, Csv, Json };

// The wall-clock time at which tick was, by the distance from now.
std::int64_t WallMsecs(link::Tick tick, link::Tick now) {
    const auto ago = static_cast<std::int32_t>(now - tick);
    return QDateTime::currentMSecsSinceEpoch() - std::max(ago, 0);
}

// Quoted and escaped as JSON wants a string.
std::string JsonString(const std::string &text) {
    const QByteArray a = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2).toStdString();
}

// Written and flushed in one piece, so a reader that follows the file never sees half a line,
// and a signal never cuts one.
void Emit(const std::string &text) { Out(text); }

std::string LogLine(LogForm form, std::int64_t msecs, int tenths, bool automatic, const QTimeZone &zone,
                    const trend::Source &from) {
    const trend::Point p(msecs, tenths, automatic ? trend::Kind::Auto : trend::Kind::Read);
    switch (form) {
    case LogForm::Csv:
        return trend::CsvLine(p, zone, from).toStdString();
    case LogForm::Json:
        return JsonObject({{"time", "\"" + trend::IsoTime(msecs, zone).toStdString() + "\""},
                           {"temperature_c", p.IsError() ? "null" : trend::Celsius(tenths).toStdString()},
                           {"source", automatic ? "\"auto\"" : "\"read\""},
                           {"port", JsonString(from.port.toStdString())},
                           {"station", std::to_string(from.station)}}) +
               "\n";
    case LogForm::Text:
        break;
    }
    return trend::IsoTime(msecs, zone).toStdString() + "  " +
           (p.IsError() ? std::string("error") : trend::Celsius(tenths).toStdString()) + "  " +
           (automatic ? "auto" : "read") + "  " + from.port.toStdString() + "  " + std::to_string(from.station) + "\n";
}

} // namespace

int RunLog(const Invocation &inv) {
    const LogForm form = inv.csv ? LogForm::Csv : inv.json ? LogForm::Json : LogForm::Text;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    Session session(inv);
    if (int rc = session.Start(); rc != ExitDone)
        return rc;
    Line &line = session.line();
    if (form == LogForm::Csv)
        Emit(trend::CsvHeader);

    // The port as it was named, as the window's export names it.
    const trend::Source own{QString::fromStdString(inv.com ? "COM" + std::to_string(*inv.com) : inv.device), inv.address};
    // Other stations that send on the line: their frames are counted and left out, and said once.
    std::map<int, long> others;
    line.Watch([&](const link::FrameInfo &f) {
        // A late reply is no reading.
        if (f.role != link::Role::Automatic || f.frame.size() < 5)
            return;
        if (f.frame[0] != inv.address) {
            if (others[f.frame[0]]++ == 0)
                Complain("station " + std::to_string(f.frame[0]) + " also sends on " + own.port.toStdString() +
                         "; its frames are left out of this log of station " + std::to_string(inv.address));
            return;
        }
        Emit(LogLine(form, WallMsecs(f.tick, line.Now()), static_cast<std::int16_t>(Word(f.frame, 3)), true, zone, own));
    });

    // Two registers from the temperature on: a reply of four bytes, which no automatic frame
    // can be taken for. A module that takes no such read is asked for the temperature alone.
    std::uint16_t count = 2;
    const link::Tick start = line.Now();
    std::optional<link::Tick> nextRead;
    if (inv.everyMs)
        nextRead = start;
    const auto until = [&line](link::Tick t) { return static_cast<std::int32_t>(t - line.Now()); };
    for (;;) {
        if (g_interrupted)
            return ExitDone;
        if (inv.secondsMs && until(start + static_cast<link::Tick>(*inv.secondsMs)) <= 0)
            return ExitDone;
        if (nextRead && until(*nextRead) <= 0) {
            const Exchanged &x = session.Exchange(ReadRequest(inv.address, dev::RegTemperature, count));
            // Reads that fell behind (a long wait for a reply) are not made up for in a burst.
            *nextRead += static_cast<link::Tick>(*inv.everyMs);
            if (until(*nextRead) < 0)
                *nextRead = line.Now() + static_cast<link::Tick>(*inv.everyMs);
            switch (x.kind) {
            case Exchanged::Kind::Reply:
                Emit(LogLine(form, WallMsecs(x.tick, line.Now()), static_cast<std::int16_t>(Word(x.frame, 3)), false,
                             zone, own));
                break;
            case Exchanged::Kind::Interrupted:
                return ExitDone;
            case Exchanged::Kind::PortFailed:
                return session.Fail("temperature", x);
            case Exchanged::Kind::Refused:
                if (count == 2 && x.frame.size() > 2 && (x.frame[2] == 2 || x.frame[2] == 3)) {
                    count = 1;
                    Complain("the module refuses to read two registers at once; reading the temperature alone");
                    *nextRead = line.Now();
                    break;
                }
                return session.Fail("temperature", x);
            default:
                // A reading missed is one point less, not the end of a log that runs for hours.
                session.Fail("temperature", x);
                break;
            }
            continue;
        }
        int ms = -1;
        if (nextRead)
            ms = std::max(0, until(*nextRead));
        if (inv.secondsMs) {
            const int left = std::max(0, until(start + static_cast<link::Tick>(*inv.secondsMs)));
            ms = ms < 0 ? left : std::min(ms, left);
        }
        switch (line.Idle(ms)) {
        case Line::Listened::TimeUp:
            break;
        case Line::Listened::Interrupted:
            return ExitDone;
        case Line::Listened::PortLost:
            return session.PortLost("log");
        }
    }
}

} // namespace vn47p::cli
