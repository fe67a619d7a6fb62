// apply: a profile (what read --json prints) given to a module: every writable setting that
// differs written and read back, line settings last, and a line of JSON per run in a report.
#include "Commands.h"
#include "Line.h"
#include "Session.h"

#include "device/Profile.h"

#include <QDateTime>
#include <QFile>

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
        const Setting *s = dev::NamedSettingOfRegister(reg);
        if (!s)
            continue;
        const std::string shown = dev::ShowNamed(*s, value).text;
        const dev::ParsedValue v = dev::ParseNamedWrite(*s, shown);
        if (!v.value)
            return UsageError(Echo(path) + ": " + Refusal(*s, shown, v));
        if (*v.value != value)
            return UsageError(Echo(path) + ": " + std::string(s->name) + " cannot be given");
    }
    // A report that cannot be written is found out before anything is sent.
    std::unique_ptr<QFile> report;
    if (!inv.report.empty()) {
        report = std::make_unique<QFile>(QString::fromStdString(inv.report));
        if (!report->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return UsageError("cannot append to the report " + Quote(inv.report) + ": " +
                              report->errorString().toStdString());
    }

    Session session(inv);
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
    if (int rc = session.Start([&] { r.port = session.where(); }); rc != ExitDone)
        return finish(rc);

    std::vector<const Setting *> all;
    for (const Setting &s : dev::NamedSettings())
        all.push_back(&s);
    if (int rc = session.ReadSettings(all, r.before); rc != ExitDone)
        return finish(rc);
    if (const auto id = r.before.find(dev::RegHardwareId); id != r.before.end())
        r.hardwareId = id->second;
    r.after = r.before;

    const std::vector<device::PlannedWrite> plan = device::PlanProfile(*profile.profile, r.before);
    std::vector<WriteItem> items;
    for (const device::PlannedWrite &w : plan)
        items.push_back({w.setting, w.to});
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
