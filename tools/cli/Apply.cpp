// apply: a profile (what read --json prints) given to a module: every writable setting that
// differs written and read back, line settings last, and a line of JSON per run in a report.
#include "Commands.h"
#include "Line.h"
#include "Session.h"

#include "device/Profile.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vn47p::cli {

namespace {

// A profile is one line of JSON; a file far beyond that is no profile.
constexpr qint64 MaxProfileBytes = 64 * 1024;

bool ReadProfileFile(const std::string &path, std::string &text, std::string &why) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString().toStdString();
        return false;
    }
    const QByteArray bytes = f.read(MaxProfileBytes + 1);
    if (bytes.size() > MaxProfileBytes) {
        why = "longer than " + std::to_string(MaxProfileBytes / 1024) + " KiB, so no profile";
        return false;
    }
    text = bytes.toStdString();
    return true;
}

} // namespace

int RunApply(const Invocation &inv) {
    const std::string &path = inv.operands.front();
    std::string text, why;
    if (!ReadProfileFile(path, text, why))
        return UsageError("cannot read the profile " + Quote(path) + ": " + why);
    const device::ProfileRead profile = device::ProfileWithOverrides(text, inv.sets);
    if (!profile.profile)
        return UsageError(Echo(path) + ": " + profile.error);
    // The values write would refuse are refused here too (an interval of 0, which the module
    // refuses; a rate no PC port here can be set to, which would leave it out of reach).
    for (const auto &[reg, value] : profile.profile->values) {
        const auto s = std::find_if(AllSettings().begin(), AllSettings().end(),
                                    [reg = reg](const Setting &x) { return x.reg == reg; });
        if (s == AllSettings().end())
            continue;
        const WriteValue v = ParseWriteValue(*s, Show(*s, value).text);
        if (!v.value || *v.value != value)
            return UsageError(Echo(path) + ": " + (v.error.empty() ? std::string(s->name) + " cannot be given" : v.error));
    }
    // A report that cannot be written is found out before anything is sent.
    std::unique_ptr<QFile> report;
    if (!inv.report.empty()) {
        report = std::make_unique<QFile>(QString::fromStdString(inv.report));
        if (!report->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return UsageError("cannot append to the report " + Quote(inv.report) + ": " +
                              report->errorString().toStdString());
    }

    Line line;
    Session session(inv, line);
    device::ApplyReport r;
    const auto finish = [&](int rc) {
        if (!report)
            return rc;
        r.time = QDateTime::currentDateTime();
        if (r.port.empty())
            r.port = session.where();
        if (rc != ExitDone) {
            r.result = device::ApplyReport::Result::Failed;
            r.error = rc == ExitInterrupted ? std::string("interrupted") : session.LastError();
        }
        const std::string line = device::ReportLine(r) + "\n";
        if (report->write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size()) ||
            !report->flush()) {
            Complain("cannot append to the report " + Quote(inv.report) + ": " + report->errorString().toStdString());
            return rc == ExitDone ? ExitPort : rc;
        }
        return rc;
    };
    if (int rc = session.Resolve(); rc != ExitDone)
        return finish(rc);
    r.port = session.where();
    if (int rc = session.Open(); rc != ExitDone)
        return finish(rc);

    std::vector<const Setting *> all;
    for (const Setting &s : AllSettings())
        all.push_back(&s);
    if (int rc = session.ReadSettings(all, r.before); rc != ExitDone)
        return finish(rc);
    if (const auto id = r.before.find(dev::RegHardwareId); id != r.before.end())
        r.hardwareId = id->second;
    r.after = r.before;

    const std::vector<device::PlannedWrite> plan = device::PlanProfile(*profile.profile, r.before);
    std::vector<WriteItem> items;
    for (const device::PlannedWrite &w : plan) {
        const Setting *s = FindSetting(w.setting->name);
        if (!s) {
            session.Tell(std::string(w.setting->name) + ": no such setting here");
            return finish(ExitUsage);
        }
        items.push_back({s, w.to});
    }
    if (items.empty()) {
        Print("the module holds the profile already: nothing written");
        r.result = device::ApplyReport::Result::Unchanged;
        return finish(ExitDone);
    }
    const int rc = WriteAndReadBack(session, items, &r.after);
    if (rc == ExitDone)
        r.result = device::ApplyReport::Result::Applied;
    return finish(rc);
}

} // namespace vn47p::cli
