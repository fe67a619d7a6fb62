// What the window tells someone new to the module: the rate it starts at, what a request that
// got no reply was tried with and what to check after several, the question that follows the
// module's line settings after a write of them or a reset, and another program reading the
// port. Offscreen, over the in-memory serial library and virtual time.
#include "BuildSettings.h"
#include "codec/Codec.h"
#include "device/Device.h"
#include "serial/cComm.h"
#include "support/Frames.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"
#include "ui/frmMain.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace vn47p;

namespace {

using test::WithCrc;

// The opening of the advice line, without the text after it. The tests count how often it occurs
// in the pane, so the wording that follows can change without touching them.
const QString kAdvice = QStringLiteral("提示: 连续 3 次无应答");

class Newcomer : public ::testing::Test, public test::FakeWindow {
public:
    // No window is made here, unlike in a fixture that opens the port at once. Each test calls
    // Start or Make itself and can first set the controls or the state of the serial library.
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { w.reset(); }

    // The window as a first start makes it, the port opened as it is then.
    void Start(const char *station = "1") {
        Make();
        Edit("Slaveaddr")->setText(QString::fromLatin1(station));
        Click("cmdOpenPort");
        ASSERT_TRUE(w->oComm->PortOpen());
        // Clears the pane after the open, so that the tests count only the lines that come later.
        Click("Command23");
    }
    // The last request, echoed back as the module echoes a write (from its own address).
    void Echo(std::uint8_t from = 1) {
        ASSERT_FALSE(serial.written(1).empty());
        // Takes the last frame written to port 1, drops its two checksum bytes, puts in the
        // answering address and computes the checksum again. The address matters after a broadcast
        // to 0, which a module answers from its own.
        ByteFrame echo = serial.written(1).back();
        echo.resize(echo.size() - 2);
        echo[0] = from;
        Arrive(WithCrc(echo));
    }
    // The baud code and line mode the port was last set to.
    std::pair<long, long> LastIoctl() {
        // Searches from the newest call backwards, so a reopened port gives its new settings.
        // Without such a call the result is -1, -1, which no test expects.
        for (auto it = serial.calls.rbegin(); it != serial.calls.rend(); ++it)
            if (it->fn == "sio_ioctl")
                return {it->args.at(0), it->args.at(1)};
        return {-1, -1};
    }
    QString Text(const char *combo) { return Combo(combo)->currentText(); }
    void NoReplyTo(const char *button) {
        Click(button);
        // Two seconds of virtual time take the request past its timeout and the pause after it, so
        // the next click can send at once. One call stands for one failed request.
        time.advance(2000);
    }
};

TEST_F(Newcomer, AFirstStartOpensAtTheModulesFactoryRate) {
    Start();
    EXPECT_EQ(Text("Combt"), "9600");
    EXPECT_EQ(LastIoctl().first, 12) << "the serial layer's code of 9600";
    // What was chosen is what the next start finds.
    EXPECT_EQ(settings.values.value("Config/Baudrate"), "5");
}

TEST_F(Newcomer, NoReplyNamesWhatWasTriedAndAfterThreeInARowWhatToCheck) {
    Make();
    // The line settings are chosen before the port is opened and differ from the defaults in every
    // part, so the hint can't pass by printing fixed text.
    Combo("Combt")->setCurrentIndex(Combo("Combt")->findText("19200"));
    Combo("Parity")->setCurrentIndex(2);
    Combo("StopBit")->setCurrentIndex(1);
    Edit("Slaveaddr")->setText("7");
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());

    NoReplyTo("Command8");
    EXPECT_EQ(Count(QStringLiteral("提示: 无应答 (COM1 19200 Even 2, 站地址 7)\n")), 1) << Monitor().toStdString();
    NoReplyTo("Command20");
    EXPECT_EQ(Count(kAdvice), 0);
    NoReplyTo("Command36");
    ASSERT_EQ(Count(kAdvice), 1) << Monitor().toStdString();
    const QStringList lines = Monitor().split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.last().startsWith(kAdvice)) << "the advice follows the third 无应答";
    EXPECT_TRUE(lines.last().contains(QStringLiteral("vn47p-cli scan")));
    NoReplyTo("Command8");
    EXPECT_EQ(Count(kAdvice), 1) << "one line of advice, not one per failure";

    // A reply starts the count over.
    module.address = 7;
    Click("Command8");
    ArriveAnswer();
    NoReplyTo("Command8");
    NoReplyTo("Command8");
    EXPECT_EQ(Count(kAdvice), 1);
    NoReplyTo("Command8");
    EXPECT_EQ(Count(kAdvice), 2);
    // Four failures before the reply and three after it. The advice came with the third of each
    // run, so seven hints stand against two lines of advice.
    EXPECT_EQ(Count(QStringLiteral("提示: 无应答 (")), 7);
}

TEST_F(Newcomer, ANewOpenStartsTheCountOver) {
    Start();
    NoReplyTo("Command8");
    NoReplyTo("Command8");
    Click("cmdClosePort");
    Click("cmdOpenPort");
    // This is the third failure in all, but the first since the port was opened again, so no
    // advice may appear.
    NoReplyTo("Command8");
    EXPECT_EQ(Count(kAdvice), 0);
}

TEST_F(Newcomer, AfterTheEchoOfARateWriteYesReopensThePortAtTheModulesRate) {
    Start();
    boxes.answer = true;
    Combo("bt")->setCurrentIndex(Combo("bt")->findText("19200"));
    Click("Command6");
    // The question follows the module's echo, not the click: the echo is what shows that the new
    // rate was accepted.
    Echo();

    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, QStringLiteral("模块现在使用 19200, NONE, 1 停止位, 站地址 1. 是否按此重新打开串口?"));
    EXPECT_EQ(boxes.asked[0].title, QString::fromUtf8(build::ProgramTitle));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(w->oComm->PortOpen());
    EXPECT_EQ(LastIoctl().first, 13) << "reopened at 19200";
    EXPECT_EQ(Text("Combt"), "19200");
    EXPECT_EQ(settings.values.value("Config/Baudrate"), "6");
    EXPECT_EQ(Count(QStringLiteral("提示: 模块现在使用 19200, NONE, 1 停止位, 站地址 1\n")), 1);
    EXPECT_EQ(Count(QStringLiteral("提示: 已打开 COM1 波特率 19200, 校验 None, 停止位 1\n")), 1);
}

TEST_F(Newcomer, NoLeavesThePortAndTheControlsAndTheHintStays) {
    Start();
    boxes.answer = false;
    Combo("usart_PS")->setCurrentIndex(2);
    Click("Command60");
    // Taken after the write and before its echo, so the comparison below shows what answering no
    // did to the port's settings.
    const auto before = LastIoctl();
    Echo();

    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, QStringLiteral("模块现在使用 9600, EVEN, 1 停止位, 站地址 1. 是否按此重新打开串口?"));
    EXPECT_EQ(LastIoctl(), before);
    EXPECT_TRUE(w->oComm->PortOpen());
    EXPECT_EQ(Text("Parity"), "None");
    EXPECT_EQ(Edit("Slaveaddr")->text(), "1");
    EXPECT_EQ(Count(QStringLiteral("提示: 模块现在使用 9600, EVEN, 1 停止位, 站地址 1\n")), 1);
}

TEST_F(Newcomer, YesAfterAnAddressOrStopBitsWriteSetsThemInTheWindow) {
    Start();
    boxes.answer = true;
    Edit("fhGPRSaddr")->setText("3");
    Click("Command21");
    // The echo of the address write still comes from the old address 1. The write after it is
    // echoed from 3, the module's new one.
    Echo();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(Edit("Slaveaddr")->text(), "3");
    PassSettle();  // the port was opened again

    Combo("usart_stop")->setCurrentIndex(2);
    Click("Command64");
    Echo(3);
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[1].text, QStringLiteral("模块现在使用 9600, NONE, 2 停止位, 站地址 3. 是否按此重新打开串口?"));
    EXPECT_EQ(Text("StopBit"), "2");
    // The mode value combines parity, data bits and stop bits; the mask picks out the stop bits
    // alone.
    EXPECT_EQ(LastIoctl().second & STOP_2, STOP_2);
    // The next request goes to the new station.
    Click("Command8");
    EXPECT_EQ(serial.written(1).back().at(0), 3);
}

TEST_F(Newcomer, ARateThePcCannotSetIsSaidAndNotOffered) {
    Start();
    // The answer is set to yes on purpose: the port keeps its rate because the question isn't
    // asked, not because it was declined.
    boxes.answer = true;
    Combo("bt")->setCurrentIndex(Combo("bt")->findText("56000"));
    Click("Command6");
    Echo();
    EXPECT_TRUE(boxes.asked.empty());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("模块现在使用 56000, NONE, 1 停止位, 站地址 1. PC 端不能设置 56000 波特率, 无法按此重新打开串口."));
    EXPECT_EQ(Text("Combt"), "9600");
    EXPECT_EQ(LastIoctl().first, 12);
}

TEST_F(Newcomer, AfterAResetTheQuestionOffersTheFactoryLine) {
    Make();
    // Rate, parity and address all start away from the factory line, so that each check at the end
    // shows a real change.
    Combo("Combt")->setCurrentIndex(Combo("Combt")->findText("38400"));
    Combo("Parity")->setCurrentIndex(1);
    Edit("Slaveaddr")->setText("0");
    Click("cmdOpenPort");
    boxes.answer = true;
    std::vector<QString> order;
    // Runs while a box is open and notes its text. As long as no question has been asked it must
    // be a plain message; after that the latest question is taken. This gives the order of the two
    // kinds of box, which are recorded in separate lists.
    boxes.whileShown = [&] { order.push_back(boxes.asked.empty() ? boxes.shown.back().text : boxes.asked.back().text); };
    Click("Command13");
    // The reset went out as a broadcast, and the module answers from the address it had, 9. The
    // question names station 1 all the same, the address after a reset.
    Echo(9);

    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], QStringLiteral("复位成功"));
    EXPECT_EQ(order[1], QStringLiteral("模块现在使用 9600, NONE, 1 停止位, 站地址 1. 是否按此重新打开串口?"));
    EXPECT_EQ(Text("Combt"), "9600");
    EXPECT_EQ(Text("Parity"), "None");
    EXPECT_EQ(Text("StopBit"), "1");
    EXPECT_EQ(Edit("Slaveaddr")->text(), "1");
    EXPECT_EQ(LastIoctl(), (std::pair<long, long>{12, P_NONE | BIT_8 | STOP_1}));
}

TEST_F(Newcomer, AWriteThatChangesNothingForThePcAsksNothing) {
    // Station 0 is the broadcast address. The window can go on using it after the module has moved
    // to 5, so there is nothing to reopen and the hint is enough.
    Start("0");
    Edit("fhGPRSaddr")->setText("5");
    Click("Command21");
    Echo();
    EXPECT_TRUE(boxes.asked.empty()) << "the broadcast reaches the module at its new address too";
    EXPECT_EQ(Count(QStringLiteral("提示: 模块现在使用 9600, NONE, 1 停止位, 站地址 5\n")), 1);
}

TEST_F(Newcomer, AnotherProgramWithThePortOpenIsSaidRightAfterTheOpen) {
    serial.sharing[1] = {true, {4321, "cat"}};
    Start();
    // Start cleared the line that its own open wrote, so the single one counted below belongs to
    // this second open.
    Click("cmdClosePort");
    Click("cmdOpenPort");
    EXPECT_EQ(Count(QStringLiteral("提示: COM1: 另一个程序可能正在读取此串口 (程序 cat, pid 4321), 模块的应答会被它读走; "
                                   "请关闭那个程序\n")),
              1);
    NoReplyTo("Command8");
    EXPECT_EQ(Count(QStringLiteral("另一个程序可能正在读取此串口")), 1) << "once per open";
}

TEST_F(Newcomer, BytesTakenByAnotherReaderAreSaidWithTheNextNoReply) {
    Start();
    // Set after the open, so the open had nothing to report and the missing reply brings it up.
    // With no process known, the line leaves out the part in brackets that names the program.
    serial.sharing[1] = {true, {}};
    NoReplyTo("Command8");
    const QStringList lines = Monitor().split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("提示: 无应答 (")));
    EXPECT_EQ(lines.last(), QStringLiteral("提示: COM1: 另一个程序可能正在读取此串口, 模块的应答会被它读走; 请关闭那个程序"));
}

} // namespace
