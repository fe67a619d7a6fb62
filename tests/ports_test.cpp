// The port map and the listing of ports over a host root of the test's own: device nodes, the
// tty class of sysfs, lock folders and /dev/serial/by-id are all made up in a temporary folder,
// so nothing here can reach a device of the machine. The kernel's own checks still decide:
// rights through faccessat, live lock holders through kill(pid, 0), flock holders through
// /proc/locks. Nodes are plain files; the listing must not open any of them, which inotify sees.
#include "platform/PortCheck.h"
#include "platform/PortMap.h"
#include "platform/PortText.h"
#include "platform/QtSerialLib.h"
#include "serial/cComm.h"
#include "support/ScopedEnv.h"
#include "support/VirtualTimeSource.h"

#include <QDir>
#include <QSysInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <unistd.h>

namespace vn47p {
namespace {

using test::ScopedEnv;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Root may read and write everything, so a root test run looks at the nodes as nobody would,
// for as long as this lives: effective ids and supplementary groups, all put back afterwards.
class AsOrdinaryUser {
public:
    AsOrdinaryUser() {
        if (::geteuid() != 0)
            return;
        m_groups.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
        ::getgroups(static_cast<int>(m_groups.size()), m_groups.data());
        m_dropped = ::setgroups(0, nullptr) == 0 && ::setegid(kNogroup) == 0 && ::seteuid(kNobody) == 0;
    }
    ~AsOrdinaryUser() {
        if (m_groups.empty() && !m_dropped)
            return;
        if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(m_groups.size(), m_groups.data()) != 0)
            ADD_FAILURE() << "could not take root's ids back";
    }
    // False only when root could not step down, which leaves nothing to test about rights.
    bool ok() const { return ::geteuid() != 0; }

private:
    std::vector<gid_t> m_groups;
    bool m_dropped = false;
};

// Opens of anything directly in one folder, as the kernel reports them.
class OpenWatch {
public:
    explicit OpenWatch(const QString &dir) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_OPEN);
    }
    ~OpenWatch() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // Names opened since the last call.
    std::vector<std::string> opened() {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + n;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                names.emplace_back(e->len ? e->name : ".");
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int m_fd = -1;
};

struct Row {
    int port;
    SioReason reason;
    QString device;  // under the host root; "" for none
    std::vector<std::string> aliases = {};
    std::string group = {};
    long long holder = 0;  // the pid the lock or /proc names
};

// What the kernel calls a running process.
std::string CommOf(long long pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string();
}

class FakeHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        // Open to every user, so the checks still see it when made as nobody.
        ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
        for (const char *dir : {"dev/serial/by-id", "sys/class/tty", "run/lock", "var/lock", "var/spool/uucp", "ports"})
            ASSERT_TRUE(QDir(m_root.path()).mkpath(dir));
        // A lock folder every user may clear stale locks from, as a plain 0777 one lets them.
        ASSERT_EQ(::chmod(QFile::encodeName(path("/run/lock")).constData(), 0777), 0);
        m_host.emplace("VN47P_HOST_ROOT", QFile::encodeName(m_root.path()));
        m_ports.emplace("VN47P_PORTS_DIR", QFile::encodeName(path("/ports")));
    }

    QString path(const QString &absolute) const { return m_root.path() + absolute; }
    // A device node as a plain file with these permission bits.
    void node(const char *name, mode_t mode) {
        const QString p = path(QStringLiteral("/dev/") + name);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
    }
    // The line of a serial port in the tty class, with the UART type the kernel found (0: none).
    void uart(const char *name, const char *type) {
        ASSERT_TRUE(QDir(path("/sys/class/tty")).mkpath(name));
        write(QStringLiteral("/sys/class/tty/%1/type").arg(name), QByteArray(type) + "\n");
    }
    void write(const QString &absolute, const QByteArray &bytes) {
        QFile f(path(absolute));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void link(const QString &target, const QString &absolute) { ASSERT_TRUE(QFile::link(target, path(absolute))); }

    // The host of the listing cases; COM numbers follow the fixed ranges unless an entry maps them.
    void MakeHost() {
        node("ttyS0", 0666);  // COM1: a UART, free
        uart("ttyS0", "4");
        node("ttyS1", 0666);  // COM2: the kernel made the node, but there is no UART behind it
        uart("ttyS1", "0");
        node("ttyS2", 0666);  // COM3: no line in the tty class at all
        node("ttyS3", 0000);  // COM4: a UART this user may not use
        uart("ttyS3", "4");
        node("ttyUSB0", 0666);  // COM33: free, with a stable name and a stale lock left behind, which goes
        link("../../ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0");
        write("/run/lock/LCK..ttyUSB0", QByteArray::number(INT_MAX - 1).rightJustified(10) + "\n");
        node("ttyUSB1", 0666);  // COM34: a lock file in the UUCP way, its holder alive (pid 1)
        write("/var/lock/LCK..ttyUSB1", "         1\n");
        node("ttyUSB2", 0666);  // COM35: a lock file as QSerialPort writes it
        write("/run/lock/LCK..ttyUSB2",
              QByteArray::number(::getpid()) + "\nvn47p-debug\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        node("ttyACM0", 0666);  // COM65: held with flock, as picocom does
        m_flock = ::open(QFile::encodeName(path("/dev/ttyACM0")).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_flock, 0);
        ASSERT_EQ(::flock(m_flock, LOCK_EX | LOCK_NB), 0);
        link(path("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0"), "/ports/com7");
        link(path("/dev/ttyUSB9"), "/ports/com8");  // an adapter mapped, then unplugged
        // COM5: only the group may read and write, and this user is not in it.
        if (::geteuid() == 0 && ::getgrnam("uucp")) {
            node("ttyS4", 0060);
            uart("ttyS4", "4");
            ASSERT_EQ(::chown(QFile::encodeName(path("/dev/ttyS4")).constData(), 0, ::getgrnam("uucp")->gr_gid), 0);
            m_groupRow = true;
        }
    }

    std::vector<Row> Rows() const {
        const std::string byId = path("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0").toStdString();
        std::vector<Row> rows = {
            {1, SIO_R_NONE, path("/dev/ttyS0")},
            {2, SIO_R_NODEVICE, path("/dev/ttyS1")},
            {3, SIO_R_NODEVICE, path("/dev/ttyS2")},
            {4, SIO_R_NOACCESS, path("/dev/ttyS3")},
            {6, SIO_R_NODEVICE, path("/dev/ttyS5")},
            {7, SIO_R_NONE, path("/dev/ttyUSB0"), {byId}},
            {8, SIO_R_NODEVICE, path("/ports/com8")},
            {33, SIO_R_NONE, path("/dev/ttyUSB0"), {byId}},
            {34, SIO_R_BUSY, path("/dev/ttyUSB1"), {}, {}, 1},
            {35, SIO_R_BUSY, path("/dev/ttyUSB2"), {}, {}, ::getpid()},
            {65, SIO_R_BUSY, path("/dev/ttyACM0"), {}, {}, ::getpid()},
            {97, SIO_R_NODEVICE, ""},
        };
        if (m_groupRow)
            rows.push_back({5, SIO_R_NOACCESS, path("/dev/ttyS4"), {}, "uucp"});
        return rows;
    }

    // The listing cases' host, with opens in its /dev watched from here on and the rest of the
    // test run as an ordinary user.
    void MakeWatchedHost() {
        ASSERT_NO_FATAL_FAILURE(MakeHost());
        m_watch.emplace(path("/dev"));
        ASSERT_TRUE(m_watch->ok());
        m_user.emplace();
        ASSERT_TRUE(m_user->ok());
    }
    // What was opened in /dev since the last look.
    std::vector<std::string> Opened() { return m_watch->opened(); }

    void TearDown() override {
        m_user.reset();
        m_watch.reset();
        if (m_flock >= 0)
            ::close(m_flock);
    }

    QTemporaryDir m_root;
    std::optional<ScopedEnv> m_host, m_ports;
    std::optional<OpenWatch> m_watch;
    std::optional<AsOrdinaryUser> m_user;
    int m_flock = -1;
    bool m_groupRow = false;
};

TEST_F(FakeHost, PortMapFallsBackToTheHostRootsDeviceFolders) {
    const struct {
        int port;
        QString path;
    } cases[] = {{1, "/dev/ttyS0"}, {32, "/dev/ttyS31"}, {33, "/dev/ttyUSB0"}, {64, "/dev/ttyUSB31"},
                 {65, "/dev/ttyACM0"}, {96, "/dev/ttyACM31"}};
    for (const auto &c : cases)
        EXPECT_EQ(devicePathForPort(c.port), path(c.path)) << "COM" << c.port;
    ScopedEnv realHost("VN47P_HOST_ROOT", "");
    EXPECT_EQ(hostRoot(), "/");
    for (const auto &c : cases)
        EXPECT_EQ(devicePathForPort(c.port), c.path) << "COM" << c.port;
}

TEST_F(FakeHost, EachNumberIsToldWithoutOpeningItsDevice) {
    ASSERT_NO_FATAL_FAILURE(MakeWatchedHost());

    QtSerialLib lib;
    for (const Row &r : Rows()) {
        SCOPED_TRACE("COM" + std::to_string(r.port));
        const SioPortInfo info = lib.sio_probe(r.port);
        EXPECT_EQ(info.reason, r.reason);
        EXPECT_EQ(info.device, r.device.toStdString());
        EXPECT_EQ(info.aliases, r.aliases);
        EXPECT_EQ(info.group, r.group);
        EXPECT_EQ(info.holderPid, r.holder);
        EXPECT_EQ(info.holderName, r.holder ? CommOf(r.holder) : std::string());
        EXPECT_EQ(info.staleLock, "");
    }
    EXPECT_FALSE(QFileInfo::exists(path("/run/lock/LCK..ttyUSB0"))) << "the stale lock was cleared";

    test::VirtualTimeSource time;
    cComm comm(lib, time);
    std::vector<std::int32_t> list;
    ASSERT_EQ(comm.GetComPortList(list), 3);
    EXPECT_EQ(std::vector<std::int32_t>(list.begin(), list.begin() + 4), (std::vector<std::int32_t>{1, 7, 33, 0}));
    EXPECT_EQ(Opened(), std::vector<std::string>{}) << "the listing opened a device node";
}

// Every kind of lock on the node names the program that holds it, as the window and vn47p-cli
// then say: a flock (picocom), a POSIX record lock, and a lock on an open file description,
// which the kernel lists without its pid.
TEST_F(FakeHost, ALockOnTheNodeNamesItsHolderWhateverKindItIs) {
    const std::pair<const char *, const char *> kinds[] = {
        {"flock", "fcntl.flock(fd, fcntl.LOCK_EX)"},
        {"record lock", "fcntl.lockf(fd, fcntl.LOCK_EX)"},
        {"open file description lock",
         "fcntl.fcntl(fd, 37, struct.pack('hhqqi', fcntl.F_WRLCK, 0, 0, 0, 0))"},  // F_OFD_SETLK
    };
    node("ttyACM5", 0666);
    for (const auto &[kind, take] : kinds) {
        SCOPED_TRACE(kind);
        QProcess holder;
        holder.start(QStringLiteral("python3"),
                     {"-c", QStringLiteral("import fcntl, os, struct, sys\n"
                                           "fd = os.open(sys.argv[1], os.O_RDWR)\n%1\n"
                                           "print('locked', flush=True)\nsys.stdin.read()\n")
                                .arg(QString::fromLatin1(take)),
                      path("/dev/ttyACM5")});
        ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().toStdString();
        ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "locked");
        const SioPortInfo info = CheckDevice(path("/dev/ttyACM5"));
        EXPECT_EQ(info.reason, SIO_R_BUSY);
        EXPECT_EQ(info.holderPid, holder.processId());
        EXPECT_EQ(info.holderName, "python3");
        EXPECT_EQ(BusyText(info), "the device is busy (program python3, pid " + std::to_string(holder.processId()) + ")");
        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(10000));
    }
}

TEST_F(FakeHost, AnOpenIsRefusedForTheListingsReasonWithoutTouchingTheNode) {
    ASSERT_NO_FATAL_FAILURE(MakeWatchedHost());

    QtSerialLib lib;
    for (const Row &r : Rows()) {
        if (r.reason == SIO_R_NONE)
            continue;
        SCOPED_TRACE("COM" + std::to_string(r.port));
        EXPECT_LT(lib.sio_open(r.port), 0);
        const SioPortInfo why = lib.sio_lasterror(r.port);
        EXPECT_EQ(why.reason, r.reason);
        EXPECT_EQ(why.device, r.device.toStdString());
        EXPECT_EQ(why.holderPid, r.holder);
        lib.sio_close(r.port);
    }
    // Only the node held with flock is looked at, through a descriptor of the open's own: its
    // holder has it open, so an open beside it raises no line and a close beside it drops none.
    EXPECT_EQ(Opened(), std::vector<std::string>{"ttyACM0"});
}

// Every kind of lock file, as the listing and an open (both through CheckDevice) take it, and
// what the command line says of it: a lock that holds the device names its file and what to do
// wherever no process of this machine can be named; a stale one is cleared.
TEST_F(FakeHost, EveryKindOfLockFileIsReadForWhatItIsAndNamed) {
    node("ttyUSB3", 0666);
    const std::int32_t live = ::getpid(), dead = INT_MAX - 1;
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const std::string lock = path("/var/spool/uucp/LCK..ttyUSB3").toStdString();
    const std::string rm = "rm -f " + lock;
    const std::string nameless = "the device is busy: the lock file " + lock +
                                 " names no process (it is empty or unreadable), so it counts as held until it is "
                                 "30 s old; if no program uses the port, remove it: " + rm;
    const std::string me = "program " + CommOf(::getpid()) + ", pid " + std::to_string(::getpid());
    const struct {
        const char *name;
        QByteArray content;
        int ageSeconds;  // how long ago it was last written
        SioReason reason;
        bool named;      // lockFile set
        const char *host;
        std::string said;  // BusyText; "" for a free port
        bool kept;
    } rows[] = {
        {"binary, live", QByteArray(reinterpret_cast<const char *>(&live), 4), 0, SIO_R_BUSY, false, "",
         "the device is busy (" + me + ")", true},
        {"binary, ended", QByteArray(reinterpret_cast<const char *>(&dead), 4), 0, SIO_R_NONE, false, "", "", false},
        {"text, live", "0000000001\n", 0, SIO_R_BUSY, false, "", "the device is busy (program " + CommOf(1) + ", pid 1)",
         true},
        {"garbage, fresh", "garbage\n", 0, SIO_R_BUSY, true, "", nameless, true},
        {"empty, fresh", "", 0, SIO_R_BUSY, true, "", nameless, true},
        {"random bytes, fresh", QByteArray::fromHex("8f00ff13a7c2e9"), 5, SIO_R_BUSY, true, "", nameless, true},
        {"a pid of 0, fresh", "0\n", 0, SIO_R_BUSY, true, "", nameless, true},
        {"garbage, old", "garbage\n", 31, SIO_R_NONE, false, "", "", true},
        {"empty, from the future", "", -3600, SIO_R_NONE, false, "", "", true},
        {"another host's", QByteArray::number(dead) + "\nminicom\nbench-pc-2\n", 3600, SIO_R_BUSY, true, "bench-pc-2",
         "the device is busy: the lock file " + lock + " was made on another machine, bench-pc-2 (program minicom, pid " +
             std::to_string(dead) + " there), whose process cannot be seen from here; if nothing there uses the port "
             "any more, remove it: " + rm,
         true},
        {"this host's, ended", QByteArray::number(dead) + "\nminicom\n" + host + "\n", 0, SIO_R_NONE, false, "", "",
         false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        write("/var/spool/uucp/LCK..ttyUSB3", r.content);
        const QByteArray file = QFile::encodeName(QString::fromStdString(lock));
        const time_t when = ::time(nullptr) - r.ageSeconds;
        const struct utimbuf times {when, when};
        ASSERT_EQ(::utime(file.constData(), &times), 0);
        const SioPortInfo info = CheckDevice(path("/dev/ttyUSB3"));
        EXPECT_EQ(info.reason, r.reason);
        EXPECT_EQ(info.lockFile, r.named ? lock : std::string());
        EXPECT_EQ(info.lockHost, r.host);
        EXPECT_EQ(r.said.empty() ? std::string() : BusyText(info), r.said);
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(lock)), r.kept);
        QFile::remove(QString::fromStdString(lock));
    }
}

// A lock whose process has ended is cleared where this user may clear it; where not (a folder
// that takes no changes from this user, as a sticky lock folder is for another user's file),
// it keeps the device busy and is named, with the program that left it.
TEST_F(FakeHost, AStaleLockIsClearedWhereItMayBeAndNamedWhereNot) {
    node("ttyUSB4", 0666);
    const QByteArray dead = QByteArray::number(INT_MAX - 2) + "\nvn47p-debug\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    const struct {
        const char *folder;
        mode_t mode;
        bool cleared;
    } rows[] = {{"/var/lock", 0777, true}, {"/var/spool/uucp", 0555, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.folder);
        const QString lock = path(QString::fromLatin1(r.folder) + "/LCK..ttyUSB4");
        ASSERT_EQ(::chmod(QFile::encodeName(path(r.folder)).constData(), 0755), 0);
        write(QString::fromLatin1(r.folder) + "/LCK..ttyUSB4", dead);
        ASSERT_EQ(::chmod(QFile::encodeName(path(r.folder)).constData(), r.mode), 0);
        SioPortInfo info;
        {
            AsOrdinaryUser user;
            ASSERT_TRUE(user.ok());
            info = CheckDevice(path("/dev/ttyUSB4"));
        }
        EXPECT_EQ(QFileInfo::exists(lock), !r.cleared);
        EXPECT_EQ(info.reason, r.cleared ? SIO_R_NONE : SIO_R_BUSY);
        EXPECT_EQ(info.staleLock, r.cleared ? std::string() : lock.toStdString());
        EXPECT_EQ(info.holderPid, r.cleared ? 0 : INT_MAX - 2);
        EXPECT_EQ(info.holderName, r.cleared ? "" : "vn47p-debug");
        ASSERT_EQ(::chmod(QFile::encodeName(path(r.folder)).constData(), 0755), 0);
        QFile::remove(lock);
    }
}

// A lock of a live process is never taken for stale, nor one being written (no pid yet), nor
// one of another machine, whose pid means nothing here.
TEST_F(FakeHost, ALiveLockOrOneWithoutAPidOrOfAnotherHostIsLeftAlone) {
    node("ttyUSB4", 0666);
    for (const QByteArray &content :
         {QByteArray::number(::getpid()) + "\n", QByteArray(), QByteArray::number(INT_MAX - 2) + "\nminicom\nnot-" +
                                                                  QSysInfo::machineHostName().toUtf8() + "\n"}) {
        write("/run/lock/LCK..ttyUSB4", content);
        CheckDevice(path("/dev/ttyUSB4"));
        EXPECT_TRUE(QFileInfo::exists(path("/run/lock/LCK..ttyUSB4"))) << content.toStdString();
    }
}

// Another process with the node open, as cat or screen would have it, is found in /proc.
TEST_F(FakeHost, AnotherProcessWithTheDeviceOpenIsNamed) {
    node("ttyUSB5", 0666);
    const QString node = path("/dev/ttyUSB5");
    EXPECT_TRUE(OthersWithDeviceOpen(node).empty());
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);  // held until the parent has looked
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const std::vector<SioHolder> others = OthersWithDeviceOpen(node);
    (void)!::write(release[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].pid, child);
    EXPECT_EQ(others[0].name, CommOf(::getpid())) << "a fork keeps its parent's name";
    // Through a link in the ports folder it is the same device.
    link(node, "/ports/com9");
    EXPECT_TRUE(OthersWithDeviceOpen(path("/ports/com9")).empty()) << "and nobody has it open any more";
}

} // namespace
} // namespace vn47p
