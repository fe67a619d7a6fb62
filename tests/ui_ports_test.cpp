// The window's port controls as a Linux user meets them, offscreen over the fake serial
// library: which device and why, in 提示 lines; the list made afresh when it drops down; the
// device as each entry's tool tip; one line when the device goes away under the open port.
#include "serial/cComm.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"

#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>

using namespace vn47p;

namespace {

// The text a fresh monitor holds. NewLines() requires it as a prefix and cuts off exactly its
// length, so a change to the window's opening lines has to be made here too.
const QString kInitialMonitor = QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n");
// The advice for a port without access when the refusal names no group: dialout is filled in.
// $USER is expected literally, for the reader's own shell to expand.
const QString kFix = QStringLiteral("把用户加入 dialout 组: sudo adduser $USER dialout, 然后重新登录");
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0";

// SioPortInfo is filled by position here and in the tables below: the reason comes first, further
// device names third, the group fourth and the system's own message fifth. Reordering those
// members would silently change what the tests set up.
SioPortInfo Refused(SioReason reason, std::string group = {}) { return {reason, {}, {}, std::move(group), {}}; }
// An empty name is allowed: the window is then expected to say "(pid 4242)" alone, without the
// program part.
SioPortInfo Held(long long pid, std::string name) {
    SioPortInfo why = Refused(SIO_R_BUSY);
    why.holderPid = pid;
    why.holderName = std::move(name);
    return why;
}
// The path goes into staleLock, not lockFile. That is what selects the text about a process that
// has ended and the advice to delete the file as root.
SioPortInfo Stale(std::string lock) {
    SioPortInfo why = Held(999, "vn47p-debug");
    why.staleLock = std::move(lock);
    return why;
}

// Leaves the holder's pid and name at their defaults and sets lockFile, the combination expected
// to read as a lock without a process number.
SioPortInfo NamelessLock(std::string lock) {
    SioPortInfo why = Refused(SIO_R_BUSY);
    why.lockFile = std::move(lock);
    return why;
}
// A pid and a name are given as in Held(), but with lockHost set the window must present them as
// belonging to that host and say that this machine cannot look the process up.
SioPortInfo OtherHostsLock(std::string lock, std::string host) {
    SioPortInfo why = Held(4242, "minicom");
    why.lockFile = std::move(lock);
    why.lockHost = std::move(host);
    return why;
}

// A test first fills serial.devices and serial.refuse, then calls Make() with the port numbers
// that can be opened, because the window probes the ports while it loads. Changes made after
// Make() show only at the next drop-down or open. The base classes are public so that the lambdas
// in kOpens can reach the controls and the fake library.
class PortControls : public ::testing::Test, public test::FakeWindow {
public:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    // Destroys the window while the fakes it works on still exist.
    void TearDown() override { w.reset(); }

    QComboBox *Ports() { return Combo("ComboPort"); }
    QStringList Entries() {
        QStringList items;
        for (int i = 0; i < Ports()->count(); ++i)
            items << Ports()->itemText(i);
        return items;
    }
    // The entry must be given in full, with its 占用 mark if it has one. An entry that is not in the
    // list yields an empty string, just like one without a tip, so compare with a tip that isn't
    // empty.
    QString TipOf(const QString &entry) {
        return Ports()->itemData(Ports()->findText(entry), Qt::ToolTipRole).toString();
    }
    // showPopup() is the step that renews the list; hiding it again leaves the box closed for the
    // next step of the test.
    void DropDown() {
        Ports()->showPopup();
        Ports()->hidePopup();
    }
    // The monitor's lines after the two it starts with.
    QStringList NewLines() {
        // The result covers everything since the window was made, not since the last call, so
        // later checks in a test must list the earlier lines again.
        QString text = Monitor();
        EXPECT_TRUE(text.startsWith(kInitialMonitor));
        text = text.mid(kInitialMonitor.size());
        // Without this the last line's newline would give an extra empty entry: "a\nb\n" must
        // become {a, b}.
        if (text.endsWith('\n'))
            text.chop(1);
        // Splitting an empty string gives one empty entry, not none, so the case of no new lines
        // is handled apart.
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
};

// The two ways of being refused differ: COM2 and COM4 without access are left out of the list and
// only named in the monitor, while the busy COM34 stays in the list with its mark and is named as
// well.
TEST_F(PortControls, LoadNamesEveryPortInTheWayAndListsTheRestWithTheirDevices) {
    serial.devices = {{1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}, {4, "/dev/ttyS3"}, {33, "/dev/ttyUSB0"},
                      {34, "/dev/ttyUSB1"}};
    serial.refuse[2] = Refused(SIO_R_NOACCESS);
    serial.refuse[4] = Refused(SIO_R_NOACCESS, "uucp");
    serial.refuse[34] = Refused(SIO_R_BUSY);
    // SIO_R_NONE means nothing is in the way. The entry is here only to give COM33 a second name,
    // which must become the second line of its tip.
    serial.refuse[33] = {SIO_R_NONE, {}, {kById}, {}, {}};
    Make({1, 33});

    EXPECT_EQ(Entries(), (QStringList{"COM1", "COM33", QStringLiteral("COM34 占用")}));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(NewLines(), (QStringList{
                              QStringLiteral("提示: COM2 (/dev/ttyS1) 无访问权限, ") + kFix,
                              QStringLiteral("提示: COM4 (/dev/ttyS3) 无访问权限, 把用户加入 uucp 组: sudo adduser "
                                             "$USER uucp, 然后重新登录"),
                              QStringLiteral("提示: COM34 (/dev/ttyUSB1) 设备被占用"),
                          }));
    EXPECT_EQ(TipOf("COM1"), "/dev/ttyS0");
    EXPECT_EQ(TipOf("COM33"), QString::fromStdString("/dev/ttyUSB0\n" + kById));
    EXPECT_EQ(TipOf(QStringLiteral("COM34 占用")), QStringLiteral("占用\n/dev/ttyUSB1"));
    // The closed box shows the device of the entry chosen.
    EXPECT_EQ(Ports()->currentText(), "COM1");
    EXPECT_EQ(Ports()->toolTip(), "/dev/ttyS0");
    Ports()->setCurrentIndex(1);
    EXPECT_EQ(Ports()->toolTip(), TipOf("COM33"));
    // Exactly a hundred probes and no other call: an open, or a second round of probing, would
    // fail this. The selection changed above, so choosing an entry must not touch the library
    // either.
    EXPECT_EQ(serial.callNames(), std::vector<std::string>(100, "sio_probe")) << "the load opens nothing";
}

// A lock file that holds a port with no process of this machine to name is marked 占用 like any
// other holder, its tip says why, and the hint names the file and what to do.
TEST_F(PortControls, APortHeldByALockFileWithoutALocalProcessIsMarkedAndNamed) {
    serial.devices = {{1, "/dev/ttyS0"}, {33, "/dev/ttyUSB0"}, {34, "/dev/ttyUSB1"}};
    serial.refuse[33] = NamelessLock("/run/lock/LCK..ttyUSB0");
    serial.refuse[34] = OtherHostsLock("/run/lock/LCK..ttyUSB1", "bench-pc-2");
    Make({1});

    EXPECT_EQ(Entries(), (QStringList{"COM1", QStringLiteral("COM33 占用"), QStringLiteral("COM34 占用")}));
    EXPECT_EQ(TipOf(QStringLiteral("COM33 占用")),
              QStringLiteral("占用: 锁文件 /run/lock/LCK..ttyUSB0 中没有进程号\n/dev/ttyUSB0"));
    EXPECT_EQ(TipOf(QStringLiteral("COM34 占用")),
              QStringLiteral("占用: 另一台主机 bench-pc-2 上的进程 (程序 minicom, pid 4242)\n/dev/ttyUSB1"));
    EXPECT_EQ(NewLines(),
              (QStringList{
                  QStringLiteral("提示: COM33 (/dev/ttyUSB0) 设备被占用: 锁文件 /run/lock/LCK..ttyUSB0 中没有进程号 "
                                 "(空的或无法读取), 满 30 秒之前按占用处理; 如果没有程序使用此串口, 请删除它: rm -f "
                                 "/run/lock/LCK..ttyUSB0"),
                  QStringLiteral("提示: COM34 (/dev/ttyUSB1) 设备被占用: 锁文件 /run/lock/LCK..ttyUSB1 由另一台主机 "
                                 "bench-pc-2 上的进程 (程序 minicom, pid 4242) 建立, 本机无法查看该进程; "
                                 "如果那里已没有程序使用此串口, 请删除它: rm -f /run/lock/LCK..ttyUSB1"),
              }));
}

// A port without access does not count as found: the message box still appears, and the monitor
// line tells the user that a device exists after all.
TEST_F(PortControls, WithOnlyPortsOutOfReachTheBoxStillSaysNoneWasFound) {
    serial.devices = {{1, "/dev/ttyS0"}};
    serial.refuse[1] = Refused(SIO_R_NOACCESS);
    Make({});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("未发现串口!"));
    EXPECT_EQ(Ports()->count(), 0);
    EXPECT_EQ(NewLines(), QStringList{QStringLiteral("提示: COM1 (/dev/ttyS0) 无访问权限, ") + kFix});
}

// One way an attempt to open COM3 can end. The line is compared whole, as UTF-8, and must be the
// only one the monitor gained.
struct OpenRow {
    const char *name;
    std::function<void(PortControls &)> before;  // after the load, before the click
    const char *line;                            // what the monitor says last
    bool opens;
};

// The conditions are set after the load on purpose: a port refused for lack of access at load
// would not be in the list to be opened. The names become test names, so they must be unique and
// hold only letters, digits and underscores.
const OpenRow kOpens[] = {
    {"Opened",
     [](PortControls &t) {
         // Position 2 is Even and position 1 is two stop bits, as the expected line spells out.
         t.Combo("Parity")->setCurrentIndex(2);
         t.Combo("StopBit")->setCurrentIndex(1);
     },
     "提示: 已打开 COM3 (/dev/ttyUSB0) 波特率 9600, 校验 Even, 停止位 2", true},
    {"NoRights", [](PortControls &t) { t.serial.refuse[3] = Refused(SIO_R_NOACCESS); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 权限不够, 把用户加入 dialout 组: sudo adduser $USER dialout, 然后重新登录",
     false},
    {"HeldByAnotherProgram", [](PortControls &t) { t.serial.refuse[3] = Refused(SIO_R_BUSY); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 设备被占用", false},
    {"HeldByAProgramTheLockNames", [](PortControls &t) { t.serial.refuse[3] = Held(4242, "minicom"); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 设备被占用 (程序 minicom, pid 4242)", false},
    {"HeldByAProcessWithoutAName", [](PortControls &t) { t.serial.refuse[3] = Held(4242, ""); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 设备被占用 (pid 4242)", false},
    {"StaleLockOfAnotherUser", [](PortControls &t) { t.serial.refuse[3] = Stale("/run/lock/LCK..ttyUSB0"); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 设备被占用: 锁文件 /run/lock/LCK..ttyUSB0 由已结束的进程 (程序 vn47p-debug, "
     "pid 999) 留下, 请以 root 身份或用 sudo 删除: rm -f /run/lock/LCK..ttyUSB0",
     false},
    {"StaleLockWithBlanksInItsName", [](PortControls &t) { t.serial.refuse[3] = Stale("/run/lock/LCK..my port"); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 设备被占用: 锁文件 /run/lock/LCK..my port 由已结束的进程 (程序 vn47p-debug, "
     "pid 999) 留下, 请以 root 身份或用 sudo 删除: rm -f '/run/lock/LCK..my port'",
     false},
    {"LockFileThatNamesNoProcess", [](PortControls &t) { t.serial.refuse[3] = NamelessLock("/run/lock/LCK..ttyUSB0"); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 设备被占用: 锁文件 /run/lock/LCK..ttyUSB0 中没有进程号 (空的或无法读取), "
     "满 30 秒之前按占用处理; 如果没有程序使用此串口, 请删除它: rm -f /run/lock/LCK..ttyUSB0",
     false},
    {"LockOfAnotherHost",
     [](PortControls &t) { t.serial.refuse[3] = OtherHostsLock("/run/lock/LCK..ttyUSB0", "bench-pc-2"); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 设备被占用: 锁文件 /run/lock/LCK..ttyUSB0 由另一台主机 bench-pc-2 上的进程 "
     "(程序 minicom, pid 4242) 建立, 本机无法查看该进程; 如果那里已没有程序使用此串口, 请删除它: rm -f "
     "/run/lock/LCK..ttyUSB0",
     false},
    {"Unplugged", [](PortControls &t) { t.serial.openable.erase(3); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 设备不存在", false},
    {"RateWithoutCode", [](PortControls &t) { t.Combo("Combt")->setCurrentIndex(9); },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 不支持此波特率", false},
    {"RateTheDeviceRefuses",
     [](PortControls &t) {
         // SIO_FAIL alone does not decide the text: the SIO_R_BADRATE reason does.
         // SetUpFailsAfterTheOpen returns the same code with another reason and expects another
         // message.
         t.serial.failWith["sio_ioctl"] = SIO_FAIL;
         t.serial.failInfo = Refused(SIO_R_BADRATE);
     },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: 不支持此波特率", false},
    {"SystemSaysWhy",
     [](PortControls &t) {
         // For SIO_R_OTHER the system's message is shown word for word after 失败.
         t.serial.failWith["sio_open"] = SIO_OPENFAIL;
         t.serial.failInfo = {SIO_R_OTHER, {}, {}, {}, "Input/output error"};
     },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: Input/output error", false},
    {"SetUpFailsAfterTheOpen",
     [](PortControls &t) {
         // This call fails only after the device was opened, yet the attempt as a whole must count
         // as failed, with PortOpen() false.
         t.serial.failWith["sio_DTR"] = SIO_FAIL;
         t.serial.failInfo = {SIO_R_OTHER, {}, {}, {}, "Broken pipe"};
     },
     "提示: 打开 COM3 (/dev/ttyUSB0) 失败: Broken pipe", false},
};

class OpenTable : public PortControls, public ::testing::WithParamInterface<int> {};

TEST_P(OpenTable, EveryOpenSaysWhereAndHowOrWhyNot) {
    const OpenRow &r = kOpens[GetParam()];
    serial.devices = {{3, "/dev/ttyUSB0"}};
    Make({3});
    // Position 5 is 9600. It is set before the row's own step so that a row can replace it, as
    // RateWithoutCode does with position 9.
    Combo("Combt")->setCurrentIndex(5);
    r.before(*this);
    Click("cmdOpenPort");
    EXPECT_EQ(w->oComm->PortOpen(), r.opens);
    EXPECT_EQ(Button("cmdClosePort")->isEnabled(), r.opens);
    EXPECT_EQ(NewLines(), QStringList{QString::fromUtf8(r.line)});
    EXPECT_TRUE(boxes.shown.empty());
}

// The parameter is an index into kOpens, and the range follows the table's size, so a new row runs
// without a change here.
INSTANTIATE_TEST_SUITE_P(Table, OpenTable, ::testing::Range(0, int(std::size(kOpens))),
                         [](const auto &info) { return std::string(kOpens[info.param].name); });

TEST_F(PortControls, TheListIsMadeAfreshEachTimeItDropsDownWhileThePortIsClosed) {
    serial.devices = {{1, "/dev/ttyS0"}, {3, "/dev/ttyS2"}};
    Make({1, 3});
    Ports()->setCurrentIndex(1);
    ASSERT_EQ(Ports()->currentText(), "COM3");

    // An adapter is plugged in; the chosen port stays chosen.
    serial.openable = {1, 3, 33};
    serial.devices[33] = "/dev/ttyUSB0";
    serial.refuse[33] = {SIO_R_NONE, {}, {kById}, {}, {}};
    DropDown();
    EXPECT_EQ(Entries(), (QStringList{"COM1", "COM3", "COM33"}));
    EXPECT_EQ(Ports()->currentText(), "COM3");
    EXPECT_EQ(Ports()->toolTip(), "/dev/ttyS2");
    EXPECT_EQ(TipOf("COM33"), QString::fromStdString("/dev/ttyUSB0\n" + kById));

    // Another one comes without rights: said once, not at every drop-down.
    serial.devices[34] = "/dev/ttyUSB1";
    serial.refuse[34] = Refused(SIO_R_NOACCESS);
    DropDown();
    // The second drop-down finds the same refusal again and must add no line.
    DropDown();
    EXPECT_EQ(NewLines(), QStringList{QStringLiteral("提示: COM34 (/dev/ttyUSB1) 无访问权限, ") + kFix});

    // The chosen port goes away: nothing is chosen in its place.
    serial.openable = {1, 33};
    DropDown();
    EXPECT_EQ(Entries(), (QStringList{"COM1", "COM33"}));
    // Falling back to COM1 would let the next click open a port the user never picked.
    EXPECT_EQ(Ports()->currentIndex(), -1);
    EXPECT_EQ(Ports()->toolTip(), "");

    // While a port is open the list stays as it is.
    Ports()->setCurrentIndex(0);
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());
    // A renewed list would now lose COM33 and gain COM2, so an unchanged one shows that no renewal
    // took place.
    serial.openable = {1, 2};
    // Forgets the calls made by the open, so that the check below sees only what the drop-down
    // does.
    serial.calls.clear();
    DropDown();
    EXPECT_EQ(Entries(), (QStringList{"COM1", "COM33"}));
    EXPECT_TRUE(serial.calls.empty());
}

TEST_F(PortControls, ADeviceGoneUnderTheOpenPortIsSaidOnceAndTheControlsStay) {
    serial.devices = {{1, "/dev/ttyUSB0"}};
    Make({1});
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());
    serial.failWith["sio_read"] = SIO_BADPORT;
    // Long enough for many failing reads; a message for each of them would show up in the line
    // count.
    time.advance(2000);
    const QStringList lines = NewLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("提示: 已打开 COM1 (/dev/ttyUSB0)")));
    EXPECT_EQ(lines[1], QStringLiteral("提示: 串口已断开"));
    // The port still counts as open after the loss: the user has to close it before Open is
    // offered again.
    EXPECT_TRUE(w->oComm->PortOpen());
    EXPECT_TRUE(Button("cmdClosePort")->isEnabled());
    EXPECT_FALSE(Button("cmdOpenPort")->isEnabled());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(PortControls, APortThatBecomesBusyStaysListedAndChosenAndOpeningItSaysWhoHoldsIt) {
    serial.devices = {{1, "/dev/ttyS0"}, {33, "/dev/ttyUSB0"}};
    Make({1, 33});
    Ports()->setCurrentIndex(1);
    ASSERT_EQ(Ports()->currentText(), "COM33");

    // Another program takes the port while the list is up.
    serial.refuse[33] = Held(4242, "minicom");
    DropDown();
    EXPECT_EQ(Entries(), (QStringList{"COM1", QStringLiteral("COM33 占用")}));
    // The entry's text went from "COM33" to "COM33 占用", so keeping the choice cannot rest on
    // comparing whole entry texts.
    EXPECT_EQ(Ports()->currentIndex(), 1) << "the chosen port stays chosen";
    EXPECT_EQ(Ports()->toolTip(), QStringLiteral("占用: 程序 minicom, pid 4242\n/dev/ttyUSB0"));
    Click("cmdOpenPort");
    EXPECT_FALSE(w->oComm->PortOpen());
    // The first line comes from the drop-down that found the port taken, the second from the
    // failed open. The load added none, as the port was still free then.
    EXPECT_EQ(NewLines(), (QStringList{
                              QStringLiteral("提示: COM33 (/dev/ttyUSB0) 设备被占用 (程序 minicom, pid 4242)"),
                              QStringLiteral("提示: 打开 COM33 (/dev/ttyUSB0) 失败: 设备被占用 (程序 minicom, pid 4242)"),
                          }));
    // What is stored is the position in the list, 1, not the port number 33, and it is stored
    // although the open failed.
    EXPECT_EQ(settings.values.value("Config/ComPort"), "1");

    // It lets go: the same entry, unmarked, still chosen, opens.
    serial.refuse.erase(33);
    DropDown();
    EXPECT_EQ(Entries(), (QStringList{"COM1", "COM33"}));
    EXPECT_EQ(Ports()->currentText(), "COM33");
    Click("cmdOpenPort");
    EXPECT_TRUE(w->oComm->PortOpen());
    EXPECT_TRUE(serial.isOpen(33));
}

TEST_F(PortControls, OpenWithNoPortChosenSaysSo) {
    Make({});
    ASSERT_EQ(boxes.shown.size(), 1u);
    Click("cmdOpenPort");
    EXPECT_EQ(NewLines(), QStringList{QStringLiteral("提示: 未选择串口")});
    EXPECT_FALSE(w->oComm->PortOpen());

    // A remembered position that is no entry of today's list leaves nothing chosen too.
    w.reset();
    // Positions 0 and 1 are all that a list of two ports has, so 5 matches nothing and must not be
    // bent to the nearest entry.
    settings.values["Config/ComPort"] = "5";
    Make({1, 2});
    ASSERT_EQ(Ports()->currentIndex(), -1);
    Click("cmdOpenPort");
    EXPECT_EQ(NewLines(), QStringList{QStringLiteral("提示: 未选择串口")});
    EXPECT_EQ(settings.values.value("Config/ComPort"), "5") << "nothing chosen, nothing written";
}

} // namespace
