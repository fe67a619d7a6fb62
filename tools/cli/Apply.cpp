// apply: a profile (what read --json prints) given to a module: every writable setting that
// differs written and read back, line settings last, and a line of JSON per run in a report.
#include "Commands.h"
#include "Line.h"
#include "Session.h"

#include "device/Profile.h"
#include "ui/SaveWhole.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vn47p::cli {

namespace {

// A profile is one line of JSON; a file far beyond that is no profile.
constexpr qint64 MaxProfileBytes = 64 * 1024;

// What a path is, where it is no regular file: a profile is read from a file, never from a
// pipe that may never be written to or a device that never ends.
constexpr const char *DeviceKind = "a device";

#ifdef Q_OS_UNIX
std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return DeviceKind;
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}
#endif

std::string NotAFile(const QFileInfo &info) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(info.filePath()).constData(), &st) == 0)
        return KindOf(st.st_mode);
#endif
    return info.isDir() ? "a folder" : "no regular file";
}

bool ReadProfileFile(const std::string &path, std::string &text, std::string &why) {
    const QFileInfo info(QString::fromStdString(path));
    if (info.exists() && !info.isFile()) {
        why = NotAFile(info) + ", not a file";
        return false;
    }
    QFile f(info.filePath());
#ifdef Q_OS_UNIX
    // Opened without waiting, and looked at once open: a pipe put in its place since the look
    // above would otherwise hold the open until someone writes to it.
    const int fd = ::open(QFile::encodeName(info.filePath()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = KindOf(st.st_mode) + ", not a file";
        return false;
    }
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
#else
    if (!f.open(QIODevice::ReadOnly)) {
#endif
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
    bool reportMade = false;
    if (!inv.report.empty()) {
        report = std::make_unique<QFile>(QString::fromStdString(inv.report));
        const QFileInfo at(report->fileName());
        reportMade = !at.exists();
        // A pipe nobody reads would hold the open for good, as a profile's would.
        if (at.exists() && !at.isFile()) {
            const std::string kind = NotAFile(at);
            // A device (/dev/null, a terminal) takes a report line at once.
            if (kind != DeviceKind)
                return UsageError("cannot append to the report " + Quote(inv.report) + ": " + kind + ", not a file");
        }
        // A report that is no file of its own (/dev/stdout, a pipe) cannot be sought to its end.
        const QIODevice::OpenMode append = reportMade || at.isFile() ? QIODevice::Append : QIODevice::NotOpen;
        if (!report->open(QIODevice::WriteOnly | append | QIODevice::Unbuffered))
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
            r.error = rc == ExitInterrupted ? std::string("interrupted")
                      : OutputFailed()     ? std::string("cannot write to standard output")
                                           : session.LastError();
        }
        const QByteArray line = QByteArray::fromStdString(device::ReportLine(r) + "\n");
        // The report gets the whole line or nothing: a line cut short by a full disk is taken
        // back, and a report this run made and could not fill is not left behind empty.
        const bool regular = QFileInfo(report->fileName()).isFile();
        const qint64 had = regular ? report->size() : 0;
        if (WriteAll(*report, line))
            return rc;
        const std::string why = report->errorString().toStdString();
        if (reportMade) {
            report->remove();
        } else if (regular && report->size() > had && !report->resize(had)) {
            Complain("cannot append to the report " + Quote(inv.report) + ": " + why + "; a part of the line is left at its end");
            return rc == ExitDone ? ExitOutput : rc;
        }
        Complain("cannot append to the report " + Quote(inv.report) + ": " + why + "; it is left as it was");
        return rc == ExitDone ? ExitOutput : rc;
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
    std::vector<Fate> fates(items.size(), Fate::NotWritten);
    int rc = ConfirmLineWrites(session, items);
    if (rc == ExitDone)
        rc = WriteAndReadBack(session, items, &r.after, &fates);
    // Each planned write in the list the line on standard error names it in; what a write
    // perhaps changed and nothing read back is no longer what it was before.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint16_t reg = items[i].setting->reg, asked = items[i].value;
        switch (fates[i]) {
        case Fate::Written: r.written[reg] = asked; break;
        case Fate::NotReadBack: r.notReadBack[reg] = asked; break;
        case Fate::Perhaps: r.perhaps[reg] = asked; break;
        case Fate::Pending:
        case Fate::NotWritten: r.notWritten[reg] = asked; break;
        }
        if (fates[i] == Fate::NotReadBack || fates[i] == Fate::Perhaps)
            r.after.erase(reg);
    }
    if (rc == ExitDone)
        r.result = device::ApplyReport::Result::Applied;
    return finish(rc);
}

} // namespace vn47p::cli
