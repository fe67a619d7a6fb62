// vn47p-cli run as a script runs it, against vn47p-sim on a pseudo-terminal registered in a
// ports directory of the test's own, and against an independent RTU slave (pymodbus) on a
// socat line.
#include "support/SimProcess.h"
#include "support/SocatPair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDateTime>
#include <QTimeZone>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vn47p::test::SimProcess;
using vn47p::test::SocatPair;

// How long one run may take on a loaded machine before the test stops waiting for it.
constexpr int Bound = 30000;
// A wait no run of a test lasts: a command that ends before it was ended by something else.
constexpr const char *Endless = "600000";

// Whether this build's simulator has an option (the module's timing and faults came with it).
bool SimHas(const QString &option) {
    static QString help;
    if (help.isEmpty()) {
        QProcess p;
        p.start(QStringLiteral(VN47P_SIM_PATH), {"--help"});
        p.waitForFinished(Bound);
        help = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }
    return help.contains(option + ' ');
}

struct CliRun {
    bool finished = false;
    int code = -1;
    QString out, err;

    QStringList lines() const { return out.split('\n', Qt::SkipEmptyParts); }
    QStringList errLines() const { return err.split('\n', Qt::SkipEmptyParts); }
    std::string describe() const {
        return (finished ? "exit " + std::to_string(code) : std::string("still running")) + "\nstdout:\n" +
               out.toStdString() + "stderr:\n" + err.toStdString();
    }
};

class CliTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SimProcess sim;

    void StartSim(SimProcess &which, int com, const QStringList &args) {
        ASSERT_TRUE(dir.isValid()) << dir.errorString().toStdString();
        ASSERT_TRUE(which.start(dir.path(), com, args)) << which.error().toStdString();
    }

    void Launch(QProcess &p, const QStringList &args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VN47P_PORTS_DIR", dir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VN47P_CLI_PATH), args);
    }

    static CliRun Finish(QProcess &p, CliRun r = {}) {
        r.finished = p.waitForFinished(Bound);
        if (!r.finished) {
            p.kill();
            p.waitForFinished(Bound);
        }
        r.code = r.finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out += QString::fromUtf8(p.readAllStandardOutput());
        r.err += QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    CliRun Cli(const QStringList &args) {
        QProcess p;
        Launch(p, args);
        return Finish(p);
    }

    // Through the shell, for arguments a QString cannot carry (bytes that are not UTF-8): the
    // script runs with $CLI set.
    CliRun Shell(const QString &script) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VN47P_PORTS_DIR", dir.path());
        env.insert("CLI", QStringLiteral(VN47P_CLI_PATH));
        p.setProcessEnvironment(env);
        p.start("/bin/sh", {"-c", script});
        return Finish(p);
    }

    // The simulator's log once it tells of the tool's closes of the port after `runs` runs:
    // its lines come through a pipe, a moment after the run that caused them.
    static QString LogAfter(SimProcess &s, int runs) {
        if (!QTest::qWaitFor([&] { return s.log().count(QStringLiteral("the tool closed the port")) >= runs; }, Bound))
            ADD_FAILURE() << "the simulator never told of " << runs << " close(s) of the port";
        return s.log();
    }
    // Requests that reached the simulator: it logs each frame it receives as an RX line.
    static int Received(SimProcess &s, int runs) { return static_cast<int>(LogAfter(s, runs).count(QStringLiteral(" RX "))); }

    QString Entry(int com) const { return QDir(dir.path()).filePath(QStringLiteral("com%1").arg(com)); }
};

TEST_F(CliTest, ReadPrintsEverySettingInOrderInThreeRequestsTheBlocksFirst) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--id", "4660"}));
    const CliRun r = Cli({"--com", "5", "read"});
    ASSERT_EQ(r.code, 0) << r.describe();

    const QStringList names{"temperature", "module_temperature", "address", "baud", "parity", "stop_bits",
                            "offset", "sensor", "auto_send", "interval", "protocol", "hardware_id"};
    const QStringList lines = r.lines();
    ASSERT_EQ(lines.size(), names.size()) << r.describe();
    const std::pair<const char *, const char *> fixed[] = {
        {"address", "1"}, {"baud", "9600"},    {"parity", "none"}, {"stop_bits", "1"},    {"offset", "0"},
        {"sensor", "PT100"}, {"auto_send", "off"}, {"interval", "10"}, {"protocol", "1"}, {"hardware_id", "4660"},
    };
    const QRegularExpression tenths(QStringLiteral("^-?\\d+(\\.\\d)?$"));
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        const QString prefix = names[i] + QStringLiteral(": ");
        ASSERT_TRUE(lines[i].startsWith(prefix));
        const QString value = lines[i].mid(prefix.size());
        if (i < 2) {
            EXPECT_TRUE(tenths.match(value).hasMatch());
        }
        for (const auto &[name, want] : fixed) {
            if (names[i] == QLatin1String(name)) {
                EXPECT_EQ(value.toStdString(), want);
            }
        }
    }
    // Two blocks, then the hardware ID alone: the second block told whether the module sends on
    // its own, so no read of its automatic sending is needed before the one whose reply looks
    // like an automatic frame.
    const QString log = LogAfter(sim, 1);
    const int second = log.indexOf("RX 01 03 00 07 00 06"), id = log.indexOf("RX 01 03 00 21 00 01");
    EXPECT_LT(log.indexOf("RX 01 03 00 00 00 06"), second) << log.toStdString();
    EXPECT_LT(second, id) << log.toStdString();
    EXPECT_FALSE(log.contains("RX 01 03 00 0A")) << log.toStdString();
    // The hardware ID has no neighbour to be read with, and its reply has the shape of an
    // automatic frame: asked once, as the module said it does not send, none of its frames came
    // and its value is far from both temperatures the first block gave a moment before, which a
    // frame of a sending begun unseen would carry. Three exchanges, as any master needs.
    EXPECT_EQ(log.count("RX 01 03 00 21 00 01"), 1) << log.toStdString();
    EXPECT_EQ(Received(sim, 1), 3) << log.toStdString();
}

TEST_F(CliTest, ReadJsonHasEveryKeyWithItsTypeAndMarksTheBrokenSensor) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--sensor-error", "--id", "4660", "--baud", "19200", "--address", "9"}));
    const CliRun r = Cli({"--com", "5", "--baud", "19200", "--address", "9", "read", "--json"});
    ASSERT_EQ(r.code, 0) << r.describe();
    ASSERT_EQ(r.lines().size(), 1) << r.describe();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    ASSERT_TRUE(doc.isObject()) << error.errorString().toStdString() << "\n" << r.describe();
    const QJsonObject o = doc.object();

    QStringList keys = o.keys();
    QStringList want{"temperature", "sensor_error", "module_temperature", "address", "baud", "parity", "stop_bits",
                     "offset", "sensor", "auto_send", "interval", "protocol", "hardware_id"};
    keys.sort();
    want.sort();
    EXPECT_EQ(keys, want);
    EXPECT_TRUE(o["temperature"].isNull());
    EXPECT_EQ(o["sensor_error"], QJsonValue(true));
    EXPECT_TRUE(o["module_temperature"].isDouble());
    EXPECT_TRUE(o["offset"].isDouble());
    const std::pair<const char *, QJsonValue> values[] = {
        {"address", 9},  {"baud", 19200},        {"parity", "none"}, {"stop_bits", 1},    {"sensor", "PT100"},
        {"auto_send", false}, {"interval", 10}, {"protocol", 1},   {"hardware_id", 4660},
    };
    for (const auto &[key, value] : values)
        EXPECT_EQ(o[key], value) << key;
    // Whole numbers are written as such, not as 9.0.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"address\": 9,"))) << r.describe();

    const CliRun text = Cli({"--com", "5", "--baud", "19200", "--address", "9", "read", "temperature"});
    EXPECT_EQ(text.code, 0) << text.describe();
    EXPECT_EQ(text.lines(), QStringList{"temperature: error"});
}

TEST_F(CliTest, WriteReadsEachValueBack) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log"}));
    const CliRun w = Cli({"--com", "5", "write", "offset=-1.5", "sensor=PT1000", "interval=300", "protocol=2",
                          "auto_send=off"});
    ASSERT_EQ(w.code, 0) << w.describe();
    const QStringList written{"offset: -1.5", "sensor: PT1000", "interval: 300", "protocol: 2", "auto_send: off"};
    EXPECT_EQ(w.lines(), written);
    // Each write, then its read-back: "01 06 00 04 FF F1 ..." then "01 03 00 04 00 02 ...", the
    // register read with its neighbour, so that no automatic frame can pass for the reply.
    const QString log = LogAfter(sim, 1);
    EXPECT_GE(log.indexOf("RX 01 06 00 04 FF F1"), 0) << log.toStdString();
    EXPECT_LT(log.indexOf("RX 01 06 00 04 FF F1"), log.indexOf("RX 01 03 00 04 00 02"));
    // The read-back of automatic sending once it is off goes alone (the module said it does not
    // send, and it was not seen to), once: its reply the only frame of its shape while one could
    // come (twice where a loaded machine saw the answers come at times too different to tell by).
    const int received = Received(sim, 1);
    EXPECT_TRUE(received == 10 || received == 11) << log.toStdString();

    const CliRun r = Cli({"--com", "5", "read", "offset", "sensor", "interval", "protocol", "auto_send"});
    ASSERT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(r.lines(), written);
}

TEST_F(CliTest, ARefusedValueOrOptionSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log"}));
    struct Row {
        QStringList args;  // after --com 5, unless they name a port themselves
        const char *named;
    };
    const Row rows[] = {
        {{"write", "offset=12.8"}, "offset"},
        {{"write", "offset=-12.9"}, "offset"},
        {{"write", "offset=0.25"}, "offset"},
        {{"write", "address=0"}, "address"},
        {{"write", "address=248"}, "address"},
        {{"write", "address=2.5"}, "address"},
        {{"write", "interval=65536"}, "interval"},
        {{"write", "interval=-1"}, "interval"},
        // The module refuses an interval of 0, so it is refused before anything goes.
        {{"write", "offset=1", "interval=0"}, "interval"},
        {{"write", "interval=0x10"}, "interval"},
        {{"write", "interval= 5"}, "interval"},
        {{"write", "baud=43000"}, "baud"},
        {{"write", "baud=56000"}, "baud"},
        {{"write", "parity=mark"}, "parity"},
        {{"write", "stop_bits=1.5"}, "stop_bits"},
        {{"write", "sensor=PT500"}, "sensor"},
        {{"write", "protocol=3"}, "protocol"},
        {{"write", "auto_send=yes"}, "auto_send"},
        {{"write", "temperature=20"}, "temperature"},
        {{"write", "hardware_id=1"}, "hardware_id"},
        {{"write", "bogus=1"}, "bogus"},
        {{"write", "offset"}, "offset"},
        // A good value beside a bad one is not sent either.
        {{"write", "address=5", "offset=99"}, "offset"},
        {{"write", "offset=1", "offset=2"}, "offset"},
        {{"--address", "0", "write", "offset=1"}, "--address"},
        {{"--address", "0", "restart"}, "--address"},
        {{"--address", "248", "read"}, "--address"},
        {{"--baud", "56000", "read"}, "--baud"},
        {{"--stop", "1.5", "read"}, "--stop"},
        {{"--parity", "mark", "read"}, "--parity"},
        {{"--timeout", "soon", "read"}, "--timeout"},
        {{"read", "--wait", "3"}, "--wait"},
        {{"read", "nonsense"}, "nonsense"},
        {{"read", "offset", "temperature", "offset"}, "offset"},
        {{"--retries", "11", "read"}, "--retries"},
        {{"--retries", "-1", "read"}, "--retries"},
        {{"--retries", "0x1", "read"}, "--retries"},
        {{"--retries", "1", "reset"}, "--retries"},
        {{"--retries", "1", "monitor"}, "--retries"},
        {{"monitor", "--seconds", "86400.001"}, "--seconds"},
        {{"log", "--every", "3600.001"}, "--every"},
        {{"log", "--every", "0.199"}, "--every"},
        {{"log", "--csv=1"}, "--csv"},
        {{"log", "--json", "--csv"}, "--csv"},
        {{"read", "--every", "1"}, "--every"},
        {{"log", "temperature"}, "temperature"},
        {{"scan", "--baud", "19200"}, "--baud"},
        {{"scan", "--parity", "even"}, "--parity"},
        {{"scan", "--stop", "2"}, "--stop"},
        {{"scan", "--address", "7"}, "--address"},
        {{"scan", "--bus", "--ports", "1-3"}, "--ports"},
        {{"scan", "--bus", "--address", "7"}, "--address"},
        {{"scan", "--addresses", "1-3"}, "--addresses"},
        {{"scan", "--bus", "--addresses", "0-3"}, "--addresses"},
        {{"scan", "--bus", "--addresses", "9-3"}, "--addresses"},
        {{"scan", "--bus", "--addresses", "248"}, "--addresses"},
        {{"scan", "--bus", "--wait", "3.5"}, "--wait"},
        {{"scan", "--wait", "50"}, "--wait"},
        {{"read", "--bus"}, "--bus"},
        {{"scan", "--bus=1"}, "--bus"},
        {{"--address", "1e3", "read"}, "--address"},
        {{"frobnicate"}, "frobnicate"},
        {{"read", "--json", "--json"}, "--json"},
        {{"--com", "0", "read"}, "--com"},
        {{"--com", "0x10", "read"}, "--com"},
        {{"--com", "5", "--device", "/dev/null", "read"}, "--device"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const bool ownPort = row.args.contains("--com") || row.args.contains("--device");
        const CliRun r = Cli((ownPort ? QStringList{} : QStringList{"--com", "5"}) + row.args);
        EXPECT_EQ(r.code, 1) << r.describe();
        const QStringList err = r.errLines();
        ASSERT_EQ(err.size(), 2) << r.describe();
        EXPECT_TRUE(err[0].startsWith("vn47p-cli: ")) << r.describe();
        EXPECT_TRUE(err[0].contains(row.named)) << r.describe();
        // The help of the command on the line; without one, the general help.
        static const QStringList commands{"read", "write", "apply", "restart", "reset", "scan", "monitor", "log", "diagnose"};
        QString help = QStringLiteral("--help");
        for (const QString &a : row.args)
            if (commands.contains(a)) {
                help = a + " --help";
                break;
            }
        EXPECT_EQ(err[1], "Try 'vn47p-cli " + help + "'.") << r.describe();
        EXPECT_TRUE(r.out.isEmpty()) << r.describe();
    }
    // A run that opened the port would have its open logged by now: one that ends with a
    // request is logged before its close, and the probe run after the table is.
    const CliRun probe = Cli({"--com", "5", "read", "temperature"});
    EXPECT_EQ(probe.code, 0) << probe.describe();
    const QString log = LogAfter(sim, 1);
    EXPECT_EQ(log.count("opened the port"), 1) << log.toStdString();
    // The temperature comes with its block, whose reply no automatic frame looks like.
    EXPECT_EQ(Received(sim, 1), 1) << log.toStdString();
}

TEST_F(CliTest, ALimitNamedInAMessageIsTheRealOne) {
    const std::pair<QStringList, QString> rows[] = {
        {{"--com", "5", "monitor", "--seconds", "0"}, "--seconds needs a number of seconds above 0, at most 86400 (one day)"},
        {{"--com", "5", "--retries", "11", "read"}, "--retries needs a count from 0 to 10"},
        {{"--com", "5", "write", "interval=0"},
         "interval=0: interval takes a whole number from 1 to 65535 (tenths of a second; the module refuses 0)"},
        {{"--com", "5", "--timeout", "9", "read"}, "--timeout needs milliseconds from 10 to 600000"},
        {{"--com", "5", "--address", "248", "read"}, "--address needs a station address from 0 to 247 (0 is the broadcast address)"},
        {{"--com", "5", "--retries", "1", "reset"}, "--retries goes with read, write, restart, scan, log or apply, not reset"},
        {{"--com", "5", "log", "--every", "0.1"}, "--every needs a number of seconds from 0.2 to 3600"},
        {{"--com", "5", "log", "--csv", "--json"}, "use either --csv or --json, not both"},
        {{"--com", "5", "monitor", "--csv"}, "--csv goes with log, not monitor"},
        {{"scan", "--baud", "19200"},
         "--baud goes with scan --bus; scan without it tries every rate the window's detection tries, at the broadcast address"},
        {{"scan", "--bus"}, "no port: scan --bus needs --com N or --device PATH"},
        {{"--com", "5", "scan", "--bus", "--wait", "10001"}, "--wait needs the module's turnaround in milliseconds, 0 to 10000"},
        {{"--com", "5", "--address", "0", "log"}, "--address 0 is the broadcast address: log needs the module's own address (1-247)"},
        {{"--com", "5", "read", "address", "address"}, "address is given twice"},
    };
    for (const auto &[args, message] : rows) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = Cli(args);
        EXPECT_EQ(r.code, 1) << r.describe();
        EXPECT_EQ(r.errLines().value(0), "vn47p-cli: " + message) << r.describe();
    }
    // The longest the option takes is taken.
    const CliRun day = Cli({"--com", "5", "monitor", "--seconds", "86400.000", "--help"});
    EXPECT_EQ(day.code, 0) << day.describe();
}

// `vn47p-cli CMD --help` is that command's help, wherever --help stands; the general help and
// --version are there for a first look, and --timeout says the range it takes.
TEST_F(CliTest, EachCommandHasItsOwnHelpAndTheProgramItsVersion) {
    const CliRun general = Cli({"--help"});
    ASSERT_EQ(general.code, 0) << general.describe();
    EXPECT_TRUE(general.out.contains("--timeout MS    wait for a reply after the request has left, 10-600000 ms"))
        << general.describe();
    EXPECT_TRUE(general.out.contains("COMMAND --help | --version")) << general.describe();
    const std::pair<QStringList, const char *> rows[] = {
        {{"read", "--help"}, "read [SETTING ...]"},
        {{"write", "--help"}, "write NAME=VALUE ..."},
        {{"--help", "apply"}, "apply FILE [--set NAME=VALUE ...]"},
        {{"restart", "-h"}, "restart"},
        {{"reset", "--help"}, "reset [--wait S]"},
        {{"scan", "--bus", "--help"}, "scan [--ports A-B]"},
        {{"monitor", "--help"}, "monitor [--seconds S]"},
        {{"--com", "3", "log", "--csv", "--help"}, "log [--every S]"},
    };
    for (const auto &[args, usage] : rows) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = Cli(args);
        EXPECT_EQ(r.code, 0) << r.describe();
        EXPECT_TRUE(r.out.startsWith("Usage: vn47p-cli ")) << r.describe();
        EXPECT_TRUE(r.out.section('\n', 0, 0).contains(QString::fromLatin1(usage))) << r.describe();
        EXPECT_NE(r.out, general.out);
        EXPECT_TRUE(r.out.contains("--timeout MS (10-600000)")) << r.describe();
        EXPECT_TRUE(r.err.isEmpty()) << r.describe();
    }
    const CliRun version = Cli({"--version"});
    EXPECT_EQ(version.code, 0) << version.describe();
    EXPECT_TRUE(QRegularExpression("^vn47p-cli \\d+\\.\\d+\\.\\d+\n").match(version.out).hasMatch())
        << version.describe();
}

TEST_F(CliTest, AQuotedArgumentIsCutShortAndShowsNoControlOrForeignBytes) {
    struct Row {
        const char *script;   // after "$CLI" --com 5
        const char *message;  // how the first line on standard error begins
    };
    const Row rows[] = {
        {"\"$(printf 'frob\\033[2Jx')\"", "unknown command 'frob\\x1B[2Jx'"},
        {"read \"$(printf 'bad\\377\\376name')\"", "unknown setting 'bad\\xFF\\xFEname'; the settings are "},
        {"read \"$(printf 'tab\\there\\nline')\"", "unknown setting 'tab\\there\\nline'; the settings are "},
        // U+009B is a terminal's CSI as much as ESC [ is.
        {"read \"$(printf 'c1\\302\\233x')\"", "unknown setting 'c1\\xC2\\x9Bx'; the settings are "},
        {"read \"温度\"", "unknown setting '温度'; the settings are "},
        {"write \"offset=$(printf '%0100000d' 7)\"",
         "offset=00000000000000000000000000000000000000000000000000000...: offset takes "},
        {"\"$(printf -- '--%070d' 1)\"", "unknown option --0000000000000000000000000000000000000000000000000000000000..."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.script);
        const CliRun r = Shell(QStringLiteral("exec \"$CLI\" --com 5 ") + QString::fromUtf8(row.script));
        EXPECT_EQ(r.code, 1) << r.describe();
        const QString first = r.errLines().value(0);
        EXPECT_TRUE(first.startsWith(QStringLiteral("vn47p-cli: ") + QString::fromUtf8(row.message))) << r.describe();
        EXPECT_LT(first.size(), 400) << r.describe();
        EXPECT_FALSE(r.err.contains(QChar(0x1B)) || r.err.contains(QChar(0x9B)) || r.err.contains(QChar(0xFFFD)))
            << r.describe();
    }
}

TEST_F(CliTest, NumbersAreDecimalSoALeadingZeroChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 10, {"--log", "--address", "10"}));
    const CliRun w = Cli({"--com", "010", "--address", "010", "--retries", "01", "write", "interval=010", "offset=-01.5"});
    ASSERT_EQ(w.code, 0) << w.describe();
    EXPECT_EQ(w.lines(), (QStringList{"interval: 10", "offset: -1.5"}));
    EXPECT_TRUE(LogAfter(sim, 1).contains("RX 0A 06 00 0B 00 0A")) << sim.log().toStdString();
}

TEST_F(CliTest, APortThatCannotBeOpenedGivesExit2WithTheReason) {
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/vn47p-unplugged"), Entry(7)));
    const std::pair<QStringList, QString> rows[] = {
        {{"--com", "7", "read"}, "cannot open COM7 (" + Entry(7) + "): no such device"},
        {{"--device", Entry(8), "read"}, "cannot open " + Entry(8) + ": no such device"},
        {{"--device", "/dev/null", "write", "offset=1"}, "cannot open /dev/null: not a serial port"},
    };
    for (const auto &[args, message] : rows) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun r = Cli(args);
        EXPECT_EQ(r.code, 2) << r.describe();
        EXPECT_EQ(r.errLines(), QStringList{"vn47p-cli: " + message}) << r.describe();
    }

    // A port another program holds, as picocom holds one, is left alone, as the window leaves it.
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 9, {"--log"}));
    const QString device = QFileInfo(Entry(9)).canonicalFilePath();
    const int held = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0) << device.toStdString();
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    for (const QStringList &args : {QStringList{"--com", "9", "read"}, QStringList{"--com", "9", "monitor", "--seconds", "1"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliRun busy = Cli(args);
        EXPECT_EQ(busy.code, 2) << busy.describe();
        EXPECT_EQ(busy.errLines(), QStringList{"vn47p-cli: cannot open COM9 (" + device +
                                               "): the device is busy (program cli_test, pid " +
                                               QString::number(::getpid()) + ")"})
            << busy.describe();
    }
    ::close(held);

    // Lock files that name no process of this machine, in the lock folder of a host root of the
    // test's own: each is named, with what to do, and nothing is sent.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath("run/lock"));
    const QString lock = root.filePath("run/lock/LCK.." + device.mid(5).replace('/', '_'));
    const struct {
        QByteArray content;
        QString said;
    } locks[] = {
        {"garbage\n", "the lock file " + lock + " names no process (it is empty or unreadable), so it counts as held "
                                             "until it is 30 s old; if no program uses the port, remove it: rm -f " + lock},
        {"4242\nminicom\nbench-pc-2\n",
         "the lock file " + lock + " was made on another machine, bench-pc-2 (program minicom, pid 4242 there), whose "
                                   "process cannot be seen from here; if nothing there uses the port any more, remove "
                                   "it: rm -f " + lock},
    };
    qputenv("VN47P_HOST_ROOT", QFile::encodeName(root.path()));
    for (const auto &l : locks) {
        SCOPED_TRACE(l.content.toStdString());
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(l.content);
        f.close();
        const CliRun busy = Cli({"--com", "9", "read"});
        EXPECT_EQ(busy.code, 2) << busy.describe();
        EXPECT_EQ(busy.errLines(), QStringList{"vn47p-cli: cannot open COM9 (" + device + "): the device is busy: " + l.said})
            << busy.describe();
    }
    qunsetenv("VN47P_HOST_ROOT");
    EXPECT_EQ(Received(sim, 1), 0);  // the test's own open and close
}

TEST_F(CliTest, NoAnswerEndsAtTheFirstSettingWithExit3AfterTheRetriesAsked) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--no-reply"}));
    struct Row {
        QStringList args;
        QString said;  // how the message ends
        int requests;  // that reached the module
    };
    const Row rows[] = {
        // The first block goes first and names the settings it holds.
        {{"--timeout", "300", "--retries", "0", "read"},
         "temperature, module_temperature, address, baud, offset: no answer from station 1 on COM5 (%1) at 9600 bit/s, "
         "parity none, 1 stop bit within 300 ms", 1},
        {{"--timeout", "300", "read"}, "within 300 ms (asked twice)", 2},
        {{"--timeout", "100", "--retries", "2", "write", "offset=1", "sensor=PT1000"}, "within 100 ms (asked 3 times)", 3},
    };
    int runs = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const int before = static_cast<int>(sim.log().count(QStringLiteral(" RX ")));
        const CliRun r = Cli(QStringList{"--com", "5"} + row.args);
        EXPECT_EQ(r.code, 3) << r.describe();
        const QString said = row.said.contains("%1") ? row.said.arg(QFileInfo(Entry(5)).canonicalFilePath()) : row.said;
        EXPECT_TRUE(r.errLines().value(0).endsWith(said)) << r.describe();
        EXPECT_TRUE(r.out.isEmpty()) << r.describe();
        EXPECT_EQ(Received(sim, ++runs) - before, row.requests);
    }
}

TEST_F(CliTest, AProgramThatHasThePortOpenIsNamedWhenNothingAnswers) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--no-reply"}));
    // As `cat /dev/ttyUSB0` holds a port: open, no lock, reading whatever comes.
    const QString device = QFileInfo(Entry(5)).canonicalFilePath();
    const int reader = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << device.toStdString();
    const CliRun r = Cli({"--com", "5", "--timeout", "100", "--retries", "0", "write", "offset=1"});
    ::close(reader);
    EXPECT_EQ(r.code, 3) << r.describe();
    EXPECT_TRUE(r.err.contains(QStringLiteral("; another program has the port open and may be reading it: cli_test (pid %1)")
                                   .arg(::getpid())))
        << r.describe();

    // The simulator's own hold on its end of the line is not another program's.
    const CliRun alone = Cli({"--com", "5", "--timeout", "100", "--retries", "0", "write", "offset=1"});
    EXPECT_EQ(alone.code, 3) << alone.describe();
    EXPECT_FALSE(alone.err.contains("another program")) << alone.describe();
}

TEST_F(CliTest, AnExceptionIsNamedWithExit4) {
    const std::pair<const char *, const char *> codes[] = {
        {"2", "exception 02 (illegal data address)"},
        {"6", "exception 06 (slave device busy)"},
        {"8", "exception 08 (memory parity error)"},
        {"9", "exception 09 (unknown)"},
        {"10", "exception 0A (gateway path unavailable)"},
        {"11", "exception 0B (gateway target failed to respond)"},
    };
    for (const auto &[code, text] : codes) {
        SCOPED_TRACE(code);
        ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--exception", code}));
        const CliRun r = Cli({"--com", "5", "read", "address"});
        EXPECT_EQ(r.code, 4) << r.describe();
        EXPECT_TRUE(r.err.contains(QStringLiteral("address: the module refused: ") + text)) << r.describe();
        const CliRun w = Cli({"--com", "5", "write", "offset=1"});
        EXPECT_EQ(w.code, 4) << w.describe();
        EXPECT_TRUE(w.err.contains(QStringLiteral("offset: the module refused: ") + text)) << w.describe();
        sim.stop();
    }
}

TEST_F(CliTest, ANewBaudRateIsWrittenLastAndReadBackAtThatRate) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log"}));
    const CliRun w = Cli({"--com", "5", "write", "baud=19200", "address=7", "offset=1.5"});
    ASSERT_EQ(w.code, 0) << w.describe();
    EXPECT_EQ(w.lines(), (QStringList{"offset: 1.5", "address: 7", "baud: 19200"}));
    const QString log = LogAfter(sim, 2);  // the run reopened the port at 19200
    const int offset = log.indexOf("RX 01 06 00 04"), address = log.indexOf("RX 01 06 00 01"),
              baud = log.indexOf("RX 07 06 00 03"), readBack = log.indexOf("RX 07 03 00 03");
    EXPECT_GE(offset, 0) << log.toStdString();
    EXPECT_LT(offset, address) << log.toStdString();
    EXPECT_LT(address, baud) << log.toStdString();
    EXPECT_LT(baud, readBack) << log.toStdString();

    const CliRun r = Cli({"--com", "5", "--baud", "19200", "--address", "7", "read", "baud", "address", "offset"});
    ASSERT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(r.lines(), (QStringList{"baud: 19200", "address: 7", "offset: 1.5"}));
}

TEST_F(CliTest, RestartIsEchoedAndCarriedOut) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log"}));
    const CliRun r = Cli({"--com", "5", "restart"});
    EXPECT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(r.lines(), QStringList{"restarted"});
    EXPECT_TRUE(sim.waitForLog("-- restarted", 5000)) << sim.log().toStdString();
}

TEST_F(CliTest, ResetWaitsForTheModuleToComeUpAndIsTakenInItsWindow) {
    // Started before the module: its port is not even there yet, as with an adapter that comes
    // with the module's power.
    QProcess cli;
    Launch(cli, {"--device", Entry(6), "--baud", "19200", "--address", "7", "reset", "--wait", "20"});
    CliRun early;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            early.err += QString::fromUtf8(cli.readAllStandardError());
            return early.err.contains("power it up now") || cli.state() == QProcess::NotRunning;
        },
        Bound))
        << early.describe();
    ASSERT_TRUE(early.err.contains("power it up now")) << Finish(cli, early).describe();

    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 6, {"--log", "--baud", "19200", "--address", "7"}));
    const CliRun r = Finish(cli, early);
    ASSERT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(r.lines(), QStringList{"reset: the module is at station 1, 9600 bit/s, parity none, 1 stop bit"});

    const CliRun after = Cli({"--device", Entry(6), "read", "address", "baud"});
    EXPECT_EQ(after.code, 0) << after.describe();
    EXPECT_EQ(after.lines(), (QStringList{"address: 1", "baud: 9600"}));

    // Once the two seconds after power-up are over the module refuses it.
    ASSERT_TRUE(sim.waitForLog("reset window closed", 10000)) << sim.log().toStdString();
    const CliRun late = Cli({"--device", Entry(6), "reset", "--wait", "0"});
    EXPECT_EQ(late.code, 4) << late.describe();
    EXPECT_TRUE(late.err.contains("exception 01 (illegal function)")) << late.describe();
}

TEST_F(CliTest, ScanFindsTheModuleAmongDeadPorts) {
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/vn47p-unplugged"), Entry(1)));
    SimProcess silent;
    ASSERT_NO_FATAL_FAILURE(StartSim(silent, 2, {"--no-reply"}));
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 3, {"--baud", "19200", "--address", "7"}));

    const CliRun r = Cli({"scan", "--ports", "1-3", "--json"});
    ASSERT_EQ(r.code, 0) << r.describe();
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
    ASSERT_TRUE(doc.isArray()) << r.describe();
    const QJsonArray want{QJsonObject{{"port", 3}, {"baud", 19200}, {"address", 7}}};
    EXPECT_EQ(doc.array(), want) << r.describe();

    const CliRun none = Cli({"scan", "--ports", "1-2"});
    EXPECT_EQ(none.code, 3) << none.describe();
    EXPECT_TRUE(none.err.contains("no module answered on COM1-COM2")) << none.describe();
    // Standard error is no terminal: no progress line, nothing but what it says.
    EXPECT_FALSE(none.err.contains('\r') || none.err.contains('\033')) << none.describe();

    // On a terminal, a line of progress, written over in place and wiped before the result.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    // Held open here too, so that what the run wrote stays readable after it has gone.
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    QProcess p;
    p.setStandardErrorFile(terminal);
    Launch(p, {"scan", "--ports", "3"});
    const CliRun shown = Finish(p);
    EXPECT_EQ(shown.code, 0) << shown.describe();
    QByteArray seen;
    char buf[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, static_cast<int>(n));
    ::close(slave);
    ::close(master);
    EXPECT_TRUE(seen.contains("\rscan: COM3 at 300 bit/s, of COM3-COM3, 0 found\033[K")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("\rscan: COM3 at 19200 bit/s, of COM3-COM3, 0 found\033[K")) << seen.toStdString();
    EXPECT_TRUE(seen.endsWith("\r\033[K")) << seen.toStdString();
    EXPECT_TRUE(shown.out.contains("19200 bit/s, address 7")) << shown.describe();
}

TEST_F(CliTest, RepliesAreToldFromAutomaticSending) {
    // Every 0.1 s the module sends an unasked temperature frame, shaped like the reply to any
    // read of one register.
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--id", "250"}));
    const CliRun on = Cli({"--com", "5", "write", "interval=1", "auto_send=on"});
    ASSERT_EQ(on.code, 0) << on.describe();
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const CliRun r = Cli({"--com", "5", "read", "--json"});
        bool unclearId = false;
#if defined(__SANITIZE_ADDRESS__)
        // The hardware ID equals a temperature the sending carries: it is taken only where the
        // module's turnaround, as the host sees it, holds steady. Slowed several times by the
        // sanitizer on a loaded machine, the host sees some answers late, and the read may end
        // as one that cannot be told (never with a wrong value). The ordinary build holds every
        // read to exit 0.
        unclearId = r.code == 3 && r.errLines() == QStringList{"vn47p-cli: hardware_id: cannot tell the reply from the "
                                                                "module's automatic frames; turn automatic sending off first"};
#endif
        if (!unclearId) {
            ASSERT_EQ(r.code, 0) << r.describe();
        }
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const std::pair<const char *, QJsonValue> values[] = {
            {"address", 1},  {"baud", 9600},     {"parity", "none"}, {"stop_bits", 1},   {"offset", run % 2 ? 0.5 : 0},
            {"sensor", "PT100"}, {"auto_send", true}, {"interval", 1}, {"protocol", 1}, {"hardware_id", 250},
        };
        // A read that could not tell every value prints none of them.
        for (const auto &[key, value] : values)
            EXPECT_EQ(o[key], unclearId ? QJsonValue(QJsonValue::Undefined) : value) << key << "\n" << r.describe();
        // The simulator's module runs some degrees warmer than its sensor.
        if (!unclearId) {
            EXPECT_GT(std::abs(o["module_temperature"].toDouble() - o["temperature"].toDouble()), 0.5) << r.describe();
        }

        const CliRun w = Cli({"--com", "5", "write", run % 2 ? "offset=0" : "offset=0.5", "protocol=1"});
        EXPECT_EQ(w.code, 0) << w.describe();
    }
}

TEST_F(CliTest, MonitorShowsEveryFrameOfAutomaticSending) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log"}));
    const CliRun on = Cli({"--com", "5", "write", "interval=1", "auto_send=on"});
    ASSERT_EQ(on.code, 0) << on.describe();
    const CliRun m = Cli({"--com", "5", "monitor", "--seconds", "1.5"});
    ASSERT_EQ(m.code, 0) << m.describe();

    // What the simulator sent while the monitor had the port: from its open to its close.
    const QString log = LogAfter(sim, 2);
    const int open = log.lastIndexOf("the tool opened the port"), close = log.lastIndexOf("the tool closed the port");
    ASSERT_LT(open, close) << log.toStdString();
    QStringList sent;
    const QRegularExpression tx(QStringLiteral("TX ([0-9A-F ]+?)  \\(auto-send\\)"));
    for (auto it = tx.globalMatch(log.mid(open, close - open)); it.hasNext();)
        sent << it.next().captured(1);

    const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  (01 03 02 [0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2})$"));
    QStringList shown;
    for (const QString &l : m.lines()) {
        const QRegularExpressionMatch match = line.match(l);
        EXPECT_TRUE(match.hasMatch()) << l.toStdString();
        shown << match.captured(1);
    }
    EXPECT_GE(shown.size(), 5) << m.describe();
    // Each frame once, in order; the last one sent may not have been read before the close.
    EXPECT_TRUE(shown == sent || shown == sent.mid(0, sent.size() - 1))
        << "shown:\n" << shown.join('\n').toStdString() << "\nsent:\n" << sent.join('\n').toStdString();
}

// 40 reads in all, 20 at each turnaround, while the module sends its temperature every 0.1 s:
// every value right, and at most 1 in 10 ending in "cannot tell".
class CliAutoSendTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliAutoSendTest, EverySettingReadsRightWhileTheModuleSendsEvery100ms) {
    const int turnaround = GetParam();
    const bool timed = SimHas("--auto-send") && SimHas("--turnaround") && SimHas("--temperature-noise");
    QStringList simArgs{"--id", "4660"};
    if (timed)
        simArgs << "--turnaround" << QString::number(turnaround) << "--auto-send" << "1" << "--temperature-noise" << "3";
    else
        simArgs << "--delay" << QString::number(turnaround);
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, simArgs));
    if (!timed) {
        const CliRun on = Cli({"--com", "5", "write", "interval=1", "auto_send=on"});
        ASSERT_EQ(on.code, 0) << on.describe();
    }
    constexpr int Runs = 20;
    int cannotTell = 0;
    for (int run = 0; run < Runs; ++run) {
        SCOPED_TRACE(run);
        const CliRun r = Cli({"--com", "5", "read", "--json"});
        if (r.code == 3 && r.err.contains("cannot tell the reply from the module's automatic frames; "
                                          "turn automatic sending off first")) {
            ++cannotTell;
            EXPECT_TRUE(r.out.isEmpty()) << r.describe();
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.describe();
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const std::pair<const char *, QJsonValue> values[] = {
            {"address", 1},      {"baud", 9600},      {"parity", "none"}, {"stop_bits", 1},   {"offset", 0},
            {"sensor", "PT100"}, {"auto_send", true}, {"interval", 1},    {"protocol", 1},    {"hardware_id", 4660},
        };
        for (const auto &[key, value] : values)
            EXPECT_EQ(o[key], value) << key << "\n" << r.describe();
        // The simulator's sensor stays within 24 +- 1.6 degrees (and its noise), its module at 31 +- 0.5:
        // an automatic frame taken for the module's temperature, or the other way round, is out.
        const double t = o["temperature"].toDouble(-1), m = o["module_temperature"].toDouble(-1);
        EXPECT_TRUE(t >= 22.0 && t <= 26.0) << r.describe();
        EXPECT_TRUE(m >= 30.4 && m <= 31.6) << r.describe();
    }
#if defined(__SANITIZE_ADDRESS__)
    // Sanitized, the program runs several times slower and stamps arrivals later than a line
    // would: the hardware ID, read alone, is then more often said to be unclear. Never wrong:
    // every value above is still checked.
    EXPECT_LE(cannotTell, Runs / 2);
#else
    EXPECT_LE(cannotTell, Runs / 10);
#endif
}

INSTANTIATE_TEST_SUITE_P(Turnaround, CliAutoSendTest, ::testing::Values(5, 80));

// A module as hardware is, each imperfection with the settings it holds known: whatever a read
// prints is what the module holds. A read may end without every value (exit 3 or 4), never
// with another register's or an automatic frame's value in a setting's place.
struct ImperfectLine {
    const char *name;
    QStringList sim;
    bool autoSend;
    int interval;
};

class CliImperfectLineTest : public CliTest, public ::testing::WithParamInterface<ImperfectLine> {};

TEST_P(CliImperfectLineTest, ReadPrintsOnlyWhatTheModuleHolds) {
    const ImperfectLine &c = GetParam();
    for (const QString &arg : c.sim)
        if (arg.startsWith("--") && !SimHas(arg))
            GTEST_SKIP() << "this simulator has no " << arg.toStdString();
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, QStringList{"--id", "4660", "--seed", "47"} + c.sim));
    const std::pair<const char *, QJsonValue> held[] = {
        {"address", 1},      {"baud", 9600},           {"parity", "none"},        {"stop_bits", 1},   {"offset", 0},
        {"sensor", "PT100"}, {"auto_send", c.autoSend}, {"interval", c.interval}, {"protocol", 1},    {"hardware_id", 4660},
    };
    int whole = 0;
    constexpr int Runs = 5;
    for (int run = 0; run < Runs; ++run) {
        SCOPED_TRACE(run);
        const CliRun r = Cli({"--com", "5", "read", "--json"});
        ASSERT_TRUE(r.code == 0 || r.code == 3 || r.code == 4) << r.describe();
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        for (const auto &[key, value] : held)
            if (o.contains(key) && !o[key].isNull()) {
                EXPECT_EQ(o[key], value) << key << "\n" << r.describe();
            }
        whole += r.code == 0 ? 1 : 0;
    }
    EXPECT_GT(whole, 0) << "no read of " << c.name << " gave every value";
}

INSTANTIATE_TEST_SUITE_P(
    Hardware, CliImperfectLineTest,
    ::testing::Values(
        ImperfectLine{"JitterAndChunks", {"--auto-send", "2", "--jitter", "25", "--chunks", "2-3", "--turnaround", "5-40"}, true, 2},
        ImperfectLine{"RealPeriodNotItsRegister", {"--auto-send", "10", "--real-interval", "0.3", "--turnaround", "5-40"}, true, 10},
        ImperfectLine{"SendsAlthoughItsRegisterSaysOff", {"--rogue-auto-send", "on", "--real-interval", "0.2", "--turnaround", "10"}, false, 10},
        ImperfectLine{"Drift", {"--auto-send", "5", "--drift", "4", "--turnaround", "20"}, true, 5},
        ImperfectLine{"LongTurnaround", {"--turnaround", "150-250"}, false, 10},
        ImperfectLine{"RefusedBlocksBesideSending", {"--auto-send", "3", "--refuse-blocks", "--turnaround", "5-40"}, true, 3}),
    [](const ::testing::TestParamInfo<ImperfectLine> &i) { return std::string(i.param.name); });

TEST_F(CliTest, AnEchoThatDiffersOrIsSpoiledIsSaid) {
    if (!SimHas("--echo-mismatch") || !SimHas("--bad-echo-crc"))
        GTEST_SKIP() << "this simulator has no --echo-mismatch and --bad-echo-crc";
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--echo-mismatch"}));
    const CliRun other = Cli({"--com", "5", "write", "interval=55", "protocol=2"});
    EXPECT_EQ(other.code, 4) << other.describe();
    EXPECT_EQ(other.errLines(), (QStringList{"vn47p-cli: interval: the module echoed 10, not the 55 written",
                                             "vn47p-cli: perhaps written: interval=55; not written: protocol=2"}))
        << other.describe();
    sim.stop();

    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--bad-echo-crc", "--log"}));
    const CliRun spoiled = Cli({"--com", "5", "write", "offset=1"});
    EXPECT_EQ(spoiled.code, 3) << spoiled.describe();
    EXPECT_TRUE(spoiled.errLines().value(0).startsWith("vn47p-cli: offset: the reply failed its CRC check (asked twice)"))
        << spoiled.describe();
    EXPECT_EQ(Received(sim, 1), 2);
}

TEST_F(CliTest, ASignalWhileAReplyIsAwaitedEndsTheRunAt130AndLetsThePortGo) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--no-reply"}));
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Every earlier run is over in the log, so what follows is this run's.
        const qsizetype from = LogAfter(sim, static_cast<int>(sim.log().count("the tool opened the port"))).size();
        QProcess p;
        Launch(p, {"--com", "5", "--timeout", Endless, "read", "address"});
        // A request of this run is on the line (the read of automatic sending, or the read): it waits now.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.log().indexOf(QStringLiteral(" RX "), from) >= 0; }, Bound))
            << sim.log().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), sig), 0);
        const CliRun r = Finish(p);
        EXPECT_EQ(r.code, 130) << r.describe();
        EXPECT_EQ(r.errLines(), QStringList{"vn47p-cli: interrupted"}) << r.describe();
        // Closed, and its lock gone: the next program opens the port.
        const CliRun next = Cli({"--com", "5", "--timeout", "100", "--retries", "0", "write", "offset=1"});
        EXPECT_EQ(next.code, 3) << next.describe();
        EXPECT_TRUE(next.err.contains("no answer")) << next.describe();
    }
}

TEST_F(CliTest, ScanBusAsksEveryAddressInTurnAndListsTheOneThatAnswers) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--address", "7", "--id", "4660", "--baud", "19200"}));
    const CliRun r = Cli({"--com", "5", "--baud", "19200", "scan", "--bus", "--addresses", "1-10", "--json"});
    ASSERT_EQ(r.code, 0) << r.describe();
    // Standard error is no terminal here: no progress line.
    EXPECT_TRUE(r.err.isEmpty()) << r.describe();
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
    ASSERT_TRUE(doc.isArray()) << r.describe();
    ASSERT_EQ(doc.array().size(), 1) << r.describe();
    const QJsonObject found = doc.array()[0].toObject();
    EXPECT_EQ(found["address"], QJsonValue(7));
    EXPECT_EQ(found["hardware_id"], QJsonValue(4660));
    EXPECT_TRUE(found["ms"].isDouble()) << r.describe();
    // Each address in order with a read of the hardware ID (with its neighbour, while nothing is
    // known of the station); the one that answered, refusing the neighbour, is asked for it
    // alone, after the reads of its automatic sending and of its temperature, and taken from one
    // reading: 4660 is no temperature that a frame of its sending could carry.
    const QString log = LogAfter(sim, 1);
    QStringList asked;
    const QRegularExpression rx(QStringLiteral("RX ([0-9A-F]{2}) 03 00 21 00 0[12]"));
    for (auto it = rx.globalMatch(log); it.hasNext();) {
        const QString a = it.next().captured(1);
        if (asked.isEmpty() || asked.back() != a)
            asked << a;
    }
    EXPECT_EQ(asked, (QStringList{"01", "02", "03", "04", "05", "06", "07", "08", "09", "0A"})) << log.toStdString();
    EXPECT_EQ(log.count("RX 07 03 00 00 00 02"), 1) << log.toStdString();
    EXPECT_EQ(log.count("RX 07 03 00 21 00 01"), 1) << log.toStdString();

    const CliRun text = Cli({"--com", "5", "--baud", "19200", "scan", "--bus", "--addresses", "5-9", "--wait", "20"});
    ASSERT_EQ(text.code, 0) << text.describe();
    ASSERT_EQ(text.lines().size(), 2) << text.describe();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^address 7: hardware ID 4660, \\d+ ms$")).match(text.lines()[0]).hasMatch())
        << text.describe();
    EXPECT_EQ(text.lines()[1], "1 module answered at addresses 5-9");

    const CliRun none = Cli({"--com", "5", "--baud", "19200", "scan", "--bus", "--addresses", "1-3"});
    EXPECT_EQ(none.code, 3) << none.describe();
    EXPECT_TRUE(none.out.isEmpty()) << none.describe();
    EXPECT_EQ(none.errLines(), QStringList{"vn47p-cli: no module answered at addresses 1-3 on COM5 (" +
                                           QFileInfo(Entry(5)).canonicalFilePath() +
                                           ") at 19200 bit/s, parity none, 1 stop bit"})
        << none.describe();
}

TEST_F(CliTest, ScanBusFindsEveryStationOnALineOfSeveral) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--address", "3,7,12"}));
    const CliRun r = Cli({"--com", "5", "scan", "--bus", "--addresses", "1-15", "--json"});
    ASSERT_EQ(r.code, 0) << r.describe();
    QList<int> addresses;
    for (const QJsonValue &v : QJsonDocument::fromJson(r.out.toUtf8()).array()) {
        addresses << v.toObject()["address"].toInt();
        EXPECT_TRUE(v.toObject()["hardware_id"].isDouble()) << r.describe();
    }
    EXPECT_EQ(addresses, (QList<int>{3, 7, 12})) << r.describe();
    const CliRun text = Cli({"--com", "5", "scan", "--bus", "--addresses", "1-15"});
    EXPECT_EQ(text.lines().value(3), "3 modules answered at addresses 1-15") << text.describe();
}

TEST_F(CliTest, TheSimulatorsFirmwareWithoutBlockReadsIsReadOneRegisterAtATime) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--refuse-blocks", "--id", "4660", "--log"}));
    const CliRun r = Cli({"--com", "5", "read"});
    ASSERT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(r.lines().size(), 12) << r.describe();
    EXPECT_EQ(r.lines().value(11), "hardware_id: 4660") << r.describe();
    // Each block refused falls back to single reads of that block alone, said once for each.
    EXPECT_EQ(r.errLines(), (QStringList{"vn47p-cli: the module refuses to read registers 0x0000-0x0005 at once "
                                         "(exception 02 (illegal data address)); reading them one register at a time",
                                         "vn47p-cli: the module refuses to read registers 0x0007-0x000C at once "
                                         "(exception 02 (illegal data address)); reading them one register at a time"}))
        << r.describe();
    const QString log = LogAfter(sim, 1);
    EXPECT_EQ(log.count("RX 01 03 00 00 00 06"), 1) << log.toStdString();
    EXPECT_EQ(log.count("RX 01 03 00 07 00 06"), 1) << log.toStdString();
}

TEST_F(CliTest, ScanBusTellsTheHardwareIdFromTheStationsOwnAutomaticFrames) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--address", "2", "--id", "4660", "--auto-send", "1"}));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const CliRun r = Cli({"--com", "5", "scan", "--bus", "--addresses", "1-4", "--json"});
        ASSERT_EQ(r.code, 0) << r.describe();
        const QJsonArray want{QJsonObject{{"address", 2}, {"hardware_id", 4660}}};
        QJsonArray got = QJsonDocument::fromJson(r.out.toUtf8()).array();
        for (auto it = got.begin(); it != got.end(); ++it) {
            QJsonObject o = it->toObject();
            o.remove("ms");
            *it = o;
        }
        EXPECT_EQ(got, want) << r.describe();
    }
}

// A module on a pseudo-terminal of the test's own that answers reads of one register only: a
// read of several is refused with exception `code`. Writes are echoed and taken.
class SingleRegisterModule {
public:
    explicit SingleRegisterModule(int code) : m_code(code) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(::ptsname(m_master));
        // Held open, so that the line stays up between the tool's runs.
        m_slave = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
        m_regs = {{0x0000, 245}, {0x0001, 1},  {0x0003, 5},  {0x0004, 0}, {0x0005, 287}, {0x0007, 0},
                  {0x0008, 0},   {0x0009, 0},  {0x000A, 0},  {0x000B, 10}, {0x000C, 0},  {0x0021, 4660}};
        m_thread = std::thread([this] { Run(); });
    }
    ~SingleRegisterModule() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    QString path() const { return m_path; }
    QStringList requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    static std::uint16_t Crc(const std::vector<std::uint8_t> &f) {
        std::uint16_t crc = 0xFFFF;
        for (std::uint8_t b : f) {
            crc ^= b;
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        }
        return crc;
    }
    void Send(std::vector<std::uint8_t> f) {
        const std::uint16_t crc = Crc(f);
        f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        f.push_back(static_cast<std::uint8_t>(crc >> 8));
        (void)!::write(m_master, f.data(), f.size());
    }
    void Run() {
        std::vector<std::uint8_t> held;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                continue;
            held.insert(held.end(), buf, buf + n);
            while (held.size() >= 8) {
                std::vector<std::uint8_t> f(held.begin(), held.begin() + 8);
                held.erase(held.begin(), held.begin() + 8);
                const std::vector<std::uint8_t> body(f.begin(), f.begin() + 6);
                if (Crc(body) != (f[6] | f[7] << 8) || f[0] != 1) {
                    held.clear();
                    continue;
                }
                const std::uint16_t reg = static_cast<std::uint16_t>(f[2] << 8 | f[3]);
                const std::uint16_t v = static_cast<std::uint16_t>(f[4] << 8 | f[5]);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests << QString::asprintf("%02X %04X %04X", f[1], reg, v);
                }
                if (f[1] == 0x03 && v != 1) {
                    Send({f[0], 0x83, static_cast<std::uint8_t>(m_code)});
                } else if (f[1] == 0x03) {
                    const std::uint16_t value = m_regs.count(reg) ? m_regs[reg] : 0;
                    Send({f[0], 0x03, 2, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)});
                } else if (f[1] == 0x06) {
                    m_regs[reg] = v;
                    Send(body);
                }
            }
        }
    }

    int m_code;
    int m_master = -1, m_slave = -1;
    QString m_path;
    std::map<std::uint16_t, std::uint16_t> m_regs;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QStringList m_requests;
};

class CliSingleReadTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliSingleReadTest, AModuleThatRefusesBlocksIsReadOneRegisterAtATimeSaidOnce) {
    SingleRegisterModule module(GetParam());
    ASSERT_FALSE(module.path().isEmpty());
    const CliRun r = Cli({"--device", module.path(), "read"});
    ASSERT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(r.lines(), (QStringList{"temperature: 24.5", "module_temperature: 28.7", "address: 1", "baud: 9600",
                                      "parity: none", "stop_bits: 1", "offset: 0", "sensor: PT100", "auto_send: off",
                                      "interval: 10", "protocol: 1", "hardware_id: 4660"}))
        << r.describe();
    const QString why = QStringLiteral("(exception 0%1 (%2)); reading them one register at a time")
                            .arg(GetParam())
                            .arg(GetParam() == 2 ? "illegal data address" : "illegal data value");
    EXPECT_EQ(r.errLines(), (QStringList{"vn47p-cli: the module refuses to read registers 0x0000-0x0005 at once " + why,
                                         "vn47p-cli: the module refuses to read registers 0x0007-0x000C at once " + why}))
        << r.describe();
    // Each block asked for once and refused; then each register alone, until two readings
    // agree (the live temperature once: the module's sending carries it anyway).
    const QStringList asked = module.requests();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.count("03 0000 0006"), 1) << asked.join('\n').toStdString();
    EXPECT_EQ(asked.count("03 0007 0006"), 1) << asked.join('\n').toStdString();
    for (const char *reg : {"0000", "0001", "0003", "0004", "0005", "0007", "0008", "0009", "000A", "000B", "000C", "0021"})
        EXPECT_EQ(asked.count(QStringLiteral("03 %1 0001").arg(reg)), QLatin1String(reg) == "0000" ? 1 : 2)
            << reg << "\n" << asked.join('\n').toStdString();

    const CliRun json = Cli({"--device", module.path(), "read", "--json"});
    ASSERT_EQ(json.code, 0) << json.describe();
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(o["hardware_id"], QJsonValue(4660)) << json.describe();
    EXPECT_EQ(o["temperature"], QJsonValue(24.5)) << json.describe();
    EXPECT_EQ(json.errLines().size(), 2) << json.describe();
}

INSTANTIATE_TEST_SUITE_P(Code, CliSingleReadTest, ::testing::Values(2, 3));

// A file of the test's own with text in it.
QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text) {
    const QString path = QDir(dir.path()).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QList<QJsonObject> JsonLines(const QString &path) {
    QFile f(path);
    QList<QJsonObject> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (!l.isEmpty())
            out << QJsonDocument::fromJson(l).object();
    return out;
}

TEST_F(CliTest, ApplyWritesWhatDiffersFromTheProfileAndAppendsAReportLinePerRun) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--id", "4660", "--address", "3"}));
    // As read --json prints it, with the read-only values of another module, which change nothing.
    const QString profile = WriteFile(dir, "profile.json",
                                      R"({"temperature": 99.9, "sensor_error": true, "module_temperature": 30, "address": 1,
                                          "baud": 9600, "parity": "none", "stop_bits": 1, "offset": -1.5, "sensor": "PT1000",
                                          "auto_send": false, "interval": 10, "protocol": 2, "hardware_id": 1})");
    const QString report = QDir(dir.path()).filePath("report.jsonl");
    const QStringList args{"--com", "5", "--address", "3", "apply", profile, "--set", "address=3", "--report", report};
    const CliRun r = Cli(args);
    ASSERT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(r.lines(), (QStringList{"offset: -1.5", "sensor: PT1000", "protocol: 2"})) << r.describe();
    EXPECT_TRUE(r.err.isEmpty()) << r.describe();
    // Only what differs is written, each read back.
    const QString log = LogAfter(sim, 1);
    EXPECT_EQ(log.count(QRegularExpression(QStringLiteral("RX 03 06 "))), 3) << log.toStdString();
    for (const char *write : {"RX 03 06 00 04 FF F1", "RX 03 06 00 07 00 01", "RX 03 06 00 0C 00 01"})
        EXPECT_TRUE(log.contains(write)) << write << "\n" << log.toStdString();

    const CliRun again = Cli(args);
    ASSERT_EQ(again.code, 0) << again.describe();
    EXPECT_EQ(again.lines(), QStringList{"the module holds the profile already: nothing written"});

    const QList<QJsonObject> lines = JsonLines(report);
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    for (const QJsonObject &o : lines) {
        EXPECT_TRUE(iso.match(o["time"].toString()).hasMatch()) << o["time"].toString().toStdString();
        EXPECT_EQ(o["port"], QJsonValue("COM5 (" + QFileInfo(Entry(5)).canonicalFilePath() + ")"));
        EXPECT_EQ(o["hardware_id"], QJsonValue(4660));
    }
    EXPECT_EQ(lines[0]["result"], QJsonValue("applied"));
    EXPECT_EQ(lines[0]["before"].toObject()["offset"], QJsonValue(0));
    EXPECT_EQ(lines[0]["before"].toObject()["sensor"], QJsonValue("PT100"));
    EXPECT_EQ(lines[0]["after"].toObject()["offset"], QJsonValue(-1.5));
    EXPECT_EQ(lines[0]["after"].toObject()["sensor"], QJsonValue("PT1000"));
    EXPECT_EQ(lines[0]["after"].toObject()["protocol"], QJsonValue(2));
    EXPECT_EQ(lines[0]["after"].toObject()["address"], QJsonValue(3));
    EXPECT_EQ(lines[1]["result"], QJsonValue("unchanged"));
    // The second run found what the first one left; the temperatures alone moved.
    QJsonObject left = lines[0]["after"].toObject(), found = lines[1]["before"].toObject();
    for (const char *key : {"temperature", "module_temperature"}) {
        left.remove(key);
        found.remove(key);
    }
    EXPECT_EQ(found, left);
    EXPECT_EQ(lines[1]["after"].toObject()["offset"], QJsonValue(-1.5));
}

TEST_F(CliTest, ApplyGivesTheAddressAndLineSettingsLastAndReportsAFailure) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log"}));
    const QString profile = WriteFile(dir, "p.json", R"({"address": 1, "baud": 9600, "offset": 0.5, "interval": 10})");
    const QString report = QDir(dir.path()).filePath("r.jsonl");
    const CliRun r = Cli({"--com", "5", "apply", profile, "--set", "baud=19200", "--set", "address=9", "--report", report});
    ASSERT_EQ(r.code, 0) << r.describe();
    EXPECT_EQ(r.lines(), (QStringList{"offset: 0.5", "address: 9", "baud: 19200"})) << r.describe();
    const CliRun back = Cli({"--com", "5", "--baud", "19200", "--address", "9", "read", "offset", "address", "baud"});
    EXPECT_EQ(back.lines(), (QStringList{"offset: 0.5", "address: 9", "baud: 19200"})) << back.describe();

    // Nobody at station 1 any more: the run fails, and says so in its line.
    const CliRun lost = Cli({"--com", "5", "--timeout", "100", "--retries", "0", "apply", profile, "--report", report});
    EXPECT_EQ(lost.code, 3) << lost.describe();
    const QList<QJsonObject> lines = JsonLines(report);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["after"].toObject()["baud"], QJsonValue(19200));
    EXPECT_EQ(lines[1]["result"], QJsonValue("failed"));
    EXPECT_TRUE(lines[1]["hardware_id"].isNull());
    EXPECT_TRUE(lines[1]["error"].toString().contains("no answer from station 1")) << lines[1]["error"].toString().toStdString();
    EXPECT_EQ(lines[1]["before"], QJsonValue(QJsonObject{}));
}

// A signal while a write awaits its echo: the report line lists each write where standard error
// names it, the write under way is read back where the module answers as it did (and is then
// written or not), and one that moves the module stays perhaps written, null in after, never the
// value it had before.
TEST_F(CliTest, ApplyEndedByASignalReportsTheWriteUnderWayAsStandardErrorDoes) {
    const struct {
        int sig;
        const char *profile;
        const char *write;  // the request the signal comes during
        QStringList out, err;
        QJsonObject written, perhaps, notWritten, after;  // after: the settings named only
        QString readAfter;   // the setting read by the next run, at baud, and its value
        const char *baud;
    } rows[] = {
        {SIGINT, R"({"offset": 1.5, "sensor": "PT1000", "protocol": 2})", " RX 01 06 00 07 ",
         {"offset: 1.5", "sensor: PT1000"},
         {"vn47p-cli: interrupted",
          "vn47p-cli: reading sensor back to see whether it was written (a second signal ends at once)",
          "vn47p-cli: written: offset=1.5, sensor=PT1000; not written: protocol=2"},
         {{"offset", 1.5}, {"sensor", "PT1000"}}, {}, {{"protocol", 2}},
         {{"offset", 1.5}, {"sensor", "PT1000"}, {"protocol", 1}}, "sensor: PT1000", "9600"},
        {SIGTERM, R"({"offset": -1, "baud": 19200})", " RX 01 06 00 03 ", {"offset: -1"},
         {"vn47p-cli: interrupted", "vn47p-cli: written: offset=-1; perhaps written: baud=19200"},
         {{"offset", -1}}, {{"baud", 19200}}, {}, {{"offset", -1}, {"baud", QJsonValue::Null}}, "baud: 19200", "19200"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.profile);
        SimProcess module;
        ASSERT_NO_FATAL_FAILURE(StartSim(module, 5, {"--log", "--turnaround", "900"}));
        const QString profile = WriteFile(dir, "p.json", row.profile);
        const QString report = QDir(dir.path()).filePath("r.jsonl");
        QFile::remove(report);
        QProcess p;
        Launch(p, {"--com", "5", "--timeout", "3000", "apply", profile, "--report", report});
        ASSERT_TRUE(QTest::qWaitFor([&] { return module.log().contains(row.write); }, Bound)) << module.log().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), row.sig), 0);
        const CliRun r = Finish(p);
        EXPECT_EQ(r.code, 130) << r.describe();
        EXPECT_EQ(r.lines(), row.out) << r.describe();
        EXPECT_EQ(r.errLines(), row.err) << r.describe();
        const QList<QJsonObject> lines = JsonLines(report);
        ASSERT_EQ(lines.size(), 1) << r.describe();
        const QJsonObject &o = lines[0];
        EXPECT_EQ(o["result"], QJsonValue("failed"));
        EXPECT_EQ(o["error"], QJsonValue("interrupted"));
        EXPECT_EQ(o["written"], QJsonValue(row.written));
        EXPECT_EQ(o["written_not_read_back"], QJsonValue(QJsonObject{}));
        EXPECT_EQ(o["perhaps_written"], QJsonValue(row.perhaps));
        EXPECT_EQ(o["not_written"], QJsonValue(row.notWritten));
        const QJsonObject after = o["after"].toObject();
        for (auto it = row.after.begin(); it != row.after.end(); ++it) {
            EXPECT_TRUE(after.contains(it.key())) << it.key().toStdString();
            EXPECT_EQ(after[it.key()], it.value()) << it.key().toStdString();
        }
        // What the module holds now, as the next run finds it.
        const CliRun next = Cli({"--com", "5", "--baud", row.baud, "--timeout", "3000", "read",
                                 row.readAfter.section(':', 0, 0)});
        EXPECT_EQ(next.lines(), QStringList{row.readAfter}) << next.describe();
    }
}

// A profile is a file: a pipe nobody writes to, a device that never ends or a folder is refused
// at once, by what it is, before anything is sent or a report made.
TEST_F(CliTest, AProfileThatIsNoRegularFileIsRefusedAtOnceByWhatItIs) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log"}));
    const QString fifo = QDir(dir.path()).filePath("fifo.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = QDir(dir.path()).filePath("link.json");
    ASSERT_TRUE(QFile::link(fifo, link));
    const struct {
        QString path;
        const char *what;
    } rows[] = {
        {fifo, "a named pipe (FIFO)"},
        {link, "a named pipe (FIFO)"},
        {"/dev/zero", "a device"},
        {"/dev/null", "a device"},
        {dir.path(), "a folder"},
    };
    const QString report = QDir(dir.path()).filePath("never.jsonl");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const CliRun r = Cli({"--com", "5", "apply", row.path, "--report", report});
        ASSERT_TRUE(r.finished) << r.describe();
        EXPECT_EQ(r.code, 1) << r.describe();
        EXPECT_EQ(r.errLines().value(0),
                  "vn47p-cli: cannot read the profile '" + row.path + "': " + row.what + ", not a file")
            << r.describe();
    }
    // Nor is a report written into a pipe nobody reads.
    const QString profile = WriteFile(dir, "profile.json", R"({"offset": 0})");
    const CliRun r = Cli({"--com", "5", "apply", profile, "--report", fifo});
    ASSERT_TRUE(r.finished) << r.describe();
    EXPECT_EQ(r.code, 1) << r.describe();
    EXPECT_EQ(r.errLines().value(0), "vn47p-cli: cannot append to the report '" + fifo + "': a named pipe (FIFO), not a file")
        << r.describe();
    EXPECT_FALSE(QFile::exists(report));
    EXPECT_FALSE(sim.log().contains("opened the port")) << sim.log().toStdString();
}

TEST_F(CliTest, AProfileOrOverrideThatIsRefusedSendsNothingAndWritesNoReport) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log"}));
    const QString good = WriteFile(dir, "good.json", R"({"offset": 1, "interval": 20})");
    struct Row {
        QByteArray profile;  // empty: the good one
        QStringList sets;
        const char *named;
    };
    const Row rows[] = {
        {R"({"offset": 1, "colour": "red"})", {}, "colour"},
        {R"({"offset": 99})", {}, "offset"},
        {R"({"parity": "mark"})", {}, "parity"},
        {R"({"offset": 1} trailing)", {}, "profile.json"},
        {"not json", {}, "profile.json"},
        {R"({"offset": 1, "offset": 2})", {}, "offset"},
        // An override's refusal names the option, not the profile it was given with.
        {{}, {"--set", "colour=red"}, "--set colour=red: unknown setting 'colour'"},
        {{}, {"--set", "temperature=20"}, "--set temperature=20: temperature cannot be written"},
        {{}, {"--set", "interval=0"}, "--set interval=0: interval takes a whole number from 1 to 65535"},
        {{}, {"--set", "offset=2", "--set", "offset=3"}, "--set offset=3: offset is given twice"},
        {{}, {"--set", "offset"}, "--set needs NAME=VALUE"},
    };
    const QString report = QDir(dir.path()).filePath("never.jsonl");
    for (const Row &row : rows) {
        SCOPED_TRACE((row.profile + " " + row.sets.join(' ').toUtf8()).toStdString());
        const QString path = row.profile.isEmpty() ? good : WriteFile(dir, "profile.json", row.profile);
        const CliRun r = Cli(QStringList{"--com", "5", "apply", path, "--report", report} + row.sets);
        EXPECT_EQ(r.code, 1) << r.describe();
        EXPECT_TRUE(r.errLines().value(0).contains(row.named)) << r.describe();
        if (!row.sets.isEmpty()) {
            EXPECT_FALSE(r.errLines().value(0).contains(QFileInfo(path).fileName())) << r.describe();
        }
        EXPECT_TRUE(r.out.isEmpty()) << r.describe();
    }
    const CliRun missing = Cli({"--com", "5", "apply", QDir(dir.path()).filePath("none.json")});
    EXPECT_EQ(missing.code, 1) << missing.describe();
    EXPECT_TRUE(missing.errLines().value(0).startsWith("vn47p-cli: cannot read the profile")) << missing.describe();
    EXPECT_FALSE(QFile::exists(report));
    EXPECT_FALSE(sim.log().contains("opened the port")) << sim.log().toStdString();
}

// A peer the test runs as a child process: everything it prints is kept, both channels merged,
// and it is ended (killed if it will not go) when the test lets go of it.
class PeerProcess {
public:
    PeerProcess() { m_proc.setProcessChannelMode(QProcess::MergedChannels); }
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    void stop() {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(Bound)) {
            m_proc.kill();
            m_proc.waitForFinished(Bound);
        }
    }
    const QString &log() {
        m_log += QString::fromUtf8(m_proc.readAll());
        return m_log;
    }

protected:
    QProcess m_proc;

private:
    QString m_log;
};

// vn47p-sim serving on a TCP port of the loopback, as a device server or a gateway would.
class NetSim : public PeerProcess {
public:
    // The URL it listens at; empty when it did not start.
    QString start(const QStringList &args) {
        m_proc.start(QStringLiteral(VN47P_SIM_PATH), args);
        const QRegularExpression listening(QStringLiteral("listening on ((modbus-)?tcp://127\\.0\\.0\\.1:\\d+)"));
        QString url;
        (void)QTest::qWaitFor(
            [&] {
                url = listening.match(log()).captured(1);
                return !url.isEmpty() || m_proc.state() == QProcess::NotRunning;
            },
            Bound);
        return url;
    }
};

// A result nobody gets is no result: every command ends at its first failed write to standard
// output or to its report, says so in one line, lets the port go and gives exit 5.
TEST_F(CliTest, EveryCommandEndsAtItsFirstFailedWriteToItsOutputWithExit5) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--auto-send", "1"}));
    WriteFile(dir, "profile.json", R"({"offset": 0})");
    const char *full = "vn47p-cli: cannot write to standard output: No space left on device";
    const struct {
        const char *script;
        const char *said;  // the last line on standard error
    } rows[] = {
        {R"("$CLI" --com 5 read --json >/dev/full)", full},
        {R"("$CLI" --com 5 read temperature offset >/dev/full)", full},
        {R"("$CLI" --com 5 log --every 0.5 --seconds 600 >/dev/full)", full},
        {R"("$CLI" --com 5 log --csv --seconds 600 >/dev/full)", full},
        {R"("$CLI" --com 5 monitor --seconds 600 >/dev/full)", full},
        {R"("$CLI" --help >/dev/full)", full},
        // A reader that went away: the write fails with EPIPE rather than SIGPIPE ending the run.
        {R"({ "$CLI" --com 5 log --every 0.5 --seconds 600; echo $? >&4; } | head -c 0)",
         "vn47p-cli: cannot write to standard output: Broken pipe"},
        {R"("$CLI" --com 5 apply "$VN47P_PORTS_DIR/profile.json" --report /dev/full)",
         "vn47p-cli: cannot append to the report '/dev/full': No space left on device; it is left as it was"},
    };
    int runs = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.script);
        const CliRun r = Shell(QStringLiteral("exec 4>&1; ") + QString::fromUtf8(row.script) + "; echo \"exit $?\"");
        ASSERT_TRUE(r.finished) << r.describe();
        // The pipe's row gives the command's own code first, then the pipe's.
        EXPECT_TRUE(r.lines().value(0) == "5" || r.lines().value(r.lines().size() - 1) == "exit 5") << r.describe();
        EXPECT_EQ(r.errLines().filter("QIODevice").size(), 0) << r.describe();
        EXPECT_EQ(r.errLines().value(r.errLines().size() - 1), QString::fromUtf8(row.said)) << r.describe();
        EXPECT_EQ(r.errLines().filter("interrupted").size(), 0) << r.describe();
        if (QByteArray(row.script).contains("--com"))
            ++runs;
        // The port was let go of properly, which a process killed by a signal does not do.
        EXPECT_EQ(LogAfter(sim, runs).count(QStringLiteral("the tool closed the port")), runs);
    }
}

// A report on a real full tmpfs (tests/fulldisk.sh): a report that was there keeps what it had,
// to the byte, and one this run would have made is not left behind empty.
TEST_F(CliTest, AReportOntoAFullTmpfsIsLeftAsItWas) {
    const QString full = qEnvironmentVariable("VN47P_FULL_TMPFS");
    if (full.isEmpty())
        GTEST_SKIP() << "no full tmpfs: run by tests/fulldisk.sh where a mount namespace can be had";
    const QString profile = WriteFile(dir, "profile.json", R"({"offset": 0})");
    const QString kept = QDir(full).filePath("kept.jsonl"), made = QDir(full).filePath("made.jsonl");
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Its page nearly full, so that a line appended fills it and needs another, which there is
        // not: the write is cut short partway.
        ASSERT_EQ(f.write(QByteArray(4000, ' ') + "{\"earlier\": 1}\n"), 4015);
    }
    {
        // Every block, and then every byte of the last one.
        QFile filler(QDir(full).filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
        while (filler.write("f", 1) == 1) {
        }
    }
    for (const QString &report : {kept, made}) {
        SCOPED_TRACE(report.toStdString());
        // The port is missing, so the run fails at once and its report line says so.
        const CliRun r = Cli({"--device", QDir(dir.path()).filePath("no-such-tty"), "apply", profile, "--report", report});
        EXPECT_EQ(r.code, 2) << r.describe();
        EXPECT_EQ(r.errLines().value(r.errLines().size() - 1),
                  "vn47p-cli: cannot append to the report '" + report + "': No space left on device; it is left as it was")
            << r.describe();
    }
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(4000, ' ') + "{\"earlier\": 1}\n");
    EXPECT_FALSE(QFile::exists(made));
}

TEST_F(CliTest, BothNetworkFormsAreReadAndWrittenAndTakeNoLineSettings) {
    for (const char *form : {"--tcp", "--modbus-tcp"}) {
        SCOPED_TRACE(form);
        NetSim server;
        const QString url = server.start({form, "0", "--id", "4660", "--address", "3", "--log"});
        ASSERT_FALSE(url.isEmpty()) << server.log().toStdString();
        const CliRun r = Cli({"--device", url, "--address", "3", "read", "--json"});
        ASSERT_EQ(r.code, 0) << r.describe() << server.log().toStdString();
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        EXPECT_EQ(o["address"], QJsonValue(3)) << r.describe();
        EXPECT_EQ(o["hardware_id"], QJsonValue(4660)) << r.describe();

        const CliRun w = Cli({"--device", url, "--address", "3", "write", "offset=1.5", "interval=25"});
        ASSERT_EQ(w.code, 0) << w.describe();
        EXPECT_EQ(w.lines(), (QStringList{"offset: 1.5", "interval: 25"}));
        const CliRun bus = Cli({"--device", url, "scan", "--bus", "--addresses", "1-4", "--json"});
        ASSERT_EQ(bus.code, 0) << bus.describe();
        EXPECT_EQ(QJsonDocument::fromJson(bus.out.toUtf8()).array().size(), 1) << bus.describe();

        // The server owns the line: a line setting given is refused, and a missing reply names no rate.
        const int before = static_cast<int>(server.log().count(" RX "));
        for (const QStringList &line : {QStringList{"--baud", "19200"}, QStringList{"--parity", "even"}, QStringList{"--stop", "2"}}) {
            const CliRun refused = Cli(QStringList{"--device", url} + line + QStringList{"read"});
            EXPECT_EQ(refused.code, 1) << refused.describe();
            EXPECT_EQ(refused.errLines().value(0), "vn47p-cli: " + line[0] +
                                                       " cannot be given for a network port: its device server or "
                                                       "gateway owns the line settings")
                << refused.describe();
        }
        EXPECT_EQ(static_cast<int>(server.log().count(" RX ")), before);
        const CliRun none = Cli({"--device", url, "--address", "4", "--timeout", "100", "--retries", "0", "read", "offset"});
        EXPECT_EQ(none.code, 3) << none.describe();
        EXPECT_EQ(none.errLines(), QStringList{"vn47p-cli: offset: no answer from station 4 on " + url + " within 100 ms"})
            << none.describe();
    }
}

// Through a network port a baud rate or parity reaches the module's side of the line alone:
// written only with --yes, still said then; without it said with what to do, nothing written,
// exit 6. Other settings go as ever.
TEST_F(CliTest, ABaudRateOrParityThroughANetworkPortIsWrittenOnlyWithYes) {
    const QString profile = WriteFile(dir, "line.json", R"({"parity": "even", "offset": 2})");
    const QString report = QDir(dir.path()).filePath("line.jsonl");
    for (const char *form : {"--tcp", "--modbus-tcp"}) {
        SCOPED_TRACE(form);
        NetSim server;
        const QString url = server.start({form, "0", "--log"});
        ASSERT_FALSE(url.isEmpty()) << server.log().toStdString();
        const QString side = QStringLiteral(": the %1's side of the line stays as it is, so contact with the module is "
                                            "lost until the %1 is set the same")
                                 .arg(QString(form) == "--tcp" ? "device server" : "gateway");
        const QString refused = "; nothing written (give --yes to write it all the same)";
        const struct {
            QStringList args;
            int code;
            QStringList out, err;
            int writes;  // requests to write that reach the server
            int opens;   // connections the run makes (the refused apply reads the module first)
        } rows[] = {
            {{"write", "offset=1", "baud=19200"}, 6, {}, {"vn47p-cli: baud=19200 through " + url + side + refused}, 0, 0},
            {{"apply", profile, "--report", report}, 6, {}, {"vn47p-cli: parity=even through " + url + side + refused}, 0, 1},
            {{"write", "parity=even", "--yes"}, 0, {"parity: even"}, {"vn47p-cli: warning: parity=even through " + url + side}, 1, 1},
            {{"write", "offset=1"}, 0, {"offset: 1"}, {}, 1, 1},
            {{"read", "--yes"}, 1, {}, {"vn47p-cli: --yes goes with write or apply, not read", "Try 'vn47p-cli read --help'."}, 0, 0},
        };
        const QString closed = QStringLiteral("the tool closed the port");
        for (const auto &row : rows) {
            SCOPED_TRACE(row.args.join(' ').toStdString());
            const qsizetype before = server.log().count(" RX 01 06 "), closes = server.log().count(closed);
            const CliRun r = Cli(QStringList{"--device", url} + row.args);
            EXPECT_EQ(r.code, row.code) << r.describe();
            EXPECT_EQ(r.lines(), row.out) << r.describe();
            EXPECT_EQ(r.errLines(), row.err) << r.describe();
            // The server logs what it got a moment after the run.
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.log().count(closed) >= closes + row.opens; }, Bound));
            EXPECT_EQ(server.log().count(" RX 01 06 ") - before, row.writes) << server.log().toStdString();
        }
        // The refused apply says so in its line, every planned write in not_written.
        const QList<QJsonObject> lines = JsonLines(report);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.back()["not_written"], QJsonValue(QJsonObject{{"parity", "even"}, {"offset", 2}}));
        EXPECT_EQ(lines.back()["error"].toString(), "parity=even through " + url + side + refused);
    }
}

// pymodbus as a Modbus TCP gateway with unit 7 behind it, answering as the options say.
class Gateway : public PeerProcess {
public:
    // The URL it listens at; "skip: ..." when pymodbus is not there, "" when it did not start.
    QString start(const QStringList &options) {
        const QString python = QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        m_proc.start(python, QStringList{VN47P_GATEWAY_SCRIPT} + options + QStringList{"7", "4=15", "0x21=4660"});
        const QRegularExpression port(QStringLiteral("^port (\\d+)$"), QRegularExpression::MultilineOption);
        QString url;
        (void)QTest::qWaitFor([&] {
            const QRegularExpressionMatch m = port.match(log());
            url = m.hasMatch() ? "modbus-tcp://127.0.0.1:" + m.captured(1) : QString();
            return !url.isEmpty() || m_proc.state() == QProcess::NotRunning;
        }, Bound);
        if (url.isEmpty() && m_proc.state() == QProcess::NotRunning && m_proc.exitCode() == 77)
            return "skip: " + log().trimmed();
        return url;
    }
};

// A gateway's answer under a transaction id other than the request's is no reply to it, and
// bytes that make no MBAP frame are said as such, never as a CRC failure; a gateway that says
// at address after address that it has no path to its line is said once, and an address it
// found nobody at is no module.
TEST_F(CliTest, AGatewaysAnswerIsTakenOnlyUnderTheRequestsIdAndItsFaultsAreSaidOnce) {
    const QString wrongId = "vn47p-cli: offset: the gateway's answer was no reply to the request: an answer under "
                            "transaction id ";
    const QString noMbap = "the gateway's answer was no reply: bytes that make no Modbus TCP (MBAP) frame";
    const QString noPath = "the gateway has no path to the line behind it: exception 0A (gateway path unavailable)";
    const struct {
        QStringList gateway, args;
        int code;
        QStringList out;
        QStringList err;  // a line that ends in "*" is matched up to it
    } rows[] = {
        {{}, {"--address", "7", "read", "offset"}, 0, {"offset: 1.5"}, {}},
        {{"--answer-id-offset", "1"}, {"--address", "7", "read", "offset"}, 3, {}, {wrongId + "*"}},
        {{"--answer-id-offset", "65535"}, {"--address", "7", "read", "offset"}, 3, {}, {wrongId + "*"}},
        {{"--answer-protocol", "1"}, {"--address", "7", "read", "offset"}, 3, {},
         {"vn47p-cli: offset: the gateway's answer was no reply to the request: bytes that make no Modbus TCP (MBAP) "
          "frame (00 *"}},
        {{"--other-units", "0x0A"}, {"scan", "--bus", "--addresses", "5-9"}, 0,
         {"address 7: hardware ID 4660, *", "1 module answered at addresses 5-9"},
         {"vn47p-cli: address 5: " + noPath, "vn47p-cli: " + noPath + " also at addresses 6, 8-9"}},
        {{"--other-units", "0x0B"}, {"scan", "--bus", "--addresses", "5-9"}, 0,
         {"address 7: hardware ID 4660, *", "1 module answered at addresses 5-9"}, {}},
        {{"--answer-protocol", "1"}, {"scan", "--bus", "--addresses", "6-8"}, 3, {},
         {"vn47p-cli: address 7: " + noMbap, "vn47p-cli: no module answered at addresses 6-8 on *"}},
    };
    const auto matches = [](const QStringList &got, const QStringList &want) {
        if (got.size() != want.size())
            return false;
        for (qsizetype i = 0; i < got.size(); ++i)
            if (want[i].endsWith('*') ? !got[i].startsWith(want[i].chopped(1)) : got[i] != want[i])
                return false;
        return true;
    };
    for (const auto &row : rows) {
        SCOPED_TRACE((row.gateway + row.args).join(' ').toStdString());
        Gateway gateway;
        const QString url = gateway.start(row.gateway);
        if (url.startsWith("skip: "))
            GTEST_SKIP() << url.mid(6).toStdString() << " (the gateway needs python3 with Debian's python3-pymodbus)";
        ASSERT_FALSE(url.isEmpty()) << gateway.log().toStdString();
        const CliRun r = Cli(QStringList{"--device", url, "--retries", "0"} + row.args);
        EXPECT_EQ(r.code, row.code) << r.describe();
        EXPECT_TRUE(matches(r.lines(), row.out)) << r.describe();
        EXPECT_TRUE(matches(r.errLines(), row.err)) << r.describe();
        EXPECT_FALSE(r.err.contains("CRC")) << r.describe();
    }
}

TEST_F(CliTest, ANetworkPortThatRefusesGivesExit2AndOneThatDropsMidwayExit3) {
    NetSim server;
    const QString url = server.start({"--tcp", "0", "--no-reply", "--log"});
    ASSERT_FALSE(url.isEmpty()) << server.log().toStdString();
    QProcess p;
    Launch(p, {"--device", url, "--timeout", Endless, "read", "offset"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.log().contains(" RX "); }, Bound)) << server.log().toStdString();
    server.stop();
    const CliRun dropped = Finish(p);
    EXPECT_EQ(dropped.code, 3) << dropped.describe();
    EXPECT_EQ(dropped.errLines(), QStringList{"vn47p-cli: offset: " + url + " closed the connection"}) << dropped.describe();

    // Nothing listens there any more.
    const CliRun refused = Cli({"--device", url, "read"});
    EXPECT_EQ(refused.code, 2) << refused.describe();
    EXPECT_TRUE(refused.errLines().value(0).startsWith("vn47p-cli: cannot open " + url + ": ")) << refused.describe();

    const CliRun bad = Cli({"--device", "tcp://127.0.0.1:99999", "read"});
    EXPECT_EQ(bad.code, 1) << bad.describe();
    EXPECT_EQ(bad.errLines().value(0), "vn47p-cli: --device 'tcp://127.0.0.1:99999' is no network port: the port is "
                                       "not a number from 1 to 65535; write tcp://HOST:PORT or modbus-tcp://HOST:PORT, "
                                       "PORT from 1 to 65535")
        << bad.describe();
}

// A ports-folder entry that holds no network port is named by its fault, as the window's 提示
// line names it, never as an unknown error; nothing is sent, and the exit is 2.
TEST_F(CliTest, ABadPortsFolderEntryIsNamedByItsFault) {
    const struct {
        QByteArray content;
        const char *fault;
    } rows[] = {
        {"tcp://127.0.0.1:0\n", "the port is not a number from 1 to 65535"},
        {"tcp://127.0.0.1:99999\n", "the port is not a number from 1 to 65535"},
        {"file://\n", "it does not begin with tcp:// or modbus-tcp://"},
        {"tcp://127.0.0.1:502 trailing\n", "something follows the port (a path, blanks, a second line)"},
        {"tcp://127.0.0.1:502\ntcp://127.0.0.1:503\n", "something follows the port (a path, blanks, a second line)"},
        {"tcp://user@127.0.0.1:502\n", "the host is no host name, IPv4 address or [IPv6] address"},
        {"tcp://" + QByteArray(300, 'h') + ":502\n", "the host is no host name, IPv4 address or [IPv6] address"},
        {"\n", "it is empty"},
    };
    ASSERT_TRUE(dir.isValid());
    for (const auto &r : rows) {
        SCOPED_TRACE(r.content.left(60).toStdString());
        QFile f(Entry(6));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(r.content);
        f.close();
        const CliRun run = Cli({"--com", "6", "read"});
        EXPECT_EQ(run.code, 2) << run.describe();
        EXPECT_EQ(run.errLines(), QStringList{"vn47p-cli: cannot open COM6 (" + Entry(6) + "): the file " + Entry(6) +
                                              " holds no network port: " + r.fault +
                                              "; write one line tcp://HOST:PORT or modbus-tcp://HOST:PORT"})
            << run.describe();
    }
}

// The temperatures the simulator sent on its own while the tool had the port, in order: the
// value of each "TX 01 03 02 HH LL ..  (auto-send)" line between the last open and close.
QStringList SentTemperatures(const QString &log) {
    const int open = log.lastIndexOf("the tool opened the port"), close = log.lastIndexOf("the tool closed the port");
    QStringList values;
    const QRegularExpression tx(QStringLiteral("TX 01 03 02 ([0-9A-F]{2}) ([0-9A-F]{2}) [0-9A-F ]+?  \\(auto-send\\)"));
    for (auto it = tx.globalMatch(log.mid(open, close - open)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto tenths = static_cast<std::int16_t>(m.captured(1).toInt(nullptr, 16) << 8 | m.captured(2).toInt(nullptr, 16));
        values << (tenths == -2048 ? QString() : QString::number(tenths / 10.0, 'f', 1));
    }
    return values;
}

// diagnose against a module whose clock runs at another period than its register says and that
// answers late: the report names both, in text and in JSON; a healthy one gets no advice.
TEST_F(CliTest, DiagnoseNamesAPeriodApartFromItsRegisterAndRepliesNearTheWaitsLimit) {
    const struct {
        const char *label;
        QStringList sim;
        QStringList faults;  // the station's advice, by key
    } rows[] = {
        {"OffAndLate", {"--auto-send", "10", "--real-interval", "0.5", "--turnaround", "850-900"},
         {"period_differs", "near_wait_limit"}},
        {"Healthy", {"--auto-send", "5", "--turnaround", "5-20"}, {}},
    };
    int com = 20;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        SimProcess s;
        ASSERT_NO_FATAL_FAILURE(StartSim(s, ++com, row.sim));
        const CliRun j = Cli({"--com", QString::number(com), "diagnose", "--json", "--seconds", "4"});
        ASSERT_EQ(j.code, 0) << j.describe();
        const QJsonObject o = QJsonDocument::fromJson(j.out.toUtf8()).object();
        const QJsonArray stations = o["stations"].toArray();
        ASSERT_EQ(stations.size(), 1) << j.describe();
        const QJsonObject st = stations[0].toObject();
        EXPECT_EQ(st["station"].toInt(), 1);
        QStringList keys;
        for (const QJsonValue &a : st["advice"].toArray())
            keys << a.toObject()["fault"].toString();
        EXPECT_EQ(keys, row.faults) << j.describe();
        EXPECT_GE(st["replies"].toInt(), 3) << j.describe();
        EXPECT_EQ(st["unanswered"].toInt(), 0) << j.describe();
        EXPECT_FALSE(st["period_ms"].isNull()) << j.describe();
        if (row.faults.contains("period_differs")) {
            EXPECT_EQ(st["register_period_ms"].toInt(), 1000);
            EXPECT_NEAR(st["period_ms"].toDouble(), 500, 25) << j.describe();
            EXPECT_GE(st["turnaround_ms"].toObject()["min"].toDouble(), 800) << j.describe();
            // The text names both in its line of advice.
            const CliRun t = Cli({"--com", QString::number(com), "diagnose", "--seconds", "3"});
            ASSERT_EQ(t.code, 0) << t.describe();
            const QStringList advice = t.lines().filter(QRegularExpression("^  advice: "));
            ASSERT_EQ(advice.size(), 1) << t.describe();
            EXPECT_TRUE(advice[0].contains("it sends every 0.5") && advice[0].contains("but 0x000B says 1.0 s"))
                << t.describe();
            EXPECT_TRUE(advice[0].contains("of the 1032 ms wait: near the limit")) << t.describe();
        }
    }
}

// monitor and log end alike when the port goes from under them: the same message and exit code.
TEST_F(CliTest, MonitorAndLogEndADroppedConnectionAlike) {
    for (const char *command : {"monitor", "log"}) {
        SCOPED_TRACE(command);
        NetSim server;
        const QString url = server.start({"--tcp", "0", "--auto-send", "1", "--log"});
        ASSERT_FALSE(url.isEmpty()) << server.log().toStdString();
        QProcess p;
        Launch(p, {"--device", url, command});
        // Connected once it prints the first frame.
        CliRun r;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                r.out += QString::fromUtf8(p.readAllStandardOutput());
                return !r.out.isEmpty() || p.state() == QProcess::NotRunning;
            },
            Bound))
            << server.log().toStdString();
        server.stop();
        r = Finish(p, r);
        EXPECT_EQ(r.code, 3) << r.describe();
        EXPECT_EQ(r.errLines(), QStringList{"vn47p-cli: " + QString::fromLatin1(command) + ": " + url + " closed the connection"})
            << r.describe();
    }
}

TEST_F(CliTest, LogWritesTheWindowsCsvColumnsForAutomaticFramesAndPeriodicReads) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--auto-send", "1", "--temperature-noise", "20"}));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VN47P_PORTS_DIR", dir.path());
    env.insert("TZ", "Asia/Shanghai");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VN47P_CLI_PATH), {"--com", "5", "log", "--csv", "--every", "0.5", "--seconds", "2"});
    const CliRun r = Finish(p);
    ASSERT_EQ(r.code, 0) << r.describe();
    EXPECT_TRUE(r.err.isEmpty()) << r.describe();
    const QStringList lines = r.lines();
    ASSERT_FALSE(lines.isEmpty()) << r.describe();
    EXPECT_EQ(lines[0], "time,temperature_c,source,port,station");
    const QRegularExpression row(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\+08:00,(-?\\d+\\.\\d),(auto|read),COM5,1$"));
    QStringList automatic;
    int reads = 0;
    for (const QString &l : lines.mid(1)) {
        const QRegularExpressionMatch m = row.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString() << "\n" << r.describe();
        if (m.captured(3) == "auto")
            automatic << m.captured(2);
        else
            ++reads;
        // Local time where the test says it is: within a minute of now in Shanghai.
        const QDateTime t = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
        const QDateTime there = QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone("Asia/Shanghai"));
        EXPECT_LT(std::abs(t.secsTo(QDateTime(there.date(), there.time()))), 60) << l.toStdString();
    }
    // Reads at 0, 0.5, 1 and 1.5 s; on a loaded machine one may end only with its repeat.
    EXPECT_GE(reads, 2) << r.describe();
    EXPECT_LE(reads, 4) << r.describe();
    // Each automatic frame once, in order; the last one sent may not have been read before the close.
    const QStringList sent = SentTemperatures(LogAfter(sim, 1));
    EXPECT_GE(automatic.size(), 10) << r.describe();
    EXPECT_TRUE(automatic == sent || automatic == sent.mid(0, sent.size() - 1))
        << "logged:\n" << automatic.join('\n').toStdString() << "\nsent:\n" << sent.join('\n').toStdString();
    // The reads ask for two registers, whose reply no automatic frame can be taken for.
    EXPECT_TRUE(sim.log().contains("RX 01 03 00 00 00 02")) << sim.log().toStdString();
}

TEST_F(CliTest, LogShowsTheSensorsErrorMarkAsNoValueInEveryForm) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--sensor-error", "--auto-send", "1", "--address", "3"}));
    struct Row {
        QStringList args;
        QString pattern;  // every line after a CSV header
    };
    const Row rows[] = {
        {{"--csv"}, "^\\S+,,(auto|read),COM5,3$"},
        {{"--json"}, "^\\{\"time\": \"\\S+\", \"temperature_c\": null, \"source\": \"(auto|read)\", \"port\": \"COM5\", "
                     "\"station\": 3\\}$"},
        {{}, "^\\S+  error  (auto|read)  COM5  3$"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const CliRun r = Cli(QStringList{"--com", "5", "--address", "3", "log", "--seconds", "0.8", "--every", "0.3"} + row.args);
        ASSERT_EQ(r.code, 0) << r.describe();
        QStringList lines = r.lines();
        if (row.args.contains("--csv")) {
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_EQ(lines.takeFirst(), "time,temperature_c,source,port,station");
        }
        EXPECT_GE(lines.size(), 5) << r.describe();
        bool read = false, automatic = false;
        for (const QString &l : lines) {
            const QRegularExpressionMatch m = QRegularExpression(row.pattern).match(l);
            EXPECT_TRUE(m.hasMatch()) << l.toStdString();
            read = read || m.captured(1) == "read";
            automatic = automatic || m.captured(1) == "auto";
        }
        EXPECT_TRUE(read && automatic) << r.describe();
        if (row.args.contains("--json")) {
            for (const QString &l : lines) {
                const QJsonDocument doc = QJsonDocument::fromJson(l.toUtf8());
                EXPECT_TRUE(doc.isObject() && doc.object()["temperature_c"].isNull()) << l.toStdString();
            }
        }
    }
}

TEST_F(CliTest, LogEndsOnASignalWithExit0AfterAWholeLineAndOnlyForItsOwnStation) {
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--auto-send", "1", "--other-station", "9"}));
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        QProcess p;
        Launch(p, {"--com", "5", "log", "--json"});
        CliRun r;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                r.out += QString::fromUtf8(p.readAllStandardOutput());
                return r.out.count('\n') >= 4 || p.state() == QProcess::NotRunning;
            },
            Bound))
            << r.describe();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), sig), 0);
        r = Finish(p, r);
        EXPECT_EQ(r.code, 0) << r.describe();
        // The other station is said once, and its frames are left out.
        EXPECT_EQ(r.errLines(), QStringList{"vn47p-cli: station 9 also sends on COM5; its frames are left out of this log of station 1"})
            << r.describe();
        EXPECT_TRUE(r.out.endsWith('\n')) << r.describe();
        for (const QString &l : r.lines()) {
            const QJsonObject o = QJsonDocument::fromJson(l.toUtf8()).object();
            EXPECT_EQ(o["source"], QJsonValue("auto")) << l.toStdString();
            // The simulator's module stays within 24 +- 1.6 degrees, its other station at 18 +- 0.8.
            EXPECT_GE(o["temperature_c"].toDouble(), 22.0) << l.toStdString();
        }
    }
    // The other station's frames went by on the line and are in none of the runs' lines.
    EXPECT_TRUE(sim.log().contains("other station")) << sim.log().toStdString();
}

// pymodbus serving holding registers on one end of a socat line: an RTU slave that is not ours
// and answers the moment a request is whole, far sooner than the line time.
class RtuSlave : public PeerProcess {
public:
    // The slave ends before the line under it goes.
    ~RtuSlave() { stop(); }

    // Empty when it listens; otherwise why not ("skip: ..." when the machine lacks a part).
    QString start(const QStringList &args) {
        if (!SocatPair::available())
            return "skip: socat is not installed";
        if (!m_pair.start(1))
            return m_pair.error();
        const QString python = QFileInfo::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        m_proc.start(python, QStringList{VN47P_RTU_SLAVE, "--device", m_pair.b()} + args);
        if (!m_proc.waitForStarted(Bound))
            return "skip: no python3 to run the RTU slave: " + m_proc.errorString();
        (void)QTest::qWaitFor([&] { return log().contains("ready\n") || m_proc.state() == QProcess::NotRunning; }, Bound);
        if (m_proc.state() == QProcess::NotRunning)
            return (m_proc.exitCode() == 77 ? "skip: " : "the RTU slave ended: ") + log().trimmed();
        return log().contains("ready\n") ? QString() : "the RTU slave never listened: " + log();
    }
    QString device() const { return m_pair.a(); }

private:
    SocatPair m_pair;
};

#define START_RTU_SLAVE(slave, ...)                                                                                    \
    do {                                                                                                               \
        const QString why = (slave).start(__VA_ARGS__);                                                                \
        if (why.startsWith("skip: "))                                                                                  \
            GTEST_SKIP() << why.mid(6).toStdString() << " (the RTU slave needs python3 with Debian's python3-pymodbus)"; \
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();                                                               \
    } while (false)

TEST_F(CliTest, AnRtuSlaveThatAnswersAtOnceIsReadAndWritten) {
    RtuSlave slave;
    START_RTU_SLAVE(slave, {"--set", "1=1", "--set", "3=6", "--set", "4=65521", "--set", "5=287", "--set", "7=1",
                            "--set", "11=25", "--set", "12=1", "--set", "33=4660", "--set", "0=245"});
    const CliRun r = Cli({"--device", slave.device(), "read", "--json"});
    ASSERT_EQ(r.code, 0) << r.describe() << slave.log().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const std::pair<const char *, QJsonValue> values[] = {
        {"temperature", 24.5}, {"module_temperature", 28.7}, {"address", 1},     {"baud", 19200},
        {"parity", "none"},    {"stop_bits", 1},             {"offset", -1.5},   {"sensor", "PT1000"},
        {"auto_send", false},  {"interval", 25},             {"protocol", 2},    {"hardware_id", 4660},
    };
    for (const auto &[key, value] : values)
        EXPECT_EQ(o[key], value) << key << "\n" << r.describe();

    const CliRun w = Cli({"--device", slave.device(), "write", "offset=2.5", "interval=300", "sensor=PT100", "protocol=1"});
    ASSERT_EQ(w.code, 0) << w.describe() << slave.log().toStdString();
    EXPECT_EQ(w.lines(), (QStringList{"offset: 2.5", "interval: 300", "sensor: PT100", "protocol: 1"}));
    const CliRun back = Cli({"--device", slave.device(), "read", "offset", "interval", "sensor", "protocol"});
    ASSERT_EQ(back.code, 0) << back.describe();
    EXPECT_EQ(back.lines(), w.lines());
}

TEST_F(CliTest, AWriteTheModuleRefusesMidwayEndsSayingWhatWasWritten) {
    RtuSlave slave;
    START_RTU_SLAVE(slave, {"--refuse", "11"});
    const CliRun r = Cli({"--device", slave.device(), "write", "offset=1", "interval=5", "protocol=2"});
    EXPECT_EQ(r.code, 4) << r.describe();
    EXPECT_EQ(r.lines(), QStringList{"offset: 1"}) << r.describe();
    EXPECT_EQ(r.errLines(), (QStringList{"vn47p-cli: interval: the module refused: exception 03 (illegal data value)",
                                         "vn47p-cli: written: offset=1; not written: interval=5, protocol=2"}))
        << r.describe();
}

TEST_F(CliTest, AWriteEndedByASignalSaysWhatWasWritten) {
    RtuSlave slave;
    START_RTU_SLAVE(slave, {"--silent", "7"});
    qsizetype silent = 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Each run asks twice about the sensor, its write and the read back after the signal,
        // both told by the slave a moment later.
        ASSERT_TRUE(QTest::qWaitFor([&] { return slave.log().count("-- silent") == silent; }, Bound))
            << slave.log().toStdString();
        silent += 2;
        QProcess p;
        Launch(p, {"--device", slave.device(), "--timeout", Endless, "write", "offset=1", "sensor=PT1000", "protocol=2"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return slave.log().count("-- silent") > silent - 2; }, Bound))
            << slave.log().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), sig), 0);
        const CliRun r = Finish(p);
        EXPECT_EQ(r.code, 130) << r.describe();
        EXPECT_EQ(r.lines(), QStringList{"offset: 1"}) << r.describe();
        // The write under way is read back once; the slave, silent on it, leaves it perhaps written.
        EXPECT_EQ(r.errLines(), (QStringList{"vn47p-cli: interrupted",
                                             "vn47p-cli: reading sensor back to see whether it was written (a second "
                                             "signal ends at once)",
                                             "vn47p-cli: written: offset=1; perhaps written: sensor=PT1000; "
                                             "not written: protocol=2"}))
            << r.describe();
        const CliRun next = Cli({"--device", slave.device(), "read", "offset"});
        EXPECT_EQ(next.code, 0) << next.describe();
    }
}

} // namespace

namespace vn47p {
namespace {

// A run interrupted at any moment of its exchanges, and the next run right after it: the first
// lets its exchange end before it lets the port go (SIGINT), or, killed, has left word of until
// when its answer could come (SIGKILL); either way the reply it waited for never meets the
// second's request, whatever the module's turnaround.
class CliInterrupted : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliInterrupted, AReadRightAfterAnInterruptedOneReadsWhatTheModuleHolds) {
    const int signal = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartSim(sim, 5, {"--log", "--turnaround", "0-200", "--seed", "25", "--id", "4660",
                                              "--address", "7"}));
    const CliRun reference = Cli({"--com", "5", "--address", "7", "read", "--json"});
    ASSERT_EQ(reference.code, 0) << reference.describe();
    QJsonObject truth = QJsonDocument::fromJson(reference.out.toUtf8()).object();
    // The temperatures move; every other setting stays what the module holds.
    truth.remove("temperature");
    truth.remove("module_temperature");
    ASSERT_EQ(truth["hardware_id"], QJsonValue(4660)) << reference.describe();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        QProcess p;
        Launch(p, {"--com", "5", "--address", "7", "read", "--json"});
        // Any moment: before the port is open, in the settle, during a block's exchange.
        QTest::qWait(40 + 37 * i);
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const CliRun interrupted = Finish(p);
        if (signal == SIGINT) {
            EXPECT_TRUE(interrupted.code == 130 || interrupted.code == 0) << interrupted.describe();
        }
        const CliRun next = Cli({"--com", "5", "--address", "7", "read", "--json"});
        ASSERT_EQ(next.code, 0) << next.describe();
        QJsonObject got = QJsonDocument::fromJson(next.out.toUtf8()).object();
        got.remove("temperature");
        got.remove("module_temperature");
        EXPECT_EQ(got, truth) << next.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Signal, CliInterrupted, ::testing::Values(SIGINT, SIGKILL),
                         [](const auto &info) { return std::string(info.param == SIGINT ? "Int" : "Kill"); });

} // namespace
} // namespace vn47p
