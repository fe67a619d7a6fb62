#include "PortCheck.h"

#include "PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QSerialPortInfo>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif
#endif

namespace vn47p {

#ifdef Q_OS_WIN

SioPortInfo CheckDevice(const QString &path) {
    SioPortInfo info;
    info.device = path.toStdString();
    // Whether another program holds a COM port cannot be told here without opening it.
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts()) {
        if (p.portName().compare(path, Qt::CaseInsensitive) == 0) {
            info.reason = SIO_R_NONE;
            break;
        }
    }
    return info;
}

#else

namespace {

QByteArray local(const QString &path) { return QFile::encodeName(path); }

// A ttyS node whose line in the tty class of sysfs reports no UART (type 0) or is missing
// altogether has nothing behind it. A host without that class at all cannot say: count it as there.
bool uartBehind(const QString &canonical) {
    const QString name = QFileInfo(canonical).fileName();
    if (!name.startsWith(QLatin1String("ttyS")) || name.size() == 4)
        return true;
    for (int i = 4; i < name.size(); ++i)
        if (!name.at(i).isDigit())
            return true;
    const QString ttyClass = hostPath(QStringLiteral("/sys/class/tty"));
    if (!QFileInfo(ttyClass).isDir())
        return true;
    const QString entry = ttyClass + QLatin1Char('/') + name;
    if (!QFileInfo::exists(entry))
        return false;
    QFile type(entry + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return true;
    return type.readAll().trimmed() != "0";
}

// The name QSerialPort and the UUCP tools give the lock file of a device: its path below /dev
// with every slash made an underscore, after "LCK..".
QString lockFileName(const QString &canonical) {
    QString name = canonical;
    const QString dev = hostPath(QStringLiteral("/dev/"));
    if (name.startsWith(dev))
        name = name.mid(dev.size());
    else if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

bool processAlive(qint64 pid) {
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A lock file counts while the process it names lives. The text kinds (a decimal pid on the
// first line, padded or not) and the old binary kind (the pid as a 4-byte integer) are read.
bool lockFileHeld(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(64);
    qint64 pid = 0;
    bool ok = false;
    bool text = true;
    for (char c : head)
        text = text && ((c >= '0' && c <= '9') || c == ' ' || c == '\n');
    if (head.size() == 4 && !text) {
        std::int32_t raw = 0;
        std::memcpy(&raw, head.constData(), sizeof raw);
        pid = raw;
        ok = true;
    } else {
        pid = head.split('\n').value(0).trimmed().toLongLong(&ok);
    }
    return ok && processAlive(pid);
}

bool heldByLockFile(const QString &canonical) {
    // The folders QSerialPort looks in, in its order; the UUCP tools use one of them too.
    static const char *const dirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                       "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
    const QString name = lockFileName(canonical);
    for (const char *dir : dirs) {
        if (lockFileHeld(hostPath(QLatin1String(dir)) + QLatin1Char('/') + name))
            return true;
    }
    return false;
}

// flock and fcntl locks on the node are listed by the kernel in /proc/locks as
// "major:minor:inode" of the file system and inode that hold them. This is the kernel's own view
// of the machine, so it is read as it is, also under a host root of a test's.
bool heldByFileLock(const struct stat &st) {
#ifdef Q_OS_LINUX
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        for (const QByteArray &word : line.simplified().split(' ')) {
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            char tail = 0;
            if (word.count(':') == 2 && std::sscanf(word.constData(), "%x:%x:%llu%c", &maj, &min, &ino, &tail) == 3) {
                if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino)
                    return true;
                break;
            }
        }
    }
#else
    Q_UNUSED(st);
#endif
    return false;
}

// The group whose members may read and write the node, when joining it would help: root's group
// never counts, and a node that gives its group less than both gets no group at all.
std::string groupWithAccess(const struct stat &st) {
    if (st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return {};
    group g{};
    group *found = nullptr;
    char buf[4096];
    if (::getgrgid_r(st.st_gid, &g, buf, sizeof buf, &found) != 0 || !found || !found->gr_name)
        return {};
    return found->gr_name;
}

// The stable names udev makes for the device in /dev/serial/by-id.
std::vector<std::string> aliasesOf(const QString &canonical) {
    std::vector<std::string> out;
    const QDir byId(hostPath(QStringLiteral("/dev/serial/by-id")));
    const QFileInfoList entries =
        byId.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &e : entries) {
        if (e.canonicalFilePath() == canonical)
            out.push_back(e.absoluteFilePath().toStdString());
    }
    return out;
}

} // namespace

SioPortInfo CheckDevice(const QString &path) {
    SioPortInfo info;
    if (path.isEmpty())
        return info;
    // A dangling link (an adapter unplugged) resolves to nothing; it still names the entry.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    struct stat st {};
    if (canonical.isEmpty() || ::stat(local(canonical).constData(), &st) != 0) {
        info.device = path.toStdString();
        return info;
    }
    info.device = canonical.toStdString();
    info.aliases = aliasesOf(canonical);
    if (!uartBehind(canonical))
        return info;
    if (::faccessat(AT_FDCWD, local(canonical).constData(), R_OK | W_OK, AT_EACCESS) != 0) {
        if (errno == ENOENT)
            return info;
        info.reason = SIO_R_NOACCESS;
        info.group = groupWithAccess(st);
        return info;
    }
    info.reason = heldByLockFile(canonical) || heldByFileLock(st) ? SIO_R_BUSY : SIO_R_NONE;
    return info;
}

#endif

} // namespace vn47p
