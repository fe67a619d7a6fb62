#include "PortCheck.h"

#include "PortMap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <optional>

#ifdef Q_OS_WIN
#include <QSerialPortInfo>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif
#endif

namespace vn47p {

#ifdef Q_OS_WIN

SioPortInfo CheckDevice(const QString &path, FileLocks, std::optional<QByteArray> *) {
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

std::vector<SioHolder> OthersWithDeviceOpen(const QString &) { return {}; }

bool LockedByAnother(int) { return false; }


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

// The kernel's name of a running process (its comm, at most 15 bytes), readable for every process.
std::string programOf(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return comm.readAll().trimmed().toStdString();
}

// What a lock file says: the text kinds (a decimal pid on the first line, padded or not, and,
// as QLockFile writes them, the program's name on the second) and the old binary kind (the
// pid as a 4-byte integer). A file without a pid (one being written right now, empty, or
// garbage) has pid 0: it holds the device while it is young, and is never removed here.
struct LockContent {
    qint64 pid = 0;
    std::string program;
    QString host;  // QLockFile's third line: the machine whose process the pid is
};

// nullopt: no lock file there; a pid of 0: one that names no process (empty, garbage).
std::optional<LockContent> readLock(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = f.read(512);
    LockContent out;
    bool ok = false;
    bool text = true;
    for (char c : head.left(64))
        text = text && ((c >= '0' && c <= '9') || c == ' ' || c == '\n');
    if (head.size() == 4 && !text) {
        std::int32_t raw = 0;
        std::memcpy(&raw, head.constData(), sizeof raw);
        out.pid = raw;
        ok = true;
    } else {
        const QList<QByteArray> lines = head.split('\n');
        out.pid = lines.value(0).trimmed().toLongLong(&ok);
        out.program = QString::fromUtf8(lines.value(1).trimmed()).left(64).toStdString();
        out.host = QString::fromUtf8(lines.value(2).trimmed());
    }
    if (!ok || out.pid <= 0)
        return LockContent{};
    return out;
}

// Whether a lock file that names no process is still young enough to be one being written:
// QLockFile, and so QSerialPort, waits for it as long, and in either direction of the clock.
bool youngLock(const QString &file) {
    const QDateTime changed = QFileInfo(file).lastModified();
    if (!changed.isValid())
        return false;
    return std::abs(QDateTime::currentMSecsSinceEpoch() - changed.toMSecsSinceEpoch()) <= UnreadableLockStaleMs;
}

enum class Removal { Removed, Refused, Kept };

// Takes away a lock file whose process has ended. QLockFile guards its own removal of a stale
// lock with a second lock beside it, so that two programs clearing the same file at once cannot
// remove the fresh lock the quicker one has just made; the same guard is taken here. Refused
// means this user may not remove it (a lock folder with the sticky bit, the file another
// user's); Kept that it came back to life or changed meanwhile.
Removal removeStaleLock(const QString &file, const LockContent &seen) {
    QLockFile guard(file + QStringLiteral(".rmlock"));
    if (!guard.tryLock(0)) {
        if (guard.error() == QLockFile::PermissionError)
            return Removal::Refused;
        return Removal::Kept;
    }
    const std::optional<LockContent> now = readLock(file);
    if (!now)
        return QFileInfo::exists(file) ? Removal::Kept : Removal::Removed;
    if (now->pid == 0)
        return Removal::Kept;
    if (now->pid != seen.pid || processAlive(now->pid))
        return Removal::Kept;
    if (::unlink(local(file).constData()) == 0 || errno == ENOENT)
        return Removal::Removed;
    return errno == EACCES || errno == EPERM || errno == EROFS ? Removal::Refused : Removal::Kept;
}

// A lock file counts while the process it names lives; one whose process has ended is removed
// when this user may, and otherwise named, since QSerialPort will not open the device past it.
bool heldByLockFile(const QString &canonical, SioPortInfo &info) {
    // The folders QSerialPort looks in, in its order; the UUCP tools use one of them too.
    static const char *const dirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                       "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
    const QString name = lockFileName(canonical);
    for (const char *dir : dirs) {
        const QString file = hostPath(QLatin1String(dir)) + QLatin1Char('/') + name;
        const std::optional<LockContent> lock = readLock(file);
        if (!lock)
            continue;
        if (lock->pid == 0) {
            // No pid (yet): a lock being written right now holds the device as well as a whole
            // one, and QSerialPort will not open past it until it is old enough to be garbage.
            if (!youngLock(file))
                continue;
            info.lockFile = file.toStdString();
            return true;
        }
        // A pid of another machine (a lock folder shared with a container or over the network)
        // tells nothing here: as QLockFile does, such a lock is never taken for stale, and its
        // pid is no process of this machine to name.
        const bool elsewhere = !lock->host.isEmpty() && lock->host != QSysInfo::machineHostName();
        if (elsewhere) {
            info.holderPid = lock->pid;
            info.holderName = lock->program;
            info.lockFile = file.toStdString();
            info.lockHost = lock->host.toStdString();
            return true;
        }
        if (processAlive(lock->pid)) {
            info.holderPid = lock->pid;
            info.holderName = programOf(lock->pid);
            if (info.holderName.empty())
                info.holderName = lock->program;
            return true;
        }
        switch (removeStaleLock(file, *lock)) {
        case Removal::Removed: continue;
        case Removal::Kept: return true;
        case Removal::Refused:
            info.holderPid = lock->pid;
            info.holderName = lock->program;
            info.staleLock = file.toStdString();
            return true;
        }
    }
    return false;
}

// flock and fcntl locks on the node are listed by the kernel in /proc/locks as
// "major:minor:inode" of the file system and inode that hold them, after the holder's pid. This
// is the kernel's own view of the machine, so it is read as it is, also under a host root of a
// test's.
bool heldByFileLock(const struct stat &st, SioPortInfo &info, std::optional<QByteArray> *table) {
#ifdef Q_OS_LINUX
    std::optional<QByteArray> own;
    if (!table)
        table = &own;
    if (!*table) {
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly))
            return false;
        *table = locks.readAll();
    }
    const QList<QByteArray> lines = (*table)->split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.simplified().split(' ');
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QByteArray &word = words[i];
            unsigned maj = 0, min = 0;
            unsigned long long ino = 0;
            char tail = 0;
            if (word.count(':') == 2 && std::sscanf(word.constData(), "%x:%x:%llu%c", &maj, &min, &ino, &tail) == 3) {
                if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino) {
                    bool ok = false;
                    const qint64 pid = i > 0 ? words[i - 1].toLongLong(&ok) : 0;
                    if (ok && pid > 0) {
                        info.holderPid = pid;
                        info.holderName = programOf(pid);
                    }
                    return true;
                }
                break;
            }
        }
    }
#else
    Q_UNUSED(st);
    Q_UNUSED(info);
    Q_UNUSED(table);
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

// Whether descriptor fd of pid, a pseudo-terminal master, is the master of /dev/pts/index. The
// kernel says so in the descriptor's fdinfo; one that does not is taken to be it.
bool ptyMasterOf(qint64 pid, const QString &fd, int index) {
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return true;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("tty-index:"))
            return line.mid(10).trimmed().toInt() == index;
    }
    return true;
}

} // namespace

SioPortInfo CheckDevice(const QString &path, FileLocks locks, std::optional<QByteArray> *lockTable) {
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
    const bool held = heldByLockFile(canonical, info) || (locks == FileLocks::Look && heldByFileLock(st, info, lockTable));
    info.reason = held ? SIO_R_BUSY : SIO_R_NONE;
    // A lock the kernel lists without its process (one taken on an open file description shows
    // pid -1): whoever has the device open is what holds it.
    if (held && info.holderPid == 0 && info.lockFile.empty() && info.staleLock.empty()) {
        const std::vector<SioHolder> others = OthersWithDeviceOpen(canonical);
        if (!others.empty()) {
            info.holderPid = others.front().pid;
            info.holderName = others.front().name;
        }
    }
    return info;
}

bool LockedByAnother(int fd) {
    // A flock of our own on the node would stand against another's, so a free one is let go at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    ::flock(fd, LOCK_UN);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

std::vector<SioHolder> OthersWithDeviceOpen(const QString &device) {
    std::vector<SioHolder> out;
#ifdef Q_OS_LINUX
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (canonical.isEmpty())
        return out;
    const QByteArray want = local(canonical);
    // The other end of a pseudo-terminal (a simulator, socat) holds the slave open as well as
    // the master; only a process with the slave alone is another reader.
    int ptyIndex = -1;
    if (canonical.startsWith(QLatin1String("/dev/pts/"))) {
        bool ok = false;
        ptyIndex = canonical.mid(9).toInt(&ok);
        if (!ok)
            ptyIndex = -1;
    }
    const qint64 self = ::getpid();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        // Only processes of this user (or all, for root) let their descriptors be read. The
        // links are read, never followed: a stat could hang on a stuck network file system.
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        const QStringList fds = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        bool holdsDevice = false, holdsMaster = false;
        for (const QString &fd : fds) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(local(fdDir + QLatin1Char('/') + fd).constData(), target, sizeof target);
            if (n <= 0)
                continue;
            const QByteArray link(target, int(n));
            if (link == want)
                holdsDevice = true;
            else if (ptyIndex >= 0 && (link == "/dev/ptmx" || link == "/dev/pts/ptmx"))
                holdsMaster = holdsMaster || ptyMasterOf(pid, fd, ptyIndex);
        }
        if (holdsDevice && !holdsMaster)
            out.push_back({pid, programOf(pid)});
    }
#else
    Q_UNUSED(device);
#endif
    return out;
}

#endif

} // namespace vn47p
