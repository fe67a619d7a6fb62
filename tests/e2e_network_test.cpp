// The main window on network ports, over the real serial layer and timers: a serial device
// server in transparent mode in front of vn47p-sim (a relay of the test's own between a TCP
// port on 127.0.0.1 and the simulator's pseudo-terminal), a Modbus TCP gateway (pymodbus, an
// independent implementation), a server that refuses, and a ports-directory file that holds
// no URL.
#include "BuildSettings.h"
#include "serial/cComm.h"
#include "support/QtPrint.h"
#include "support/SimWindow.h"
#include "ui/PortComboBox.h"
#include "support/TcpPeer.h"

#include <QProcess>
#include <QSerialPort>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace vn47p;

namespace {

// Generous: a loaded machine may take much longer than the half second a reply takes.
constexpr int kReplyWaitMs = 8000;
constexpr std::uint16_t kSimId = 4660;

const QString kServerOwnsTheLine = QStringLiteral("网络端口: 波特率、校验和停止位由服务器设定, 此处的设置不起作用");

// What a window test does on any port: write the ports-directory file, choose, open, exchange.
class NetworkWindowSteps {
public:
    virtual ~NetworkWindowSteps() = default;
    virtual test::RealWindow &win() = 0;
    virtual QString portsDir() = 0;

    void WriteEntry(int com, const QByteArray &content) {
        QFile f(QDir(portsDir()).filePath(QStringLiteral("com%1").arg(com)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }
    bool Exchange(const char *button) { return win().ExchangeWithin(button, kReplyWaitMs); }
    // Chooses the entry shown as text and opens it with the line settings given.
    void Open(const QString &text, const char *rate = "9600", int stopIndex = 0, int parityIndex = 0) {
        QComboBox *ports = win().Combo("ComboPort");
        const int entry = ports->findText(text);
        ASSERT_GE(entry, 0) << text.toStdString() << " is not listed";
        ports->setCurrentIndex(entry);
        win().Combo("Combt")->setCurrentIndex(win().Combo("Combt")->findText(rate));
        win().Combo("StopBit")->setCurrentIndex(stopIndex);
        win().Combo("Parity")->setCurrentIndex(parityIndex);
        win().Click("cmdOpenPort");
    }
};

// ---------------------------------------------------------------- a device server before the simulator

class DeviceServerWindow : public ::testing::Test, public test::SimWindow, public NetworkWindowSteps {
public:
    static constexpr int SimCom = 1, NetCom = 5;

    test::RealWindow &win() override { return *this; }
    QString portsDir() override { return dir.path(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartSim(SimCom, {"--id", QString::number(kSimId), "--log"}));
        // The server's own side of the line: the module's settings, whatever the window chooses.
        m_line.setPortName(QDir(dir.path()).filePath(QStringLiteral("com%1").arg(SimCom)));
        ASSERT_TRUE(m_line.open(QIODevice::ReadWrite)) << m_line.errorString().toStdString();
        ASSERT_TRUE(m_line.setBaudRate(9600) && m_line.setDataBits(QSerialPort::Data8) &&
                    m_line.setStopBits(QSerialPort::OneStop));
        ASSERT_TRUE(m_server.listen());
        m_server.relayTo(&m_line);
        m_url = m_server.url("tcp");
        ASSERT_NO_FATAL_FAILURE(WriteEntry(NetCom, (m_url + "\n").toUtf8()));
        MakeWindow();
    }
    void TearDown() override { w.reset(); }

    QString Entry() const { return QStringLiteral("COM%1 (%2)").arg(NetCom).arg(m_url); }

    QSerialPort m_line;
    test::TcpPeer m_server;
    QString m_url;
};

TEST_F(DeviceServerWindow, ListsTheEntryWithItsUrlAndReadsTheModuleThroughIt) {
    QComboBox *ports = Combo("ComboPort");
    const int entry = ports->findText(Entry());
    ASSERT_GE(entry, 0);
    EXPECT_EQ(ports->itemData(entry, Qt::ToolTipRole).toString(), m_url);
    EXPECT_EQ(m_server.connections(), 0) << "listing connects to nothing";

    // Two stop bits would keep the simulator silent on a line of its own; here the server owns
    // the line and the window's choice does not reach it.
    ASSERT_NO_FATAL_FAILURE(Open(Entry(), "9600", 1));
    ASSERT_TRUE(w->oComm->PortOpen());
    EXPECT_TRUE(Monitor().contains(QStringLiteral("提示: 已打开 ") + Entry() + QStringLiteral(", ") + kServerOwnsTheLine))
        << Monitor().toStdString();
    EXPECT_EQ(ports->toolTip(), m_url);

    Edit("Slaveaddr")->setText("1");
    ASSERT_TRUE(Exchange("Command20"));
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), "1");
    ASSERT_TRUE(Exchange("Command36"));
    EXPECT_EQ(Edit("random_ID")->text(), QString::number(kSimId));
    // The frames are the RTU frames that crossed the line, as ever.
    EXPECT_TRUE(Monitor().contains(QStringLiteral("发送: \n01 03 00 01 00 02 95 CB")));
    EXPECT_TRUE(Monitor().contains(QStringLiteral("接收: \n01 03 04 00 01 00 00 AB F3")));
    EXPECT_FALSE(Monitor().contains(QStringLiteral("无应答")));
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(DeviceServerWindow, AServerThatGoesAwayIsSaidAsADeviceThatWasPulled) {
    ASSERT_NO_FATAL_FAILURE(Open(Entry()));
    ASSERT_TRUE(w->oComm->PortOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.open() == 1; }, kReplyWaitMs));
    m_server.drop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Monitor().contains(QStringLiteral("提示: 串口已断开")); }, kReplyWaitMs))
        << Monitor().toStdString();
    EXPECT_EQ(Monitor().count(QStringLiteral("串口已断开")), 1);

    // Closed and opened again, the port is a new connection that works.
    Click("cmdClosePort");
    ASSERT_NO_FATAL_FAILURE(Open(Entry()));
    ASSERT_TRUE(w->oComm->PortOpen());
    Edit("Slaveaddr")->setText("1");
    ASSERT_TRUE(Exchange("Command20"));
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), "1");
    EXPECT_EQ(m_server.connections(), 2);
}

// A baud rate or parity written through a network port reaches the module's side of the line
// alone: the window asks first, and sends nothing when the answer is 否.
TEST_F(DeviceServerWindow, ABaudRateOrParityIsWrittenOnlyWhenTheOperatorSaysYes) {
    ASSERT_NO_FATAL_FAILURE(Open(Entry()));
    ASSERT_TRUE(w->oComm->PortOpen());
    Edit("Slaveaddr")->setText("1");
    const struct {
        const char *button, *what;
        bool answer;
        const char *write;  // the request the simulator then receives, "" for none
    } rows[] = {
        {"Command6", "波特率", false, ""},
        {"Command60", "校验", false, ""},
        {"Command60", "校验", true, " RX 01 06 00 09 00 02 "},
    };
    Combo("bt")->setCurrentIndex(Combo("bt")->findText("19200"));
    Combo("usart_PS")->setCurrentIndex(2);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.button) + (row.answer ? " yes" : " no"));
        boxes.asked.clear();
        boxes.answer = row.answer;
        const qsizetype writes = sim.log().count(QStringLiteral(" RX 01 06 "));
        Click(row.button);
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].text,
                  QStringLiteral("%1 将经网络端口写入模块: 服务器一侧串口的设置保持不变, 模块改用新的%1后将无法通讯, "
                                 "直到在服务器上也改为相同的设置。是否仍要写入?")
                      .arg(QString::fromUtf8(row.what)));
        EXPECT_EQ(boxes.asked[0].title, QString::fromUtf8(build::ProgramTitle));
        if (!*row.write) {
            EXPECT_FALSE(w->LinkBusy()) << "nothing was sent";
            continue;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return sim.log().contains(QString::fromLatin1(row.write)); }, kReplyWaitMs))
            << sim.log().toStdString();
        EXPECT_EQ(sim.log().count(QStringLiteral(" RX 01 06 ")), writes + 1);
    }
}

// ---------------------------------------------------------------- without the simulator

class NetworkWindow : public ::testing::Test, public test::RealWindow, public NetworkWindowSteps {
public:
    test::RealWindow &win() override { return *this; }
    QString portsDir() override { return m_dir.path(); }

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override {
        w.reset();
        if (m_gateway.state() != QProcess::NotRunning) {
            m_gateway.kill();
            m_gateway.waitForFinished(5000);
        }
    }

    // pymodbus serving unit with the registers given; the URL it listens at, or "" (skipped
    // when pymodbus is not there).
    QString StartGateway(int unit, const QStringList &registers) {
        const QString python = QFileInfo::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
        m_gateway.setProcessChannelMode(QProcess::MergedChannels);
        m_gateway.start(python, QStringList{QStringLiteral(VN47P_GATEWAY_SCRIPT), QString::number(unit)} + registers);
        QByteArray said;
        const bool up = QTest::qWaitFor([&] {
            said += m_gateway.readAll();
            return said.contains('\n') || m_gateway.state() == QProcess::NotRunning;
        }, 15000);
        const QList<QByteArray> words = said.trimmed().split(' ');
        if (!up || words.size() != 2 || words[0] != "port") {
            m_gatewaySaid = QString::fromUtf8(said);
            return {};
        }
        return QStringLiteral("modbus-tcp://127.0.0.1:") + QString::fromLatin1(words[1]);
    }

    // Starts the gateway, lists it as COM6 in a new window and opens it there; entry gets its
    // text. Skips the test when pymodbus is not there.
    void OpenGateway(int unit, const QStringList &args, QString &entry, const char *rate = "9600", int parityIndex = 0) {
        const QString url = StartGateway(unit, args);
        if (url.isEmpty()) {
            if (m_gateway.exitCode() == 77)
                GTEST_SKIP() << m_gatewaySaid.toStdString();
            FAIL() << "the gateway did not come up: " << m_gatewaySaid.toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(WriteEntry(6, url.toUtf8()));
        MakeWindow();
        entry = QStringLiteral("COM6 (%1)").arg(url);
        ASSERT_NO_FATAL_FAILURE(Open(entry, rate, 0, parityIndex));
        ASSERT_TRUE(w->oComm->PortOpen()) << Monitor().toStdString();
    }

    QTemporaryDir m_dir;
    test::ScopedEnv m_env{"VN47P_PORTS_DIR", QFile::encodeName(m_dir.path())};
    QProcess m_gateway;
    QString m_gatewaySaid;
};

TEST_F(NetworkWindow, AModbusTcpGatewayIsAskedInMbapAndTheMonitorShowsRtu) {
    QString entry;
    ASSERT_NO_FATAL_FAILURE(OpenGateway(7, {"0=253", "1=7", "3=5", "0x21=4660"}, entry, "115200", 2));
    if (IsSkipped())
        return;
    EXPECT_TRUE(Monitor().contains(QStringLiteral("提示: 已打开 ") + entry + QStringLiteral(", ") + kServerOwnsTheLine));

    Edit("Slaveaddr")->setText("7");
    ASSERT_TRUE(Exchange("Command20"));
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), "7");
    EXPECT_TRUE(Monitor().contains(QStringLiteral("发送: \n07 03 00 01 00 02 95 AD")));
    EXPECT_TRUE(Monitor().contains(QStringLiteral("接收: \n07 03 04 00 07 00 00 2D F2"))) << Monitor().toStdString();
    ASSERT_TRUE(Exchange("Command8"));
    EXPECT_EQ(Edit("TC")->text(), "25.3");
    ASSERT_TRUE(Exchange("Command36"));
    EXPECT_EQ(Edit("random_ID")->text(), "4660");

    // A unit the gateway has nothing behind goes unanswered; the line tried is the server's.
    Edit("Slaveaddr")->setText("9");
    Button("Command20")->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Monitor().contains(QStringLiteral("提示: 无应答 (") + entry + QStringLiteral(", 站地址 9)")); },
        kReplyWaitMs))
        << Monitor().toStdString();
    EXPECT_TRUE(boxes.shown.empty());
}

// A gateway's answer under a transaction id other than the request's fills no field, and bytes
// that make no MBAP frame are said as such: neither is a CRC failure.
TEST_F(NetworkWindow, AGatewaysAnswerUnderAnotherIdOrOutsideMbapIsNoReply) {
    const struct {
        QStringList options;
        QString said;
    } rows[] = {
        {{"--answer-id-offset", "1"}, QStringLiteral("提示: 事务号为 ")},
        {{"--answer-protocol", "1"}, QStringLiteral("提示: 收到的字节不构成 Modbus TCP (MBAP) 帧: 00 ")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.options.join(' ').toStdString());
        QString entry;
        ASSERT_NO_FATAL_FAILURE(OpenGateway(7, row.options + QStringList{"1=7"}, entry));
        if (IsSkipped())
            return;
        Edit("Slaveaddr")->setText("7");
        Button("Command20")->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Monitor().contains(row.said) && !w->LinkBusy(); }, kReplyWaitMs))
            << Monitor().toStdString();
        if (row.options[0] == "--answer-id-offset") {
            EXPECT_TRUE(Monitor().contains(QStringLiteral(" 的应答不是当前请求的应答, 未采用: ")));
        }
        EXPECT_EQ(Edit("fhGPRSaddr")->text().trimmed(), "") << Monitor().toStdString();
        EXPECT_FALSE(Monitor().contains(QStringLiteral("校验错误"))) << Monitor().toStdString();
        w.reset();
        m_gateway.kill();
        m_gateway.waitForFinished(5000);
    }
}

TEST_F(NetworkWindow, AServerThatRefusesGivesAFailureLineAndTheWindowGoesOn) {
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(gone.serverPort());
    gone.close();
    ASSERT_NO_FATAL_FAILURE(WriteEntry(6, url.toUtf8()));
    MakeWindow();
    const QString entry = QStringLiteral("COM6 (%1)").arg(url);
    ASSERT_NO_FATAL_FAILURE(Open(entry));
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_TRUE(Monitor().contains(QStringLiteral("提示: 打开 ") + entry + QStringLiteral(" 失败: 无法连接 (Connection refused)")))
        << Monitor().toStdString();
    EXPECT_TRUE(Button("cmdOpenPort")->isEnabled());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(NetworkWindow, AFileThatHoldsNoUrlIsNamedAndNotListed) {
    ASSERT_NO_FATAL_FAILURE(WriteEntry(7, "tcp://127.0.0.1:70000\n"));
    ASSERT_NO_FATAL_FAILURE(WriteEntry(8, "tcp://127.0.0.1:502; reboot\n"));
    MakeWindow();
    for (int i = 0; i < Combo("ComboPort")->count(); ++i) {
        EXPECT_FALSE(Combo("ComboPort")->itemText(i).startsWith("COM7")) << Combo("ComboPort")->itemText(i).toStdString();
        EXPECT_FALSE(Combo("ComboPort")->itemText(i).startsWith("COM8"));
    }
    const QString expect = QStringLiteral("提示: COM7: 文件 %1 不是有效的网络端口: 端口号应为 1-65535; 应为一行 "
                                          "tcp://主机:端口 或 modbus-tcp://主机:端口")
                               .arg(QDir(m_dir.path()).filePath("com7"));
    EXPECT_TRUE(Monitor().contains(expect)) << Monitor().toStdString();
    EXPECT_TRUE(Monitor().contains(QStringLiteral("提示: COM8: 文件 %1 不是有效的网络端口: 端口号后不应有其他内容")
                                       .arg(QDir(m_dir.path()).filePath("com8"))));
    // Said once at load, not again at each look at the list.
    emit Get<PortComboBox>("ComboPort")->DropDown();
    EXPECT_EQ(Monitor().count(QStringLiteral("COM7: 文件")), 1);
}

} // namespace
