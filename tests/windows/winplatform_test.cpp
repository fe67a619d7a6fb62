// The platform layer as Windows has it: port names, the ports folder under the user's
// application data, a number with nothing behind it, and the console's Ctrl+C.
#include "platform/PortMap.h"
#include "platform/QtSerialLib.h"
#include "platform/QuitSignals.h"

#include "support/ScopedEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <windows.h>

namespace vn47p {
namespace {

using test::ScopedEnv;

TEST(WindowsPorts, NumbersAreTheSystemsComNames) {
    const std::pair<int, const char *> rows[] = {
        {1, "COM1"}, {9, "COM9"}, {10, "\\\\.\\COM10"}, {100, "\\\\.\\COM100"}, {0, ""}, {101, ""}, {-3, ""}};
    for (const auto &[port, name] : rows)
        EXPECT_EQ(devicePathForPort(port).toStdString(), name) << port;
}

TEST(WindowsPorts, ADevicesNameIsItsNumberOrNone) {
    const std::pair<const char *, int> rows[] = {
        {"COM3", 3}, {"com3", 3}, {"COM100", 100}, {"\\\\.\\COM12", 12}, {"\\\\.\\com1", 1},
        {"COM0", 0}, {"COM03", 0}, {"COM101", 0}, {"COM", 0}, {"COM3x", 0}, {"COM 3", 0}, {"COM-3", 0},
        {"LPT1", 0}, {"/dev/ttyS0", 0}, {"\\\\.\\", 0}, {"", 0}};
    for (const auto &[name, port] : rows)
        EXPECT_EQ(PortNumberOfDevice(QString::fromLatin1(name)), std::optional<int>(port)) << name;
}

TEST(WindowsPorts, TheFolderIsUnderTheUsersApplicationData) {
    ScopedEnv noOverride("VN47P_PORTS_DIR", "");
    {
        ScopedEnv appData("APPDATA", "C:\\Users\\tech\\AppData\\Roaming");
        EXPECT_EQ(portsDirectory(), "C:/Users/tech/AppData/Roaming/vn47p-debug/ports");
    }
    ScopedEnv folder("VN47P_PORTS_DIR", "D:/plant/ports");
    EXPECT_EQ(portsDirectory(), "D:/plant/ports");
    // COM5 is a reserved name in every folder: a file called com5 would be the port itself.
    EXPECT_EQ(portEntryName(5), "com5-url.txt");
    EXPECT_EQ(portEntryPath(12), "D:/plant/ports/com12-url.txt");
}

TEST(WindowsPorts, AnEntryHoldsANetworkPortAndTheComNumberStaysTheSystems) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScopedEnv folder("VN47P_PORTS_DIR", QFile::encodeName(dir.path()));
    QFile f(dir.filePath(portEntryName(5)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("tcp://192.168.1.20:4001\r\n");
    f.close();
    const PortEntry e = portEntryFor(5);
    EXPECT_EQ(e.kind, PortEntry::Kind::Network);
    EXPECT_EQ(e.address.url, "tcp://192.168.1.20:4001");
    EXPECT_EQ(portEntryFor(6).kind, PortEntry::Kind::None);
    EXPECT_EQ(devicePathForPort(5), "COM5");

    QtSerialLib lib;
    const std::vector<SioPortInfo> listed = lib.sio_probe_ports(5, 5);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].network);
    EXPECT_EQ(listed[0].reason, SIO_R_NONE);
    EXPECT_EQ(listed[0].device, "tcp://192.168.1.20:4001");
}

TEST(WindowsPorts, ANumberWithNothingBehindItIsNoDevice) {
    QtSerialLib lib;
    for (int port : {47, 99}) {
        EXPECT_EQ(lib.sio_probe(port).reason, SIO_R_NODEVICE) << port;
        EXPECT_EQ(lib.sio_open(port), SIO_BADPORT) << port;
        const SioPortInfo why = lib.sio_lasterror(port);
        EXPECT_EQ(why.reason, SIO_R_NODEVICE) << port;
        EXPECT_EQ(why.device, "COM" + std::to_string(port));
        char c = 0;
        EXPECT_EQ(lib.sio_read(port, &c, 1), SIO_BADPORT);
        EXPECT_EQ(lib.sio_write(port, &c, 1), SIO_BADPORT);
    }
}

TEST(WindowsQuit, CtrlCInTheConsoleArrivesOnTheEventLoop) {
    QuitSignals quit;
    ASSERT_TRUE(quit.ok());
    QSignalSpy spy(&quit, &QuitSignals::Received);
    // Under Wine a program whose output goes to a pipe (as under CTest) has no console to send
    // Ctrl+C to; the Windows stage runs this case again on a terminal, where it must not skip.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) && !(AllocConsole() && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))) {
        if (qEnvironmentVariableIsSet("VN47P_REQUIRE_CONSOLE"))
            FAIL() << "no console to send Ctrl+C to (error " << GetLastError() << ")";
        GTEST_SKIP() << "no console to send Ctrl+C to (error " << GetLastError() << ")";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 10000));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGINT);
}

} // namespace
} // namespace vn47p
