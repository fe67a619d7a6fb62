// diagnose: listens to the line for a while, then reads the station's automatic-sending
// registers and its temperature again and again, and prints one report of how the line and
// each station on it behave, with advice where something is off.
#include "Commands.h"
#include "Line.h"
#include "Session.h"

#include "device/LineHealth.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vn47p::cli {

namespace {

// Nothing is sent in the first part of the run: the station's own sending shows undisturbed.
constexpr double ListenShare = 0.4;
// The temperature is read at least this many times even when the time is already up, so a short
// --seconds can make the run last longer than asked.
constexpr int MinReads = 3;

// The reverse of KindOf in Line.cpp, but not an exact one: NotSent became PortFailed there, and
// here PortFailed and Interrupted both come out as Dropped, through the default.
link::Outcome OutcomeOf(Exchanged::Kind k) {
    using O = link::Outcome;
    switch (k) {
    case Exchanged::Kind::Reply: return O::Reply;
    case Exchanged::Kind::Refused: return O::Refused;
    case Exchanged::Kind::Mismatch: return O::Mismatch;
    case Exchanged::Kind::NoAnswer: return O::NoReply;
    case Exchanged::Kind::Spoiled: return O::Spoiled;
    case Exchanged::Kind::CannotTell: return O::CannotTell;
    default: return O::Dropped;
    }
}

// These words go into the JSON report as "fault", so changing one changes what a program reading
// the report has to match. The empty text is for a value outside the enum.
const char *FaultKey(device::HealthFault f) {
    switch (f) {
    case device::HealthFault::PeriodDiffers: return "period_differs";
    case device::HealthFault::SendsThoughOff: return "sends_though_off";
    case device::HealthFault::NearWaitLimit: return "near_wait_limit";
    case device::HealthFault::Unanswered: return "unanswered";
    case device::HealthFault::Spoiled: return "crc_errors";
    case device::HealthFault::CannotTell: return "cannot_tell";
    case device::HealthFault::EchoFaults: return "echo_faults";
    case device::HealthFault::IdleNoise: return "idle_noise";
    case device::HealthFault::OwnEcho: return "own_echo";
    }
    return "";
}

// Gives one decimal, so 12.34 becomes 123.4, then 123, then 12.3. A missing value becomes JSON
// null, which keeps "not measured" apart from a measured 0.
QJsonValue Rounded(const std::optional<double> &v) {
    return v ? QJsonValue(std::round(*v * 10) / 10) : QJsonValue();
}

// Keeps the order of the faults and gives an empty array when there are none. For faults of the
// line as a whole, s is null.
QJsonArray Advice(const std::vector<device::HealthFault> &faults, const device::StationHealth *s,
                  const device::HealthReport &r) {
    QJsonArray a;
    for (device::HealthFault f : faults)
        a.append(QJsonObject{{"fault", FaultKey(f)}, {"text", device::FaultText(f, s, r, false)}});
    return a;
}

// Builds the report as one compact line ending in a newline. A station's keys are present whatever
// was measured: a value that is not known is null, such as slowest_reply_ms when no reply came.
std::string JsonReport(const device::HealthReport &r, const std::string &port, double seconds) {
    QJsonArray stations;
    for (const device::StationHealth &s : r.stations) {
        QJsonObject o{{"station", s.station},
                      {"replies", s.replies},
                      {"refused", s.refused},
                      {"unanswered", s.unanswered},
                      {"crc_errors", s.spoiled},
                      {"cannot_tell", s.cannotTell},
                      {"echo_faults", s.echoFaults},
                      {"automatic_frames", s.automaticFrames},
                      {"period_ms", Rounded(s.periodMs)},
                      {"jitter_ms", Rounded(s.jitterMs)},
                      {"register_period_ms", s.registerPeriodMs ? QJsonValue(*s.registerPeriodMs) : QJsonValue()},
                      {"register_sends", s.registerSends ? QJsonValue(*s.registerSends) : QJsonValue()},
                      {"slowest_reply_ms", Rounded(s.replies ? std::optional<double>(s.slowestMs) : std::nullopt)},
                      {"wait_ms", Rounded(s.replies ? std::optional<double>(s.slowestWaitMs) : std::nullopt)},
                      {"advice", Advice(s.faults, &s, r)}};
        if (s.turnaroundMs)
            o["turnaround_ms"] = QJsonObject{{"min", Rounded(s.turnaroundMs->min)},
                                             {"median", Rounded(s.turnaroundMs->median)},
                                             {"max", Rounded(s.turnaroundMs->max)},
                                             {"count", s.turnaroundMs->count}};
        else
            o["turnaround_ms"] = QJsonValue();
        stations.append(o);
    }
    const QJsonObject line{{"crc_errors", r.crcErrors},
                           {"stray_bytes", r.noise},
                           {"noise_while_idle", r.idleNoise},
                           {"own_echoes", r.ownEchoes},
                           {"advice", Advice(r.faults, nullptr, r)}};
    const QJsonObject all{{"port", QString::fromStdString(port)},
                          {"seconds", seconds},
                          {"stations", stations},
                          {"line", line}};
    return QJsonDocument(all).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

} // namespace

int RunDiagnose(const Invocation &inv) {
    Session session(inv);
    if (int rc = session.Start(); rc != ExitDone)
        return rc;
    Line &line = session.line();
    device::LineHealth health;
    // The time one character takes on the line: with 10 bits to a character at 9600 baud, 1000 *
    // 10 / 9600 is about 1.04 ms.
    health.SetCharMs(1000.0 * BitsPerChar(session.settings()) / session.settings().baud);
    const int totalMs = inv.secondsMs ? *inv.secondsMs : DefaultDiagnoseMs;
    const link::Tick start = line.Now();
    // Goes to zero and below once the time is up, which the read loop takes as its sign to stop.
    const auto left = [&] { return totalMs - static_cast<std::int32_t>(line.Now() - start); };
    // Takes only a frame shaped like a reply carrying one register: address, function 3, byte
    // count 2, two data bytes and two of CRC, 7 in all. The size is tested first, so the indexes
    // stay in range. The requests below ask for two registers, whose replies are 9 bytes long and
    // cannot be taken for one.
    const auto automatic = [&health](const ByteFrame &f, link::Tick tick) {
        if (f.size() == 7 && f[1] == 0x03 && f[2] == 2)
            health.Automatic(f[0], static_cast<std::int64_t>(tick));
    };

    // Listening: every frame is the stations' own, every piece of noise is on an idle line.
    const Line::Listened heard = line.Listen(static_cast<int>(totalMs * ListenShare),
                                             [&](bool noise, const ByteFrame &bytes, link::Tick tick) {
                                                 if (noise)
                                                     health.Noise(bytes.size(), true);
                                                 else
                                                     automatic(bytes, tick);
                                             });
    // A run cut short here gives no report, since no request has been sent yet and there is only
    // part of the listening to tell of.
    if (heard == Line::Listened::PortLost)
        return session.PortLost("diagnose");
    if (heard == Line::Listened::Interrupted)
        return Interrupted();

    // Set only after the listening has ended: Line hands a frame to both the watcher and the
    // listener's sink, so an automatic frame would otherwise be counted twice.
    line.Watch([&](const link::FrameInfo &f) {
        if (f.role == link::Role::Automatic)
            automatic(f.frame, f.tick);
        else if (f.role == link::Role::Probe)
            health.Probed(f.frame);
        else if (f.role == link::Role::Unasked)
            health.Unasked(f.frame);
    });
    // Each request once: a repeat would hide how often the line loses one.
    const int waitMs = ReplyWaitMs(inv, session.settings());
    // Sent comes before the exchange and Ended after it, because the watcher above feeds health
    // with frames that arrive in between.
    const auto ask = [&](const ByteFrame &request) {
        health.Sent(request);
        const Exchanged &x = session.Exchange(request, waitMs, 0);
        health.Ended(request, x.frame, OutcomeOf(x.kind), x.roundTripMs, waitMs);
        return x.kind;
    };
    // A refusal or silence here does not stop the run; only a failed port or a signal does. The
    // temperature is still read, and the report shows what went unanswered.
    Exchanged::Kind k = ask(ReadRequest(inv.address, dev::RegAutoSend, 2));
    // With the default 6000 ms, 2400 go to listening and about 3600 to these reads, one straight
    // after the other. The time is looked at only between reads, so the last one may run past the
    // end by as much as its wait.
    for (int reads = 0; k != Exchanged::Kind::PortFailed && k != Exchanged::Kind::Interrupted &&
                        (reads < MinReads || left() > 0);
         ++reads)
        k = ask(ReadRequest(inv.address, dev::RegTemperature, 2));
    // The watcher holds references to locals of this function. The session was made before health
    // and is destroyed after it, so the watcher must not stay set until then.
    line.Watch({});
    if (k == Exchanged::Kind::PortFailed)
        return session.PortLost("diagnose");
    if (k == Exchanged::Kind::Interrupted)
        return Interrupted();

    const device::HealthReport report = health.Report();
    // The time the run really took, which may differ from the time asked for.
    const double seconds = static_cast<double>(static_cast<std::int32_t>(line.Now() - start)) / 1000.0;
    if (inv.json) {
        Out(JsonReport(report, session.where(), std::round(seconds * 10) / 10));
    } else {
        Print(session.where() + ", " + LineText(session.settings()) + ", " + SecondsText(static_cast<int>(seconds * 1000)) +
              " listened and read:");
        for (const QString &l : device::HealthLines(report, false))
            Print(l.toStdString());
    }
    // Only replies from the station that was asked count. Another station heard sending on its own
    // does not make the run a success.
    bool answered = false;
    for (const device::StationHealth &s : report.stations)
        answered = answered || (s.station == inv.address && s.replies > 0);
    // The report is already out by now, so a silent station still leaves its findings on standard
    // output, with the complaint on standard error and the exit code to tell a script.
    if (!answered) {
        Complain("diagnose: station " + std::to_string(inv.address) + " did not answer on " + session.where());
        return ExitNoAnswer;
    }
    return ExitDone;
}

} // namespace vn47p::cli
