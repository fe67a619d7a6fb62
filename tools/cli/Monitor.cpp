// monitor: every frame on the line with a time stamp, as the line engine cuts the bytes into
// frames and noise; nothing is ever sent.
#include "Commands.h"
#include "Line.h"
#include "Session.h"

#include <QDateTime>

#include <cstdio>

namespace vn47p::cli {

namespace {

// The wall-clock time at which tick was, by the distance from now.
std::string Stamp(link::Tick tick, link::Tick now) {
    const auto ago = static_cast<std::int32_t>(now - tick);
    return QDateTime::currentDateTime().addMSecs(-std::max(ago, 0)).toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
}

} // namespace

int RunMonitor(const Invocation &inv) {
    Session session(inv);
    if (int rc = session.Start(); rc != ExitDone)
        return rc;
    Line &line = session.line();
    const int ms = inv.secondsMs ? *inv.secondsMs : -1;
    const Line::Listened how = line.Listen(ms, [&line](bool noise, const ByteFrame &bytes, link::Tick tick) {
        const std::string stamp = Stamp(tick, line.Now());
        Out(stamp + "  " + (noise ? "noise: " : "") + GetHEXString(bytes) + "\n");
    });
    switch (how) {
    case Line::Listened::TimeUp: return ExitDone;
    case Line::Listened::Interrupted: return OutputFailed() ? ExitOutput : ExitDone;  // its way to end, as the help says
    case Line::Listened::PortLost: break;
    }
    // As log and every other command say a port that went away midway.
    return session.PortLost("monitor");
}

} // namespace vn47p::cli
