// The main window offscreen, over the in-memory serial library and virtual time.
#include "BuildSettings.h"
#include "support/Frames.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"
#include "codec/Codec.h"
#include "serial/Global.h"
#include "serial/cComm.h"
#include "ui/SongFont.h"
#include "ui/frmMain.h"
#include "ui/frmMain_Lamp.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include "ui/MonitorView.h"
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Readable failure messages for Qt strings.
using namespace vn47p;

namespace {

const QString kTitle = QString::fromUtf8(build::ProgramTitle);
const QString kInitialMonitor = QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n");

using test::Hex;
using test::WithCrc;

std::string HexOf(const ByteFrame &f) { return GetHEXString(f); }

class MainWindow : public ::testing::Test, public test::FakeWindow {
public:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { w.reset(); }

    // Opens the first port entry at 9600 (the module's factory rate).
    void OpenAt9600() {
        Combo("Combt")->setCurrentIndex(5);
        Click("cmdOpenPort");
        ASSERT_TRUE(w->oComm->PortOpen());
    }
    int Port() { return w->oComm->Port(); }
};

// ---- layout ----

struct ControlRow {
    const char *name;
    const char *text;  // caption, title or initial text
    QRect geometry;
    const char *toolTip;
};

const ControlRow kControls[] = {
    {"Label5", "VN47-P调试软件", {15, 8, 664, 41}, ""},
    {"framePort", "通迅口", {16, 56, 262, 73}, ""},
    {"frameAddress", "地址", {288, 72, 65, 54}, ""},
    {"Command13", "复位通信参数", {496, 64, 89, 33},
     "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"},
    {"Command59", "重启模块", {592, 64, 89, 41}, ""},
    {"cmdReadAll", "全部读取", {392, 64, 89, 33}, "依次读取所有参数 (F5)"},
    {"cmdChart", "温度曲线", {392, 100, 89, 26}, ""},
    {"frameTemperature", "实时温度", {16, 136, 209, 57}, ""},
    {"frameAutoSend", "自动发送功能", {240, 136, 209, 57}, ""},
    {"autosenden", "", {448, 160, 25, 25}, ""},
    {"frameSensor", "传感器类型设置", {480, 136, 209, 54}, "(-12.8-12.7)"},
    {"frameStation", "站地址设置", {16, 200, 209, 57}, ""},
    {"frameInterval", "自动发送时间间隔（0.1S）", {240, 200, 209, 57}, ""},
    {"frameStopBits", "停止位", {480, 200, 209, 57}, ""},
    {"frameBaud", "波特率", {16, 264, 209, 57}, ""},
    {"frameProtocol", "自动发送协议", {240, 264, 209, 57}, ""},
    {"frameParity", "校验", {480, 264, 209, 59}, ""},
    {"frameOffset", "偏移值设置(-12.8-12.7)", {16, 328, 209, 57}, ""},
    {"frameId", "ID", {240, 328, 209, 54}, ""},
    {"frameModuleTemp", "模块温度", {480, 328, 209, 57}, ""},
    {"Command23", "CLR", {592, 384, 55, 22}, ""},
    {"txtMonitor", "本软件不支持43000波特率\n自动查找功能只能接一个设备\n", {16, 392, 670, 107}, ""},
    {"ComboPort", "", {8, 16, 94, 20}, ""},
    {"Combt", "", {107, 16, 72, 22}, "不支持43000"},
    {"StopBit", "", {185, 16, 72, 22}, "不支持1.5位"},
    {"Parity", "", {185, 40, 72, 22}, "不支持43000"},
    {"cmdClosePort", "关闭", {32, 40, 37, 23}, ""},
    {"cmdOpenPort", "打开", {96, 39, 39, 23}, ""},
    {"Command1", "自动查找", {288, 16, 89, 49}, "请先关闭串口"},
    {"Slaveaddr", "0", {7, 21, 49, 25}, "需要配置的设备的站地址,0为广播地址"},
    {"TC", "", {16, 24, 113, 25}, ""},
    {"Command8", "读取", {144, 24, 57, 25}, ""},
    {"Command19", "打开", {8, 24, 57, 25}, ""},
    {"Command22", "关闭", {72, 24, 57, 25}, ""},
    {"Command2", "读取", {136, 24, 57, 25}, ""},
    {"Command34", "设置", {8, 24, 49, 25}, ""},
    {"UP_speed1", "", {64, 24, 81, 22}, "RTD型可选PT100/PT1000,TC型可选8种类型"},
    {"Command35", "读取", {152, 24, 49, 25}, ""},
    {"Command21", "设置", {8, 24, 57, 25}, ""},
    {"fhGPRSaddr", "", {72, 24, 57, 25}, ""},
    {"Command20", "读取", {144, 24, 57, 25}, ""},
    {"Command27", "设置", {8, 24, 57, 25}, ""},
    {"SNEDTIME", "10", {72, 24, 65, 25}, ""},
    {"Command26", "读取", {144, 24, 57, 25}, ""},
    {"Command64", "设置", {8, 24, 49, 25}, ""},
    {"usart_stop", "", {64, 24, 81, 22}, "PC端不支持1.5，可使用2.0停止位测试"},
    {"Command65", "读取", {152, 24, 49, 25}, ""},
    {"Command6", "设置", {8, 24, 49, 25}, ""},
    {"bt", "", {64, 24, 81, 22}, "不支持43000"},
    {"Command7", "读取", {152, 24, 49, 25}, ""},
    {"Command3", "设置", {8, 24, 49, 25}, ""},
    {"protocol", "请选择", {64, 24, 81, 22}, "不支持43000"},
    {"Command24", "读取", {152, 24, 49, 25}, ""},
    {"Command60", "设置", {8, 24, 49, 25}, ""},
    {"usart_PS", "", {64, 24, 81, 22}, "可设置为物理量或AD值显示"},
    {"Command55", "读取", {152, 24, 49, 25}, ""},
    {"Command9", "设置", {8, 24, 57, 25}, ""},
    {"tadjust", "0", {72, 24, 57, 25}, ""},
    {"Command10", "读取", {144, 24, 57, 25}, ""},
    {"random_ID", "", {7, 21, 113, 25}, "硬件随机编号"},
    {"Command36", "读取", {135, 21, 57, 25}, ""},
    {"Module_T", "1", {16, 24, 113, 25}, ""},
    {"Command11", "读取", {144, 24, 57, 25}, ""},
};

QString TextOf(QWidget *c) {
    if (auto *b = qobject_cast<QPushButton *>(c))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(c))
        return l->text();
    if (auto *g = qobject_cast<QGroupBox *>(c))
        return g->title();
    if (auto *e = qobject_cast<QLineEdit *>(c))
        return e->text();
    if (auto *p = qobject_cast<MonitorView *>(c))
        return p->toPlainText();
    if (auto *cb = qobject_cast<QComboBox *>(c))
        return cb->isEditable() ? cb->currentText() : QString();
    return QString();
}

TEST_F(MainWindow, EveryControlHasItsNameTextPlaceAndToolTip) {
    Make();
    for (const ControlRow &row : kControls) {
        SCOPED_TRACE(row.name);
        QWidget *c = Get<QWidget>(row.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(TextOf(c), QString::fromUtf8(row.text));
        EXPECT_EQ(c->geometry(), row.geometry);
        EXPECT_EQ(c->toolTip(), QString::fromUtf8(row.toolTip));
    }
}

TEST_F(MainWindow, ListsOfferTheirItemsAndStartWithoutChoice) {
    Make({});
    const QStringList rates{"300", "600", "1200", "2400", "4800", "9600",
                            "19200", "38400", "43000", "56000", "57600", "115200"};
    const struct {
        const char *name;
        QStringList items;
        int index;  // right after load
    } lists[] = {
        {"Combt", rates, 5},  // nothing remembered: 9600, where the module leaves the factory
        {"bt", rates, -1},
        {"StopBit", {"1", "2"}, 0},
        {"Parity", {"None", "Odd", "Even"}, 0},
        {"UP_speed1", {"PT100", "PT1000"}, -1},
        {"usart_stop", {"1.0", "1.5", "2.0"}, -1},
        {"usart_PS", {"NONE", "ODD", "EVEN"}, -1},
        {"protocol", {"协议1", "协议2"}, -1},
        {"ComboPort", {}, -1},
    };
    for (const auto &l : lists) {
        SCOPED_TRACE(l.name);
        QComboBox *cb = Combo(l.name);
        QStringList items;
        for (int i = 0; i < cb->count(); ++i)
            items << cb->itemText(i);
        EXPECT_EQ(items, l.items);
        EXPECT_EQ(cb->currentIndex(), l.index);
        EXPECT_EQ(cb->isEditable(), QString::fromLatin1(l.name) == "protocol");
    }
}

TEST_F(MainWindow, WindowCaptionSizeFontsAndHiddenParts) {
    Make();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("VN47-P 调试软件 ") + QString::fromUtf8(build::MakerUrl).toUpper() +
                                    QStringLiteral(" V1.1"));
    EXPECT_EQ(w->size(), QSize(696, 508));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    // Its own icon, not one the program's entry hands to the application.
    EXPECT_TRUE(QApplication::windowIcon().isNull());
    EXPECT_TRUE(w->windowIcon().availableSizes().contains(QSize(24, 24)));

    w->show();
    EXPECT_FALSE(Button("Command1")->isVisible());
    EXPECT_FALSE(Get<QGroupBox>("frameModuleTemp")->isVisible());
    EXPECT_TRUE(Get<QGroupBox>("frameId")->isVisible());

    const struct {
        const char *name;
        double pt;
    } fonts[] = {{"Label5", 27.75}, {"framePort", 9}, {"ComboPort", 9}, {"Combt", 10.5}, {"frameAddress", 10.5},
                 {"Slaveaddr", 14.25}, {"Command13", 9}, {"Command59", 14.25}, {"TC", 14.25}, {"Command8", 14.25},
                 {"bt", 10.5}, {"txtMonitor", 9}, {"frameInterval", 10.5}, {"cmdReadAll", 9}, {"cmdChart", 9}};
    for (const auto &f : fonts) {
        SCOPED_TRACE(f.name);
        const QFont font = Get<QWidget>(f.name)->font();
        EXPECT_EQ(font.family(), SongFamily());
        EXPECT_DOUBLE_EQ(font.pointSizeF(), f.pt);
    }
    EXPECT_TRUE(Get<QLabel>("Label5")->font().bold());
    EXPECT_EQ(Get<QLabel>("Label5")->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(Get<LampWidget>("autosenden")->fillColor(), QColor(64, 64, 64));
    EXPECT_EQ(Get<QLineEdit>("TC")->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // The pane shows the log; the operator selects and copies in it, but types nowhere.
    EXPECT_TRUE(Get<MonitorView>("txtMonitor")->isReadOnly());
}

// A control without a tool tip of its own shows none, even inside a frame that has one.
TEST_F(MainWindow, ToolTipsBelongToTheirOwnControl) {
    Make();
    w->show();
    // A tip that went up stays until a timer takes it down, so the rows without one come first.
    const struct {
        const char *name;
        const char *tip;
    } rows[] = {{"Command34", ""}, {"Command35", ""}, {"Command8", ""},
                {"UP_speed1", "RTD型可选PT100/PT1000,TC型可选8种类型"}, {"frameSensor", "(-12.8-12.7)"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        QWidget *c = Get<QWidget>(r.name);
        const QPoint at = QString::fromLatin1(r.name) == "frameSensor" ? QPoint(100, 4) : c->rect().center();
        QHelpEvent e(QEvent::ToolTip, at, c->mapToGlobal(at));
        QCoreApplication::sendEvent(c, &e);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), QString::fromUtf8(r.tip));
    }
    QToolTip::hideText();
}

// ---- load ----

TEST_F(MainWindow, LoadWithoutPortsWarnsAndLeavesTheOpenButtonIdle) {
    Make({});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("未发现串口!"));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("警告"));
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(Combo("ComboPort")->count(), 0);
    EXPECT_TRUE(w->AllowMonitor);
    EXPECT_FALSE(Button("cmdClosePort")->isEnabled());

    serial.calls.clear();
    Click("cmdOpenPort");
    EXPECT_TRUE(serial.calls.empty());
    EXPECT_TRUE(settings.values.isEmpty());
}

TEST_F(MainWindow, LoadListsThePortsThatOpenAndEachEntryOpensItsOwnPort) {
    Make({3, 12, 1});
    QComboBox *ports = Combo("ComboPort");
    ASSERT_EQ(ports->count(), 3);
    EXPECT_EQ(ports->itemText(0), "COM1");
    EXPECT_EQ(ports->itemText(1), "COM3");
    EXPECT_EQ(ports->itemText(2), "COM12");
    EXPECT_TRUE(boxes.shown.empty());

    for (int entry : {2, 1}) {
        ports->setCurrentIndex(entry);
        Click("cmdOpenPort");
        const int expected = entry == 2 ? 12 : 3;
        EXPECT_TRUE(serial.isOpen(expected)) << "entry " << entry;
        EXPECT_EQ(Port(), expected);
        Button("cmdClosePort")->click();
        EXPECT_FALSE(serial.isOpen(expected));
    }
}

struct RememberedRow {
    const char *label;
    int portCount;
    std::optional<QString> comPort, baudrate;
    int portIndex, baudIndex;
};

class Remembered : public MainWindow, public ::testing::WithParamInterface<RememberedRow> {};

TEST_P(Remembered, LoadRestoresWhatItCan) {
    const RememberedRow &r = GetParam();
    if (r.comPort)
        settings.values["Config/ComPort"] = *r.comPort;
    if (r.baudrate)
        settings.values["Config/Baudrate"] = *r.baudrate;
    std::set<int> ports;
    for (int i = 1; i <= r.portCount; ++i)
        ports.insert(i * 2);
    Make(ports);
    EXPECT_EQ(Combo("ComboPort")->currentIndex(), r.portIndex);
    EXPECT_EQ(Combo("Combt")->currentIndex(), r.baudIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Remembered,
    ::testing::Values(RememberedRow{"NothingStored", 2, {}, {}, 0, 5},
                      RememberedRow{"ThirdOfTwo", 2, QString("2"), QString("7"), -1, 7},
                      RememberedRow{"ThirdOfThree", 3, QString("2"), QString("11"), 2, 11},
                      RememberedRow{"Negative", 3, QString("-1"), QString("-1"), -1, 0},
                      RememberedRow{"NotANumber", 3, QString("abc"), QString("x9"), 0, 0},
                      RememberedRow{"Empty", 3, QString(""), QString(""), 0, 5},
                      RememberedRow{"SlowestRate", 3, QString("0"), QString("0"), 0, 0},
                      RememberedRow{"Blanks", 3, QString(" 1 "), QString(" 9 "), 1, 9},
                      RememberedRow{"BeyondTheRates", 3, QString("1"), QString("12"), 1, 0},
                      RememberedRow{"Fraction", 3, QString("1.5"), QString("2.0"), 0, 0},
                      RememberedRow{"Huge", 3, QString("99999999999"), QString("99999999999"), 0, 0}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- open and close ----

TEST_F(MainWindow, OpenAndCloseSwitchThePortControls) {
    Make({1, 2});
    QComboBox *ports = Combo("ComboPort");
    auto state = [&] {
        return std::tuple(ports->isEnabled(), Button("cmdOpenPort")->isEnabled(), Button("cmdClosePort")->isEnabled(),
                          Button("Command1")->isEnabled());
    };
    EXPECT_EQ(state(), std::tuple(true, true, false, true));

    ports->setCurrentIndex(1);
    Combo("Combt")->setCurrentIndex(5);
    Combo("StopBit")->setCurrentIndex(1);
    Combo("Parity")->setCurrentIndex(2);
    Click("cmdOpenPort");
    EXPECT_EQ(state(), std::tuple(false, false, true, false));
    EXPECT_TRUE(serial.isOpen(2));
    EXPECT_EQ(serial.ports[2].mode, P_EVEN | BIT_8 | STOP_2);
    EXPECT_EQ(settings.values.value("Config/ComPort"), "1");
    EXPECT_EQ(settings.values.value("Config/Baudrate"), "5");
    EXPECT_TRUE(Combo("Combt")->isEnabled() && Combo("StopBit")->isEnabled() && Combo("Parity")->isEnabled());

    Button("cmdClosePort")->click();
    EXPECT_EQ(state(), std::tuple(true, true, false, true));
    EXPECT_FALSE(serial.isOpen(2));
}

TEST_F(MainWindow, OpenThatFailsStaysClosedButStillRemembersAndDisablesDetection) {
    const struct {
        const char *label;
        int baudIndex;
        bool portBusy;
    } rows[] = {{"RateWithoutCode56000", 9, false}, {"RateWithoutCode43000", 8, false}, {"BusyPort", 5, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        settings.values.clear();
        Make({1});
        if (r.portBusy)
            serial.openable.clear();
        Combo("Combt")->setCurrentIndex(r.baudIndex);
        Click("cmdOpenPort");
        EXPECT_FALSE(w->oComm->PortOpen());
        EXPECT_TRUE(Button("cmdOpenPort")->isEnabled());
        EXPECT_FALSE(Button("cmdClosePort")->isEnabled());
        EXPECT_FALSE(Button("Command1")->isEnabled());
        EXPECT_EQ(settings.values.value("Config/Baudrate"), QString::number(r.baudIndex));
        EXPECT_EQ(settings.values.value("Config/ComPort"), "0");
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// ---- requests ----

struct RequestRow {
    const char *button;
    std::function<void(MainWindow &)> fill;
    const char *frame;
    int replyKind;
};

// Each button reads its own field: a wrong wiring shows up as a wrong value byte. A read of one
// register goes on the line with its neighbour, so that no automatic frame can pass for its reply.
const RequestRow kRequests[] = {
    {"Command8", {}, "01 03 00 00 00 02 C4 0B", 2},
    {"Command20", {}, "01 03 00 01 00 02 95 CB", 9},
    {"Command36", {}, "01 03 00 21 00 02 94 01", 8},
    {"Command22", {}, "01 06 00 0A 00 00 A9 C8", 0},
    {"Command64", [](MainWindow &m) { m.Combo("usart_stop")->setCurrentIndex(2); }, "01 06 00 08 00 02 89 C9", 0},
    {"Command9", [](MainWindow &m) { m.Edit("tadjust")->setText("-1.5"); }, "01 06 00 04 FF F1 48 7F", 0},
    {"Command21", [](MainWindow &m) { m.Edit("fhGPRSaddr")->setText("247"); }, "01 06 00 01 00 F7 99 8C", 0},
    {"Command27", [](MainWindow &m) { m.Edit("SNEDTIME")->setText("1000"); }, "01 06 00 0B 03 E8 F8 B6", 0},
    {"Command6", [](MainWindow &m) { m.Combo("bt")->setCurrentIndex(11); }, "01 06 00 03 00 0B 38 0D", 0},
    {"Command34", [](MainWindow &m) { m.Combo("UP_speed1")->setCurrentIndex(1); }, "01 06 00 07 00 01 F9 CB", 0},
    {"Command60", [](MainWindow &m) { m.Combo("usart_PS")->setCurrentIndex(2); }, "01 06 00 09 00 02 D8 09", 0},
    {"Command3", [](MainWindow &m) { m.Combo("protocol")->setCurrentIndex(1); }, "01 06 00 0C 00 01 88 09", 0},
};

class RequestTable : public MainWindow, public ::testing::WithParamInterface<int> {};

TEST_P(RequestTable, AClickSendsTheFrameOfItsFieldsAndLogsIt) {
    const RequestRow &r = kRequests[GetParam()];
    SCOPED_TRACE(r.button);
    Make();
    OpenAt9600();
    Edit("Slaveaddr")->setText("1");
    if (r.fill)
        r.fill(*this);
    Button(r.button)->click();
    ASSERT_EQ(serial.written(Port()).size(), 1u);
    EXPECT_EQ(HexOf(serial.written(Port())[0]), r.frame);
    EXPECT_EQ(w->ReplyKind, r.replyKind);
    EXPECT_EQ(Monitor(), kInitialMonitor + QStringLiteral("提示: 已打开 COM1 波特率 9600, 校验 None, 停止位 1\n发送: \n") +
                             QString::fromLatin1(r.frame) + "\n");
    EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RequestTable, ::testing::Range(0, int(std::size(kRequests))),
                         [](const auto &info) { return std::string(kRequests[info.param].button); });

TEST_F(MainWindow, ClosedPortRecordsTheKindClearsTheFieldAndSaysSo) {
    Make();
    Edit("TC")->setText("19.9");
    Edit("Slaveaddr")->setText("1");
    Button("Command8")->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("串口未打开!"));
    EXPECT_EQ(boxes.shown[0].title, kTitle);
    EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(w->ReplyKind, 2);
    EXPECT_EQ(Edit("TC")->text(), "");
    EXPECT_EQ(Monitor(), kInitialMonitor);

    Button("Command36")->click();
    EXPECT_EQ(w->ReplyKind, 8);
    EXPECT_EQ(Edit("random_ID")->text(), " ");
    Combo("UP_speed1")->setCurrentIndex(1);
    Button("Command35")->click();
    EXPECT_EQ(Combo("UP_speed1")->currentIndex(), -1);
    for (const auto &port : serial.ports)
        EXPECT_TRUE(port.second.written.empty());
}

struct BadInputRow {
    const char *label;
    const char *button;
    std::function<void(MainWindow &)> fill;
    const char *message;
    MsgIcon icon;
};

const BadInputRow kBadInputs[] = {
    {"Address256", "Command8", [](MainWindow &m) { m.Edit("Slaveaddr")->setText("256"); },
     "站地址必须是0到247之间的整数 (0为广播地址)", MsgIcon::Information},
    {"AddressMinus1", "Command20", [](MainWindow &m) { m.Edit("Slaveaddr")->setText("-1"); },
     "站地址必须是0到247之间的整数 (0为广播地址)", MsgIcon::Information},
    {"AddressEmpty", "Command35", [](MainWindow &m) { m.Edit("Slaveaddr")->setText(""); },
     "站地址必须是0到247之间的整数 (0为广播地址)", MsgIcon::Information},
    {"AddressText", "Command36", [](MainWindow &m) { m.Edit("Slaveaddr")->setText("abc"); },
     "站地址必须是0到247之间的整数 (0为广播地址)", MsgIcon::Information},
    {"Station0", "Command21", [](MainWindow &m) { m.Edit("fhGPRSaddr")->setText("0"); },
     "站地址必须是1到247之间的整数", MsgIcon::Information},
    {"Station248", "Command21", [](MainWindow &m) { m.Edit("fhGPRSaddr")->setText("248"); },
     "站地址必须是1到247之间的整数", MsgIcon::Information},
    {"Station65536", "Command21", [](MainWindow &m) { m.Edit("fhGPRSaddr")->setText("65536"); },
     "站地址必须是1到247之间的整数", MsgIcon::Information},
    {"StationBlank", "Command21", [](MainWindow &m) { m.Edit("fhGPRSaddr")->setText(" "); },
     "站地址必须是1到247之间的整数", MsgIcon::Information},
    {"OffsetAboveTheCaption", "Command9", [](MainWindow &m) { m.Edit("tadjust")->setText("12.8"); }, "偏移值必须是-12.8到12.7之间的数 (步长0.1)",
     MsgIcon::Information},
    {"OffsetBelowTheCaption", "Command9", [](MainWindow &m) { m.Edit("tadjust")->setText("-12.9"); }, "偏移值必须是-12.8到12.7之间的数 (步长0.1)",
     MsgIcon::Information},
    {"IntervalMinus1", "Command27", [](MainWindow &m) { m.Edit("SNEDTIME")->setText("-1"); },
     "自动发送时间间隔必须是1到65535之间的整数 (单位0.1秒, 模块不接受0)", MsgIcon::Information},
    {"OffsetText", "Command9", [](MainWindow &m) { m.Edit("tadjust")->setText("x"); }, "偏移值必须是-12.8到12.7之间的数 (步长0.1)",
     MsgIcon::Information},
    {"OffsetTooBig", "Command9", [](MainWindow &m) { m.Edit("tadjust")->setText("3276.8"); }, "偏移值必须是-12.8到12.7之间的数 (步长0.1)",
     MsgIcon::Information},
    {"ProtocolPrompt", "Command3", {}, "请先选择\r\n", MsgIcon::None},
    {"ProtocolTyped", "Command3", [](MainWindow &m) { m.Combo("protocol")->setEditText("协议3"); }, "请先选择\r\n",
     MsgIcon::None},
    {"NoBaud", "Command6", {}, "请先选择\r\n", MsgIcon::None},
    {"NoSensor", "Command34", [](MainWindow &m) { m.Combo("UP_speed1")->setCurrentIndex(-1); }, "请先选择\r\n",
     MsgIcon::None},
    {"NoStopBits", "Command64", {}, "请先选择\r\n", MsgIcon::None},
    {"NoParity", "Command60", {}, "请先选择\r\n", MsgIcon::None},
};

class BadInput : public MainWindow, public ::testing::WithParamInterface<int> {};

TEST_P(BadInput, IsAnsweredByABoxAndNothingElseHappens) {
    const BadInputRow &r = kBadInputs[GetParam()];
    Make();
    OpenAt9600();
    Edit("Slaveaddr")->setText("1");
    Edit("TC")->setText("1.1");
    Edit("random_ID")->setText("7");
    Combo("UP_speed1")->setCurrentIndex(1);
    w->ReplyKind = 7;
    if (r.fill)
        r.fill(*this);
    const QString before = Monitor();

    Button(r.button)->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8(r.message));
    EXPECT_EQ(boxes.shown[0].title, kTitle);
    EXPECT_EQ(boxes.shown[0].icon, r.icon);
    EXPECT_EQ(w->ReplyKind, 7);
    EXPECT_TRUE(serial.written(Port()).empty());
    EXPECT_EQ(Monitor(), before);
    EXPECT_EQ(Edit("TC")->text(), "1.1");
    EXPECT_EQ(Edit("random_ID")->text(), "7");
    if (QString::fromLatin1(r.button) != "Command34") {
        EXPECT_EQ(Combo("UP_speed1")->currentIndex(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::Range(0, int(std::size(kBadInputs))),
                         [](const auto &info) { return std::string(kBadInputs[info.param].label); });

// ---- replies ----

struct ReplyRow {
    const char *label;
    const char *button;
    std::uint16_t reg;  // the register the button reads or writes
    // A read's reply of one register: what the module holds there, which it answers with in the
    // shape of whatever was asked. Any other frame: the module's answer to every request.
    ByteFrame reply;
    std::function<void(MainWindow &)> check;
    std::function<void(MainWindow &)> before = {};  // what the operator did before the read
};

const ReplyRow kReplies[] = {
    {"Temperature", "Command8", 0x0000, Hex("01 03 02 00 FD 79 C5"),
     [](MainWindow &m) { EXPECT_EQ(m.Edit("TC")->text(), "25.3"); }},
    {"SensorError", "Command8", 0x0000, Hex("01 03 02 F8 00 FB 84"),
     [](MainWindow &m) { EXPECT_EQ(m.Edit("TC")->text(), QStringLiteral("错误")); }},
    {"Offset", "Command10", 0x0004, Hex("01 03 02 FF F1 38 30"),
     [](MainWindow &m) { EXPECT_EQ(m.Edit("tadjust")->text(), "-1.5"); }},
    {"Interval", "Command26", 0x000B, Hex("01 03 02 01 2C B8 09"),
     [](MainWindow &m) { EXPECT_EQ(m.Edit("SNEDTIME")->text(), "300"); }},
    {"HardwareId", "Command36", 0x0021, Hex("01 03 02 AB CD 06 E1"),
     [](MainWindow &m) { EXPECT_EQ(m.Edit("random_ID")->text(), "43981"); }},
    {"Address", "Command20", 0x0001, WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}),
     [](MainWindow &m) { EXPECT_EQ(m.Edit("fhGPRSaddr")->text(), "7"); }},
    {"AutoSendOn", "Command2", 0x000A, WithCrc({0x01, 0x03, 0x02, 0x00, 0x01}),
     [](MainWindow &m) { EXPECT_EQ(m.Get<LampWidget>("autosenden")->fillColor(), QColor(255, 0, 0)); }},
    {"AutoSendOff", "Command2", 0x000A, WithCrc({0x01, 0x03, 0x02, 0x00, 0x00}),
     [](MainWindow &m) { EXPECT_EQ(m.Get<LampWidget>("autosenden")->fillColor(), QColor(0, 0, 0)); }},
    {"Baud43000ShowsAs9600", "Command7", 0x0003, WithCrc({0x01, 0x03, 0x02, 0x00, 0x08}),
     [](MainWindow &m) { EXPECT_EQ(m.Combo("bt")->currentText(), "9600"); }},
    {"BaudBeyondTheList", "Command7", 0x0003, WithCrc({0x01, 0x03, 0x02, 0x00, 0x0C}),
     [](MainWindow &m) { EXPECT_EQ(m.Combo("bt")->currentText(), "2400"); }},
    {"Protocol", "Command24", 0x000C, WithCrc({0x01, 0x03, 0x02, 0x00, 0x01}),
     [](MainWindow &m) { EXPECT_EQ(m.Combo("protocol")->currentText(), QStringLiteral("协议2")); }},
    // Text typed into the editable list and confirmed with Enter is no entry of the list.
    {"ProtocolBeyondTheListAfterTyping", "Command24", 0x000C, WithCrc({0x01, 0x03, 0x02, 0x00, 0x02}),
     [](MainWindow &m) {
         EXPECT_EQ(m.Combo("protocol")->count(), 2);
         EXPECT_EQ(m.Combo("protocol")->currentIndex(), 1);
     },
     [](MainWindow &m) {
         QComboBox *p = m.Combo("protocol");
         p->setCurrentIndex(1);
         p->lineEdit()->setText(QStringLiteral("协议3"));
         QTest::keyClick(p->lineEdit(), Qt::Key_Return);
     }},
    {"SensorBeyondTheList", "Command35", 0x0007, WithCrc({0x01, 0x03, 0x02, 0x00, 0x02}),
     [](MainWindow &m) { EXPECT_EQ(m.Combo("UP_speed1")->currentIndex(), -1); }},
    {"StopBits", "Command65", 0x0008, WithCrc({0x01, 0x03, 0x02, 0x00, 0x02}),
     [](MainWindow &m) { EXPECT_EQ(m.Combo("usart_stop")->currentText(), "2.0"); }},
    {"Parity", "Command55", 0x0009, WithCrc({0x01, 0x03, 0x02, 0x00, 0x01}),
     [](MainWindow &m) { EXPECT_EQ(m.Combo("usart_PS")->currentText(), "ODD"); }},
    {"ExceptionIsLoggedNotShown", "Command8", 0x0000, Hex("01 83 02 C0 F1"),
     [](MainWindow &m) {
         EXPECT_EQ(m.Edit("TC")->text(), "");
         EXPECT_TRUE(m.Monitor().endsWith(QStringLiteral("提示: 异常应答: 功能 03, 代码 02 (非法数据地址)\n")));
     }},
    {"ResetEcho", "Command13", 0x0109,
     WithCrc({0x01, 0x06, 0x01, 0x09, std::uint8_t(build::ResetGuard >> 8), std::uint8_t(build::ResetGuard & 0xFF)}),
     [](MainWindow &m) {
         ASSERT_EQ(m.boxes.shown.size(), 1u);
         EXPECT_EQ(m.boxes.shown[0].text, QStringLiteral("复位成功"));
         EXPECT_EQ(m.boxes.shown[0].title, kTitle);
         EXPECT_EQ(m.boxes.shown[0].icon, MsgIcon::None);
     }},
    {"ResetExceptionSaysNothing", "Command13", 0x0109, Hex("01 86 02 C3 A1"),
     [](MainWindow &m) {
         EXPECT_TRUE(m.boxes.shown.empty());
         // The exception, and what it means for the reset: too late after power-up.
         EXPECT_TRUE(m.Monitor().endsWith(QStringLiteral("提示: 异常应答: 功能 06, 代码 02 (非法数据地址)\n"
                                                         "提示: 模块拒绝复位: 模块只在上电后2秒内接受复位通信参数, "
                                                         "请给模块重新上电, 并在2秒内发送\n")))
             << m.Monitor().toStdString();
     }},
};

class ReplyTable : public MainWindow, public ::testing::WithParamInterface<int> {};

TEST_P(ReplyTable, AReplyFillsTheFieldAtThePollThatCompletesIt) {
    const ReplyRow &r = kReplies[GetParam()];
    Make();
    OpenAt9600();
    Edit("Slaveaddr")->setText("1");
    Combo("bt")->setCurrentIndex(3);
    if (r.before)
        r.before(*this);
    const bool held = r.reply.size() == 7 && r.reply[1] == 0x03 && r.reply[2] == 0x02;
    if (held) {
        module.regs[r.reg] = static_cast<std::uint16_t>(r.reply[3] << 8 | r.reply[4]);
        ModuleAnswers();
    } else {
        AnswerWith(r.reply);
    }
    Button(r.button)->click();

    // A whole frame needs no idle gap: the first poll that gathers it decodes it.
    time.advance(cComm::PollIntervalMs);
    r.check(*this);
    // The monitor shows the frame that came on the line.
    const ByteFrame &onTheLine = held ? module.answered.back() : r.reply;
    if (held) {
        EXPECT_EQ(module.answered.size(), 1u);
        EXPECT_EQ(onTheLine.size(), 9u) << "the reply to a read of two";
    }
    EXPECT_TRUE(Monitor().contains(QStringLiteral("接收: \n") + QString::fromStdString(HexOf(onTheLine)) + "\n"))
        << Monitor().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyTable, ::testing::Range(0, int(std::size(kReplies))),
                         [](const auto &info) { return std::string(kReplies[info.param].label); });

TEST_F(MainWindow, AFrameWithABadCrcChangesNothingAndIsSaidAsSuch) {
    Make();
    OpenAt9600();
    Edit("Slaveaddr")->setText("1");
    AnswerWith(Hex("01 03 04 00 FD 00 01 AA 04"));  // its CRC is AA 03
    Button("Command8")->click();
    time.advance(1000);
    EXPECT_EQ(Edit("TC")->text(), "");
    EXPECT_FALSE(Monitor().contains(QStringLiteral("接收")));
    EXPECT_TRUE(Monitor().endsWith(QStringLiteral("提示: 校验错误: 01 03 04 00 FD 00 01 AA 04\n")));
}

TEST_F(MainWindow, AnUnaskedFrameLaterIsDecodedUnderTheSameKind) {
    Make();
    OpenAt9600();
    Edit("Slaveaddr")->setText("1");
    module.regs[0x0000] = 253;
    ModuleAnswers();
    Button("Command8")->click();
    time.advance(1000);
    ASSERT_EQ(Edit("TC")->text(), "25.3");
    time.advance(5000);
    serial.arrive(Port(), WithCrc({0x01, 0x03, 0x02, 0x00, 0xFA}));
    time.advance(1000);
    EXPECT_EQ(Edit("TC")->text(), "25");
}

// ---- the bt guard ----

TEST_F(MainWindow, DeviceBaudListNeverStaysOn43000) {
    Make();
    QComboBox *bt = Combo("bt");
    bt->setCurrentIndex(8);
    EXPECT_EQ(bt->currentText(), "9600");

    // Even a choice that slipped past the change signal is mended when the focus leaves.
    {
        const QSignalBlocker block(bt);
        bt->setCurrentIndex(8);
    }
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(bt, &out);
    EXPECT_EQ(bt->currentText(), "9600");
}

// ---- the monitor ----

TEST_F(MainWindow, ClearLeavesOneSpaceAndTheNextLineFollowsIt) {
    Make();
    Button("Command23")->click();
    EXPECT_EQ(Monitor(), " ");
    w->AddMonitorText(QStringLiteral("发送: \r\n01 02"));
    EXPECT_EQ(Monitor(), QStringLiteral(" 发送: \n01 02\n"));
    MonitorView *pane = Get<MonitorView>("txtMonitor");
    EXPECT_TRUE(pane->atBottom()) << "the pane shows its last line";
}

TEST_F(MainWindow, WhatIsTypedInTheMonitorChangesNothing) {
    Make();
    MonitorView *pane = Get<MonitorView>("txtMonitor");
    QTest::keyClicks(pane, "note ");
    QTest::keyClick(pane, Qt::Key_Return);
    QTest::keyClick(pane, Qt::Key_Backspace);
    EXPECT_EQ(Monitor(), kInitialMonitor);
    w->AddMonitorText("abc");
    EXPECT_EQ(Monitor(), kInitialMonitor + "abc\n");
}

// ---- detection ----

TEST_F(MainWindow, DetectionLogsEveryAttemptAndSelectsWhereTheModuleAnswered) {
    Make({1, 2, 5});
    Combo("ComboPort")->setCurrentIndex(0);
    Combo("Combt")->setCurrentIndex(5);
    const ByteFrame answer = WithCrc({0x01, 0x03, 0x0A, 0, 0xFD, 0, 1, 0, 0, 0, 5, 0, 0});
    onRequest = [&](int port, const ByteFrame &) {
        if (port == 5 && serial.ports[5].baudCode == GetBaudCode(2400))
            serial.arrive(port, answer);
    };
    Button("Command23")->click();
    w->Command1_Click();
    EXPECT_EQ(w->ReplyKind, -1);
    EXPECT_FALSE(Button("Command1")->isEnabled());
    EXPECT_EQ(Combo("bt")->currentText(), "300");
    EXPECT_EQ(Edit("fhGPRSaddr")->text(), " ");
    ASSERT_NE(w->oAC, nullptr);

    for (int guard = 0; w->oAC && guard < 100000; ++guard)
        time.runNext();
    ASSERT_EQ(w->oAC, nullptr);

    const QString text = Monitor();
    EXPECT_TRUE(text.startsWith(QStringLiteral(" 开始检测: COM-1, 波特率 = 300\n完成检测: COM-1, 波特率 = 300, 通讯超时\n")))
        << text.left(200).toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("开始检测: COM-5, 波特率 = 2400\n收到: \n    ") +
                              QString::fromStdString(HexOf(answer)) +
                              QStringLiteral("\n完成检测: COM-5, 波特率 = 2400, 通讯正常\n检测完成!\n")))
        << text.right(300).toStdString();
    EXPECT_EQ(Combo("ComboPort")->currentText(), "COM5");
    EXPECT_EQ(Combo("Combt")->currentText(), "2400");
    EXPECT_TRUE(Button("Command1")->isEnabled());
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_EQ(w->ReplyKind, -1);
    // The probe went out as the broadcast read of five registers.
    EXPECT_EQ(HexOf(serial.written(1).front()), "00 03 00 00 00 05 84 18");

    // After the scan the window stays idle on bursts until a command sets another kind.
    serial.arrive(5, answer);
    time.advance(1000);
    EXPECT_FALSE(w->Timer1->isActive());
    EXPECT_TRUE(Monitor().endsWith(QStringLiteral("检测完成!\n")));
}

TEST_F(MainWindow, ClosingDuringDetectionEndsItAndUnloadRunsOnce) {
    Make({1});
    w->Command1_Click();
    time.advance(400);
    ASSERT_NE(w->oAC, nullptr);
    w->close();
    EXPECT_EQ(w->oAC, nullptr);
    EXPECT_EQ(w->oComm, nullptr);
    EXPECT_FALSE(serial.isOpen(1));
    time.advance(5000);  // nothing is left to tick
    w->close();
    w.reset();
}

} // namespace
