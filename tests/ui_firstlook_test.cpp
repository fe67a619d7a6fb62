// What someone new to the tool meets first, checked as it is drawn: with the fonts the window
// chooses (the Song face, or the CJK face that stands in for it), at the window's own size.
// Offscreen, over the in-memory serial library and virtual time; under xvfb-run with
// QT_QPA_PLATFORM=xcb and VN47P_SHOTS=DIR it also saves what it looked at, as pictures.
#include "platform/FileDialog.h"
#include "support/Frames.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"
#include "device/LineAdvice.h"
#include "ui/HintWrap.h"
#include "ui/MonitorView.h"
#include "ui/PortComboBox.h"
#include "ui/TemperatureChart.h"
#include "ui/WindowPlace.h"
#include "ui/frmMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace vn47p;

namespace {

using test::WithCrc;

class FirstLook : public ::testing::Test, public test::FakeWindow {
public:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { w.reset(); }

    // Saves what a check looked at, when the run asks for pictures.
    static void Shot(QWidget *widget, const char *name) {
        const QString dir = qEnvironmentVariable("VN47P_SHOTS");
        if (!dir.isEmpty())
            widget->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }
    // The window, shown at its own size, with COM8 a network port beside the ports given.
    void ShowWithNetworkPort(std::set<int> ports) {
        serial.refuse[8].reason = SIO_R_NONE;
        serial.refuse[8].network = true;
        serial.devices[8] = "tcp://192.168.100.200:4001";
        ports.insert(8);
        Make(std::move(ports));
        w->show();
    }
    // The room a closed box has for its text, as its style lays it out.
    static int TextRoom(QComboBox *box) {
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = box->isEditable();
        opt.frame = box->hasFrame();
        return box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width() - 2;
    }
};

// Every entry of every list reads whole in its closed box, and in the list dropped down.
TEST_F(FirstLook, EveryListShowsItsWholeEntry) {
    serial.refuse[100] = {SIO_R_BUSY, {}, {}, {}, {}};
    serial.refuse[100].holderPid = 4242;
    serial.refuse[100].holderName = "minicom";
    ShowWithNetworkPort({1, 3, 100});
    for (QComboBox *box : w->findChildren<QComboBox *>()) {
        const auto *port = qobject_cast<PortComboBox *>(box);
        for (int i = 0; i < box->count(); ++i) {
            box->setCurrentIndex(i);
            const QString shown = port ? port->closedText() : box->itemText(i);
            SCOPED_TRACE(box->objectName().toStdString() + ": " + box->itemText(i).toStdString());
            EXPECT_LE(box->fontMetrics().horizontalAdvance(shown), TextRoom(box));
            EXPECT_FALSE(shown.contains(QChar(0x2026))) << "cut short: " << shown.toStdString();
        }
    }
    Shot(w.get(), "lists");
}

// Turning to another module (another port or station) clears the fields its predecessor's
// replies filled; what the operator typed since, and the same module under its broadcast
// address or after a refresh of the port list, keep theirs.
TEST_F(FirstLook, AnotherPortOrStationClearsTheFieldsReadFromTheModuleBefore) {
    struct Row {
        const char *name;
        const char *readAt;  // 地址 of the reads
        std::function<void(FirstLook &)> turn;
        bool cleared;
    };
    const Row rows[] = {
        {"another station", "1", [](FirstLook &t) { t.Edit("Slaveaddr")->setText("2"); }, true},
        {"another port",
         "1",
         [](FirstLook &t) {
             t.Click("cmdClosePort");
             t.Combo("ComboPort")->setCurrentIndex(1);
         },
         true},
        {"the port closed, then the same one again",
         "1",
         [](FirstLook &t) {
             t.Click("cmdClosePort");
             t.Combo("ComboPort")->setCurrentIndex(1);
             t.Combo("ComboPort")->setCurrentIndex(0);
         },
         true},
        {"the port list made afresh", "1",
         [](FirstLook &t) {
             t.Click("cmdClosePort");
             t.w->ComboPort_DropDown();
         },
         false},
        {"from the broadcast to the address that answered", "0",
         [](FirstLook &t) { t.Edit("Slaveaddr")->setText("1"); }, false},
        {"from the broadcast to another address", "0", [](FirstLook &t) { t.Edit("Slaveaddr")->setText("5"); },
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        module.regs[0x0007] = 1;  // PT1000
        module.regs[0x000C] = 1;  // protocol 2
        Make({1, 3});
        ModuleAnswers();
        OpenAt("9600");
        Edit("Slaveaddr")->setText(QString::fromLatin1(row.readAt));
        Click("cmdReadAll");
        time.advance(3000);
        ASSERT_EQ(Combo("UP_speed1")->currentText(), "PT1000");
        ASSERT_EQ(Edit("random_ID")->text(), "4660");
        // The operator's own offset, typed after the read, is his whatever module it goes to.
        Edit("tadjust")->selectAll();
        QTest::keyClicks(Edit("tadjust"), "1.5");
        row.turn(*this);
        const std::pair<const char *, QString> fields[] = {
            {"TC", Edit("TC")->text()},
            {"random_ID", Edit("random_ID")->text()},
            {"fhGPRSaddr", Edit("fhGPRSaddr")->text()},
            {"SNEDTIME", Edit("SNEDTIME")->text()},
            {"UP_speed1", Combo("UP_speed1")->currentText()},
            {"usart_stop", Combo("usart_stop")->currentText()},
            {"bt", Combo("bt")->currentText()},
        };
        for (const auto &[name, text] : fields)
            EXPECT_EQ(text.isEmpty(), row.cleared) << name << ": " << text.toStdString();
        EXPECT_EQ(Combo("protocol")->currentText(), row.cleared ? QStringLiteral("请选择") : QStringLiteral("协议2"));
        EXPECT_EQ(Edit("tadjust")->text(), "1.5");
        w.reset();
    }
}

// The tool's long lines (the advice after three requests without a reply, 统计, the opening of
// a network port) fit the monitor at the window's size, with time stamps on or off, and say
// all they said.
TEST_F(FirstLook, LongHintsWrapToTheMonitorsWidth) {
    for (const bool stamps : {false, true}) {
        SCOPED_TRACE(stamps ? "with time stamps" : "without");
        ShowWithNetworkPort({1});
        if (stamps)
            Get<QAction>("mnuShowTime")->trigger();
        Combo("ComboPort")->setCurrentIndex(1);
        Click("cmdOpenPort");
        ASSERT_TRUE(w->oComm->PortOpen());
        Click("cmdClosePort");
        Combo("ComboPort")->setCurrentIndex(0);
        Click("cmdOpenPort");
        for (int i = 0; i < 3; ++i) {
            Click("Command8");
            time.advance(2000);
        }
        Get<QAction>("mnuStats")->trigger();
        auto *pane = Get<MonitorView>("txtMonitor");
        const QStringList lines = pane->toPlainText().split(QLatin1Char('\n'));
        const int room = pane->viewport()->width() - 8;
        for (const QString &line : lines)
            EXPECT_LE(pane->fontMetrics().horizontalAdvance(line), room) << line.toStdString();
        // Joined again, each says what it said.
        EXPECT_EQ(Count(QStringLiteral("网络端口: 波特率、校验和停止位由服务器设定, 此处的设置不起作用")), 1);
        EXPECT_EQ(Count(QStringLiteral("提示: ") + device::NoReplyAdvice()), 1);
        EXPECT_EQ(Count(QStringLiteral("统计: 发送 3, 应答 0, 无应答 3")), 1);
        EXPECT_GT(lines.size(), Monitor().split(QLatin1Char('\n')).size()) << "nothing was long enough to wrap";
        Shot(pane, stamps ? "hints-stamped" : "hints");
    }
}

TEST(HintWrap, BreaksAtBlanksThenBetweenChineseThenAnywhere) {
    const QFontMetrics fm(QApplication::font());
    const int w = fm.horizontalAdvance(QStringLiteral("0123456789"));
    struct Row {
        const char *text;
        const char *wrapped;
    } rows[] = {
        {"short", "short"},
        {"aaaa bbbb cccc", "aaaa \n      bbbb \n      cccc"},
        {"一二三四五六七八九十一二三四五六七八", nullptr},
        {"/dev/serial/by-id/usb-FTDI", nullptr},
        {"aa, bb, cc, dd, ee, ff", nullptr},
    };
    for (const Row &row : rows) {
        const QString text = QString::fromUtf8(row.text);
        const QString out = WrapToWidth(text, fm, w);
        SCOPED_TRACE(out.toStdString());
        if (row.wrapped && fm.horizontalAdvance(QStringLiteral("aaaa bbbb ")) > w) {
            EXPECT_EQ(out, QString::fromUtf8(row.wrapped));
        }
        EXPECT_EQ(UnwrapLines(out), text);
        for (const QString &line : out.split(QLatin1Char('\n'))) {
            EXPECT_LE(fm.horizontalAdvance(line), w);
            EXPECT_FALSE(line.trimmed().startsWith(QLatin1Char(','))) << "a line begins with a comma";
        }
    }
}

// Each save dialog offers its own kind of file, and a name typed without an extension gets it.
TEST_F(FirstLook, EachSaveDialogHasItsOwnFilterAndSuffix) {
    struct Row {
        const char *what;
        std::function<void(FirstLook &)> ask;
        const char *suffix;
    };
    const Row rows[] = {
        {"the monitor's 保存", [](FirstLook &t) { t.Get<QAction>("mnuSave")->trigger(); }, "txt"},
        {"the chart's 导出CSV",
         [](FirstLook &t) {
             t.Click("cmdChart");
             t.w->findChild<TemperatureChart *>()->findChild<QPushButton *>("cmdExportCsv")->click();
         },
         "csv"},
        {"the chart's 导出图片",
         [](FirstLook &t) {
             t.Click("cmdChart");
             t.w->findChild<TemperatureChart *>()->findChild<QPushButton *>("cmdExportPng")->click();
         },
         "png"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Make();
        files.asked.clear();
        row.ask(*this);
        ASSERT_EQ(files.asked.size(), 1u);
        EXPECT_EQ(DefaultSuffix(files.asked[0].filter), QString::fromLatin1(row.suffix));
        EXPECT_TRUE(files.asked[0].proposedPath.endsWith(QLatin1Char('.') + QLatin1String(row.suffix)));
        w.reset();
    }
}

// The real dialog behind the seam takes its default suffix from the filter it is given.
TEST(FileDialogs, TheDialogAddsTheSuffixOfItsFilter) {
    const std::pair<const char *, const char *> rows[] = {
        {"文本文件 (*.txt);;所有文件 (*)", "txt"},
        {"CSV 文件 (*.csv);;所有文件 (*)", "csv"},
        {"PNG 图片 (*.png);;所有文件 (*)", "png"},
        {"所有文件 (*)", ""},
        {"Pictures (*.png *.jpg)", "png"},
    };
    for (const auto &[filter, suffix] : rows) {
        SCOPED_TRACE(filter);
        EXPECT_EQ(DefaultSuffix(QString::fromUtf8(filter)), QString::fromLatin1(suffix));
        QString seen = QStringLiteral("(no dialog)");
        QTimer::singleShot(0, [&seen] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QFileDialog *>(top); dialog && dialog->isVisible()) {
                    seen = dialog->defaultSuffix();
                    dialog->reject();
                }
        });
        QtFileDialogs dialogs;
        EXPECT_TRUE(dialogs.saveFileName(nullptr, QStringLiteral("t"), QDir::tempPath(), QString::fromUtf8(filter)).isEmpty());
        EXPECT_EQ(seen, QString::fromLatin1(suffix));
    }
}

TEST(WindowPlace, BesideTheMainWindowWhereItFits) {
    const QSize chart(860, 480), least(520, 320);
    struct Row {
        const char *name;
        QRect main, screen;
        QRect at;
    } rows[] = {
        {"to the right", {600, 300, 700, 540}, {0, 0, 2560, 1440}, {1308, 300, 860, 480}},
        {"to the left", {1800, 100, 700, 540}, {0, 0, 2560, 1440}, {932, 100, 860, 480}},
        {"below, slid onto the screen", {100, 100, 700, 540}, {0, 0, 900, 1200}, {40, 648, 860, 480}},
        {"above", {100, 600, 700, 540}, {0, 0, 900, 1200}, {40, 112, 860, 480}},
        {"up its edge to stay on the screen", {600, 1000, 700, 440}, {0, 0, 2560, 1440}, {1308, 960, 860, 480}},
        {"on a second screen", {2600, 200, 700, 540}, {2560, 0, 1920, 1080}, {3308, 200, 860, 480}},
        // A main window in the middle of a full HD screen leaves 604 pixels either side.
        {"narrower, where the room is", {612, 286, 696, 508}, {0, 0, 1920, 1080}, {1316, 286, 604, 480}},
        // Nowhere beside it, even made smaller: the place that covers least of it.
        {"on the left made smaller, the right side too narrow", {600, 300, 700, 540}, {0, 0, 1280, 1024},
         {0, 300, 592, 480}},
        {"where it covers least", {300, 250, 700, 540}, {0, 0, 1280, 1024}, {300, 0, 860, 480}},
        {"a screen smaller than the window", {50, 40, 700, 540}, {0, 0, 800, 600}, {0, 0, 860, 480}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QRect r = PlaceBeside(row.main, chart, least, row.screen);
        EXPECT_EQ(r, row.at) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }
}

// The chart opens beside the main window the first time, on its screen; later where it was left.
TEST_F(FirstLook, TheChartOpensBesideTheMainWindow) {
    Make();
    w->show();
    Click("cmdChart");
    auto *chart = w->findChild<TemperatureChart *>();
    ASSERT_NE(chart, nullptr);
    const QRect screen = w->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(chart->frameGeometry().topLeft())) << chart->x() << "," << chart->y();
    // Its frame's corner: the system may draw its frame wider than the main window's.
    EXPECT_EQ(chart->frameGeometry().topLeft(),
              PlaceBeside(w->frameGeometry(), QSize(860, 480), chart->minimumSizeHint().expandedTo(chart->minimumSize()),
                          screen)
                  .topLeft());
    chart->close();
    chart->move(screen.topLeft());
    Click("cmdChart");
    EXPECT_EQ(chart->pos(), screen.topLeft());
    Shot(chart, "chart");
}

} // namespace
