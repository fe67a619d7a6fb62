// The monitor as a technician's tool: its context menu (time stamps, saving the log, the counts)
// and the toolkit's own texts in Chinese. Offscreen, over the in-memory serial library and
// virtual time.
#include "BuildSettings.h"
#include "codec/Codec.h"
#include "serial/cComm.h"
#include "support/Frames.h"
#include "support/FullDisk.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"
#include "ui/Chinese.h"
#include "ui/MonitorText.h"
#include "ui/SongFont.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include "ui/MonitorView.h"
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace vn47p;

namespace {

// qApp is null until a QApplication object exists, so one has to be built before any test here
// runs.
QApplication &App() { return *qApp; }

// ---- start-up ----

TEST(Startup, TheToolkitsOwnTextsAreChineseAndItsBoxesAndTipsInTheSongFace) {
    ASSERT_TRUE(InstallChinese(App())) << "qtbase_zh_CN.qm (package qt6-translations-l10n) not found";

    QString ok, boxFace, labelFace, buttonFace;
    // The timer is set before the box opens because show blocks until the box is closed. The zero
    // timer fires inside the box's own event loop, where the box is the active modal widget.
    // Capturing the locals by reference holds because the click at the end is what lets show
    // return.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QAbstractButton *button = box->button(QMessageBox::Ok);
        ASSERT_NE(button, nullptr);
        ok = button->text();
        boxFace = box->font().family();
        // The label is looked up by the object name Qt gives a message box's text. If no label has
        // that name, labelFace stays empty and the comparison with the Song family below fails.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            labelFace = label->font().family();
        buttonFace = button->font().family();
        button->click();
    });
    // Under the main window, whose style sheet keeps its children from inheriting fonts.
    test::FakeWindow host;
    host.Make();
    QtMessageBoxes().show(host.w.get(), QStringLiteral("复位成功"), QString::fromUtf8(build::ProgramTitle),
                          MsgIcon::None);
    EXPECT_EQ(ok, QStringLiteral("确定"));
    EXPECT_EQ(boxFace, SongFamily());
    EXPECT_EQ(labelFace, SongFamily());
    EXPECT_EQ(buttonFace, SongFamily());
    EXPECT_EQ(QToolTip::font().family(), SongFamily());
}

// ---- the texts ----

TEST(MonitorText, StatsLine) {
    // The fields follow the order of the printed line up to the exceptions, then come the number
    // of timed replies, their total and the longest. In the second row 69 ms over 3 replies give
    // the mean 23. Exceptions are counted among the answers: 3 answered, 1 unanswered and 1
    // checksum error make the 5 sent. With nothing timed, mean and maximum print as a dash instead
    // of dividing by zero.
    const struct {
        device::LineStats s;
        const char *line;
    } rows[] = {
        {{}, "统计: 发送 0, 应答 0, 无应答 0, 校验错误 0, 异常应答 0, 往返 平均 -, 最大 -, 不符 0"},
        {{5, 3, 1, 1, 1, 3, 69, 41}, "统计: 发送 5, 应答 3, 无应答 1, 校验错误 1, 异常应答 1, 往返 平均 23 ms, 最大 41 ms, 不符 0"},
        // The mean rounds to the nearest millisecond, a half upwards.
        {{2, 2, 0, 0, 0, 2, 101, 51}, "统计: 发送 2, 应答 2, 无应答 0, 校验错误 0, 异常应答 0, 往返 平均 51 ms, 最大 51 ms, 不符 0"},
        {{3, 3, 0, 0, 0, 3, 100, 50}, "统计: 发送 3, 应答 3, 无应答 0, 校验错误 0, 异常应答 0, 往返 平均 33 ms, 最大 50 ms, 不符 0"},
        // Echoes that differ from what was written come last.
        {{2, 2, 0, 0, 0, 2, 20, 10, 1}, "统计: 发送 2, 应答 2, 无应答 0, 校验错误 0, 异常应答 0, 往返 平均 10 ms, 最大 10 ms, 不符 1"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(StatsLine(r.s), QString::fromUtf8(r.line));
}

// The blank at the end belongs to the stamp, so it can be put straight in front of a line. The
// rows with 7 seconds and 3 milliseconds show that the fields are padded with zeros to a fixed
// width.
TEST(MonitorText, TimeStampAndProposedName) {
    EXPECT_EQ(MonitorTimeStamp(QTime(9, 41, 7, 215)), "09:41:07.215 ");
    EXPECT_EQ(MonitorTimeStamp(QTime(21, 5, 0, 3)), "21:05:00.003 ");
    EXPECT_EQ(ProposedLogName(QDateTime(QDate(2024, 5, 1), QTime(9, 41, 7))), QStringLiteral("监视记录-20240501-094107.txt"));
}

// ---- the window ----

const QRegularExpression kStamped(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) \\S"));
// Matches a whole line of upper-case byte pairs with single blanks between them. A stamp in front,
// a label or a blank at the end makes it fail, so it also proves that a hex line was left
// untouched.
const QRegularExpression kHexLine(QStringLiteral("^[0-9A-F]{2}( [0-9A-F]{2})*$"));

// Fixture with a window whose port is already open at 9600 for station 1. FakeWindow is a public
// base, so that the free function SaveOntoAFullDisk can reach the pane, the boxes and the file
// dialog through a reference.
class MonitorPane : public ::testing::Test, public test::FakeWindow {
public:
    // The translation is installed before Make builds the window, and the default locale is fixed
    // to C so that the machine's own locale doesn't decide how numbers are formatted.
    void SetUp() override {
        InstallChinese(App());
        QLocale::setDefault(QLocale::c());
        Make();
        Open();
    }
    // Destroys the window here, while the fixture's other members still exist, rather than leaving
    // it to the order in which members are destroyed.
    void TearDown() override { w.reset(); }

    // Used by SetUp and again after a close. If the port doesn't open, the assertion leaves this
    // function before the station address is set.
    void Open() {
        ASSERT_NO_FATAL_FAILURE(OpenAt("9600"));
        Edit("Slaveaddr")->setText("1");
    }
    QAction *Entry(const char *name) { return Get<QAction>(name); }
    MonitorView *Pane() { return Get<MonitorView>("txtMonitor"); }
    // Dropping empty parts removes the one after the final line break, so last() is the line
    // written last. The indexes can therefore differ from the pane's line numbers wherever the
    // pane holds an empty line; TextOfLines splits without dropping for that reason.
    QStringList Lines() { return Monitor().split('\n', Qt::SkipEmptyParts); }
    // A read answered, then a read nobody answers: three label lines with hex text, one hint.
    void Exchange() {
        // The first request is answered by hand through ArriveAnswer; the second gets nothing and
        // runs into its timeout when the virtual clock is moved on. The pane grows by seven lines:
        // three pairs of label and hex, then the hint.
        Click("Command8");
        ArriveAnswer();
        Click("Command20");
        // The no-reply and the quiet line after it, before the next request may go.
        time.advance(1200);
    }
};

TEST_F(MonitorPane, TheMenuKeepsTheChineseEditEntriesAndAddsItsOwnFive) {
    // A right click in the pane, as the operator gives it.
    QWidget *viewport = Pane()->viewport();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(viewport, &click);
    // The menu is still open when sendEvent returns, so it can be inspected here. QPointer turns
    // null when the menu is deleted, which the last check of this test relies on.
    QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);

    QStringList texts;
    QSet<QChar> keys;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        // Qt puts an entry's shortcut behind a tab in its text; taking the part before the tab
        // leaves the caption alone.
        const QString text = a->text().section('\t', 0, 0);
        texts << text;
        const int amp = text.indexOf('&');
        // The character behind the ampersand is the entry's access key. It is compared in upper
        // case because access keys ignore case. Entries without an ampersand, such as 全选, take no
        // part.
        if (amp >= 0) {
            const QChar key = text.at(amp + 1).toUpper();
            EXPECT_FALSE(keys.contains(key)) << "a shared key only moves the highlight: " << text.toStdString();
            keys.insert(key);
        }
    }
    // Has to stop the test when it fails: the indexes below count five back from the end and would
    // run out of the list.
    ASSERT_GE(texts.size(), 5);
    EXPECT_EQ(texts.mid(texts.size() - 5),
              QStringList({QStringLiteral("显示时间(&D)"), QStringLiteral("保存(&S)..."), QStringLiteral("统计(&N)"),
                           QStringLiteral("线路诊断(&L)"), QStringLiteral("温度曲线(&G)...")}));
    EXPECT_TRUE(texts.contains(QStringLiteral("复制(&C)"))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("全选"))) << texts.join(" | ").toStdString();
    // This list still holds the separators that texts left out. Counting five back finds the time
    // entry as long as no separator stands among the window's own five; one there would shift the
    // index to another entry.
    const QList<QAction *> actions = menu->actions();
    EXPECT_TRUE(actions.at(actions.size() - 5)->isCheckable());
    EXPECT_FALSE(actions.at(actions.size() - 5)->isChecked()) << "the time is off until asked for";

    menu->close();
    // An object given to deleteLater goes when its DeferredDelete event is handled, and no event
    // loop runs in the test to do that. Sending the posted events by hand makes the deletion
    // happen before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull()) << "each opening builds its own menu and lets it go";
}

TEST_F(MonitorPane, TheTimeGoesInFrontOfLabelLinesAndNeverOfHexText) {
    Exchange();
    for (const QString &line : Lines())
        EXPECT_FALSE(kStamped.match(line).hasMatch()) << "off by default: " << line.toStdString();
    // Remembers how many lines were there before the stamps were switched on, so that mid() below
    // looks at the later ones alone.
    const int plainLines = static_cast<int>(Lines().size());

    Entry("mnuShowTime")->trigger();
    // The setting is stored as soon as the entry is triggered, not when the window closes.
    EXPECT_EQ(settings.values.value("Config/ShowTime"), "1");
    // The stamps come from the real clock, not from the virtual time that drives the timeouts.
    // Readings taken before and after the exchange therefore bracket them, both ends included
    // because a stamp can fall in the same millisecond.
    const QTime before = QTime::currentTime();
    Exchange();
    Entry("mnuStats")->trigger();
    const QTime after = QTime::currentTime();

    const QStringList added = Lines().mid(plainLines);
    // Seven lines from Exchange and one from the count entry. The size is asserted because the
    // loop and the fixed indexes 6 and 7 below depend on it.
    ASSERT_EQ(added.size(), 8) << Monitor().toStdString();
    // Label and hex alternate for the three frames: labels at 0, 2 and 4, hex at 1, 3 and 5. The
    // hint is at 6 and the count line at 7, both stamped like labels.
    const int hexAt[] = {1, 3, 5};
    for (int i = 0; i < added.size(); ++i) {
        const QString &line = added.at(i);
        if (std::find(std::begin(hexAt), std::end(hexAt), i) != std::end(hexAt)) {
            EXPECT_TRUE(kHexLine.match(line).hasMatch()) << "a frame's hex stays copyable: " << line.toStdString();
            continue;
        }
        const QRegularExpressionMatch m = kStamped.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const QTime t = QTime::fromString(m.captured(1), QStringLiteral("hh:mm:ss.zzz"));
        if (before <= after) {  // not across midnight
            EXPECT_TRUE(before <= t && t <= after) << line.toStdString();
        }
    }
    EXPECT_TRUE(added.at(6).endsWith(QStringLiteral("提示: 无应答 (COM1 9600 None 1, 站地址 1)")));
    EXPECT_TRUE(added.at(7).contains(QStringLiteral(" 统计: ")));
    // The auto-detection's lines are label lines too.
    w->oAC_StartDetect(1, 9600);
    EXPECT_TRUE(kStamped.match(Lines().last()).hasMatch()) << Lines().last().toStdString();

    // Off again: lines from now on are plain, and what is in the pane stays as it was written.
    const QString stamped = Monitor();
    Entry("mnuShowTime")->trigger();
    EXPECT_EQ(settings.values.value("Config/ShowTime"), "0");
    Exchange();
    // Shows that switching off rewrites nothing, and makes the cut below valid: what follows the
    // old text is exactly what the second exchange added.
    ASSERT_TRUE(Monitor().startsWith(stamped));
    for (const QString &line : Monitor().mid(stamped.size()).split('\n', Qt::SkipEmptyParts))
        EXPECT_FALSE(kStamped.match(line).hasMatch()) << line.toStdString();
}

TEST_F(MonitorPane, TheTimeSettingIsRememberedAndReadBack) {
    // The first half checks the writing, the rows below the reading. After trimming, the text 1
    // alone means on; a missing value, 0, 2 and words all mean off.
    Entry("mnuShowTime")->trigger();
    ASSERT_EQ(settings.values.value("Config/ShowTime"), "1");

    const struct {
        const char *stored;  // null: never written
        bool on;
    } rows[] = {{"1", true}, {nullptr, false}, {"0", false}, {" 1 ", true}, {"yes", false}, {"2", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.stored ? r.stored : "(none)");
        // The old window goes before the stored value is changed, and Make then builds a new one
        // that has to read it as at a program start.
        w.reset();
        if (r.stored)
            settings.values["Config/ShowTime"] = r.stored;
        else
            settings.values.remove("Config/ShowTime");
        Make();
        EXPECT_EQ(Entry("mnuShowTime")->isChecked(), r.on);
        // No port is open in this window. A hint is enough, since it is written as a label line
        // and so shows whether the stamp is in force, not just whether the entry is ticked.
        w->AddHint(QStringLiteral("无应答"));
        EXPECT_EQ(kStamped.match(Lines().last()).hasMatch(), r.on) << Lines().last().toStdString();
    }
}

TEST_F(MonitorPane, TheCountLineTellsWhatTheLineDidSinceThePortOpened) {
    Entry("mnuStats")->trigger();
    EXPECT_EQ(Lines().last(), QStringLiteral("统计: 发送 0, 应答 0, 无应答 0, 校验错误 0, 异常应答 0, 往返 平均 -, 最大 -, 不符 0"));

    // The counts add up as 2 answers + 1 without reply + 1 checksum error = 4 sent. The exception
    // is one of the two answers, not a fifth ending.
    FourRequestsFourEndings();
    Entry("mnuStats")->trigger();
    EXPECT_EQ(Lines().last(),
              QStringLiteral("统计: 发送 4, 应答 2, 无应答 1, 校验错误 1, 异常应答 1, 往返 平均 35 ms, 最大 50 ms, 不符 0"));

    // Opening the port again starts the counts from zero, the mean and the maximum included.
    Click("cmdClosePort");
    Open();
    Entry("mnuStats")->trigger();
    EXPECT_EQ(Lines().last(), QStringLiteral("统计: 发送 0, 应答 0, 无应答 0, 校验错误 0, 异常应答 0, 往返 平均 -, 最大 -, 不符 0"));
}

TEST_F(MonitorPane, SaveWritesThePanesWholeTextAsUtf8) {
    Exchange();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("线路.txt"));
    {
        // A longer file of that name is replaced, not written over in part.
        QFile old(path);
        // The 4096 bytes are there to outlast a short log: if the save wrote over the start
        // without cutting the file, the rest of the x characters would still be read back and the
        // comparison would fail. The block closes the file before the save begins.
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    files.answer = path;
    Entry("mnuSave")->trigger();

    ASSERT_EQ(files.asked.size(), 1u);
    const QString proposed = QFileInfo(files.asked[0].proposedPath).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^监视记录-\\d{8}-\\d{6}\\.txt$")).match(proposed).hasMatch())
        << proposed.toStdString();
    EXPECT_TRUE(files.asked[0].filter.contains(QStringLiteral("*.txt")));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // A comparison of whole contents: it rules out a byte order mark, converted line ends and
    // left-over bytes of the old file alike.
    EXPECT_EQ(bytes, Monitor().toUtf8());
    EXPECT_TRUE(bytes.contains(QStringLiteral("提示: 无应答 (COM1 9600 None 1, 站地址 1)\n").toUtf8()));
    EXPECT_TRUE(boxes.shown.empty());

    // Cancelled: nothing written, nothing said.
    const QString before = Monitor();
    // The exchange after this makes the pane's text longer than the saved one, so that a save in
    // spite of the cancel would give other contents than before.
    files.answer.clear();
    Exchange();
    Entry("mnuSave")->trigger();
    saved.seek(0);
    EXPECT_EQ(saved.readAll(), before.toUtf8());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MonitorPane, AFileThatCannotBeWrittenGivesTheSystemsReasonAndChangesNothing) {
    Exchange();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two ways for the open itself to fail: a folder in the path that doesn't exist, and a path
    // that is a folder. Each has its own reason text, so the box can't be showing a fixed one.
    const struct {
        QString path;
        const char *reason;
    } rows[] = {
        {dir.filePath(QStringLiteral("无此文件夹/log.txt")), "此文件或目录不存在"},
        {dir.path(), "文件名指向一个目录"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        boxes.shown.clear();
        const QString text = Monitor();
        // A copy of all settings, so the comparison below notices any key that a failed save adds
        // or changes.
        const auto stored = settings.values;
        files.answer = r.path;
        Entry("mnuSave")->trigger();

        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text,
                  QStringLiteral("无法保存到 ") + QDir::toNativeSeparators(r.path) + ":\n" + QString::fromUtf8(r.reason));
        EXPECT_EQ(boxes.shown[0].title, QString::fromUtf8(build::ProgramTitle));
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Warning);
        EXPECT_EQ(Monitor(), text);
        EXPECT_EQ(settings.values, stored);
    }
    // The temporary folder has to be empty: the missing folder wasn't created, and no partly
    // written file was left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A save onto a disk that fills up midway: the file saved over is kept as it was, nothing of the
// attempt is left beside it, and the box names the file and the system's reason.
void SaveOntoAFullDisk(MonitorPane &t, const QString &dir, const QString &reason) {
    // The caller must have put the earlier log here with PutEarlierLog and brought the disk or the
    // size limit into its failing state first.
    const QString path = QDir(dir).filePath(QStringLiteral("keep.txt"));
    for (int i = 0; i < 40; ++i)
        t.Exchange();
    // The log has to be larger than the 4096 bytes that the size limit allows; a smaller one would
    // be saved without an error and the test would prove nothing. Forty exchanges are made to get
    // there.
    ASSERT_GT(t.Monitor().toUtf8().size(), 4096);
    t.boxes.shown.clear();
    t.files.answer = path;
    t.Entry("mnuSave")->trigger();

    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the earlier log\n"));
    ASSERT_EQ(t.boxes.shown.size(), 1u);
    EXPECT_EQ(t.boxes.shown[0].text, QStringLiteral("无法保存到 ") + QDir::toNativeSeparators(path) + ":\n" + reason);
    EXPECT_EQ(t.boxes.shown[0].icon, MsgIcon::Warning);
    // The pattern also catches names that begin with keep.txt, such as a temporary file made
    // beside the target. Other files in the folder are left out of the count.
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("keep.txt*")}, QDir::Files), QStringList{QStringLiteral("keep.txt")});
}

// The text is 16 bytes long. write may only fill QFile's buffer, so flush is part of the result:
// it is what hands the bytes to the system and reports a failure there.
bool PutEarlierLog(const QString &dir) {
    QFile old(QDir(dir).filePath(QStringLiteral("keep.txt")));
    return old.open(QIODevice::WriteOnly) && old.write("the earlier log\n") == 16 && old.flush();
}

TEST_F(MonitorPane, ASaveThatOutgrowsWhatTheSystemLetsItWriteKeepsTheOldFileAndSaysWhy) {
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(PutEarlierLog(dir.path()));
    // The log fits the write buffer, so only the flush at the end meets the failure.
    const test::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    // EFBIG is the system's error for a file growing past the process's size limit. The expected
    // text is taken from Qt, so it follows the system and language the test runs in.
    SaveOntoAFullDisk(*this, dir.path(), qt_error_string(EFBIG));
#else
    GTEST_SKIP() << "a file-size limit is a POSIX resource limit";
#endif
}

TEST_F(MonitorPane, ASaveOntoAFullTmpfsKeepsTheOldFileAndSaysWhy) {
    const QString dir = test::FullTmpfs();
    if (dir.isEmpty())
        GTEST_SKIP() << "no full tmpfs: run by tests/fulldisk.sh where a mount namespace can be had";
    // The earlier log has to be written before FillUp, which leaves no room for it.
    ASSERT_TRUE(PutEarlierLog(dir));
    ASSERT_TRUE(test::FillUp(dir));
    SaveOntoAFullDisk(*this, dir, qt_error_string(ENOSPC));
}

// ---- the pane: selecting, copying, following ----

class MonitorPaneShown : public MonitorPane {
public:
    // On() needs a viewport with its real size and layout, hence the show and the round of events.
    // The clipboard belongs to the whole application, so text from a test before this one is
    // cleared.
    void SetUp() override {
        MonitorPane::SetUp();
        w->show();
        QApplication::processEvents();
        QApplication::clipboard()->clear();
    }
    // A point of the viewport on the given line, which must be on screen.
    QPoint On(qint64 line) {
        // Scans downwards for the first pixel row that the pane assigns to the line and returns a
        // point two pixels further in, clear of the border with the line above. A line that isn't
        // found is recorded as a failure, but the test goes on with the point 0,0.
        for (int y = 0; y < Pane()->viewport()->height(); ++y)
            if (Pane()->lineAt(QPoint(10, y)) == line)
                return QPoint(10, y + 2);
        ADD_FAILURE() << "line " << line << " is not on screen";
        return QPoint();
    }
    // Lines first..last of the pane's text, each with its break.
    QString TextOfLines(int first, int last) {
        // Empty parts are kept here, so that the list index equals the pane's line number, as On()
        // and the selection use it.
        const QStringList lines = Monitor().split('\n');
        QString t;
        for (int i = first; i <= last; ++i)
            t += lines.at(i) + '\n';
        return t;
    }
    QString Clipboard() { return QApplication::clipboard()->text(); }
    QAction *MenuEntry(QMenu *menu, const QString &text) {
        for (QAction *a : menu->actions())
            if (a->text().section('\t', 0, 0) == text)
                return a;
        return nullptr;
    }
};

TEST_F(MonitorPaneShown, AClickAShiftClickAndADragSelectWholeLinesThatCtrlCCopies) {
    Exchange();
    Pane()->scrollToLine(0);
    QWidget *viewport = Pane()->viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, On(1));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, On(3));
    QTest::keyClick(Pane(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), TextOfLines(1, 3));
    EXPECT_TRUE(Clipboard().startsWith(QStringLiteral("自动查找功能只能接一个设备\n"))) << Clipboard().toStdString();

    // Upwards from where the drag began, the lines in their order.
    QTest::mousePress(viewport, Qt::LeftButton, {}, On(5));
    // Built by hand as a move during a drag: no button of its own, but the left one among those
    // held down.
    QMouseEvent move(QEvent::MouseMove, On(2), viewport->mapToGlobal(On(2)), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, On(2));
    EXPECT_EQ(Pane()->selectionFirst(), 2);
    EXPECT_EQ(Pane()->selectionLast(), 5);
    QTest::keyClick(Pane(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), TextOfLines(2, 5));

    // A frame's hex line alone copies as the frame.
    ASSERT_EQ(Monitor().split('\n').at(4), QStringLiteral("01 03 00 00 00 02 C4 0B"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, On(4));
    QTest::keyClick(Pane(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), QStringLiteral("01 03 00 00 00 02 C4 0B\n"));
}

TEST_F(MonitorPaneShown, CtrlAAndCtrlCCopyWhatASaveWrites) {
    for (int i = 0; i < 5000; ++i)  // past the slices a save writes in
        Exchange();
    QTest::keyClick(Pane(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Pane(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), Monitor());
    // 5000 exchanges of seven lines are 35000, so this also shows that the pane doesn't drop its
    // oldest lines at that length.
    EXPECT_GT(Pane()->lineCount(), 30000);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    files.answer = dir.filePath(QStringLiteral("log.txt"));
    Entry("mnuSave")->trigger();
    QFile saved(files.answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The clipboard still holds the copy made before the save, so the save itself can't have
    // altered what is compared.
    EXPECT_EQ(saved.readAll(), Clipboard().toUtf8());
}

TEST_F(MonitorPaneShown, TheEditEntriesAreCopyAndSelectAllAndCopyOnlyWithASelection) {
    Exchange();
    const QString copyText = QStringLiteral("复制(&C)");
    const QString allText = QStringLiteral("全选");
    {
        // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(Pane()->createStandardContextMenu());
        QStringList edits;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                edits << a->text().section('\t', 0, 0);
        EXPECT_EQ(edits, QStringList({copyText, allText})) << "nothing that would type, cut or paste";
        ASSERT_NE(MenuEntry(menu.get(), copyText), nullptr);
        EXPECT_FALSE(MenuEntry(menu.get(), copyText)->isEnabled()) << "nothing selected yet";
        EXPECT_TRUE(MenuEntry(menu.get(), allText)->isEnabled());
        MenuEntry(menu.get(), allText)->trigger();
    }
    EXPECT_EQ(Pane()->selectionFirst(), 0);
    EXPECT_EQ(Pane()->selectionLast(), Pane()->lineCount() - 1);
    // A second menu is built because the first one was made while nothing was selected.
    std::unique_ptr<QMenu> menu(Pane()->createStandardContextMenu());
    ASSERT_TRUE(MenuEntry(menu.get(), copyText)->isEnabled());
    MenuEntry(menu.get(), copyText)->trigger();
    EXPECT_EQ(Clipboard(), Monitor());

    // CLR takes the selection with the lines.
    Click("Command23");
    EXPECT_FALSE(Pane()->hasSelection());
    // The cleared pane holds a single blank, not an empty text.
    EXPECT_EQ(Monitor(), " ");
}

TEST_F(MonitorPaneShown, TheNewestLineIsShownUnlessTheOperatorScrolledBack) {
    for (int i = 0; i < 40; ++i)
        w->AddHint(QStringLiteral("无应答"));
    MonitorView *pane = Pane();
    EXPECT_TRUE(pane->atBottom());
    // The first visible line plus the number that fit reaches the line count, so the last line is
    // within view. The next check makes sure that the 40 hints really overflowed the pane;
    // otherwise being at the bottom would mean nothing.
    EXPECT_GE(pane->firstVisibleLine() + pane->visibleLines(), pane->lineCount());
    EXPECT_GT(pane->firstVisibleLine(), 0);

    pane->scrollToLine(3);
    w->AddHint(QStringLiteral("发送失败"));
    EXPECT_EQ(pane->firstVisibleLine(), 3) << "the line being read stays put";

    // Going back to the end takes up following again, as the hint added next shows.
    QTest::keyClick(pane, Qt::Key_End);
    w->AddHint(QStringLiteral("串口已断开"));
    EXPECT_TRUE(pane->atBottom());
    EXPECT_EQ(pane->lineAt(On(pane->lineCount() - 1)), pane->lineCount() - 1) << "the newest line is on screen";

    QTest::keyClick(pane, Qt::Key_Home);
    EXPECT_EQ(pane->firstVisibleLine(), 0);
}

TEST_F(MonitorPaneShown, TheLinesOnScreenArePaintedAndTheSelectionStandsOut) {
    MonitorView *pane = Pane();
    Click("Command23");
    // Clearing leaves a blank in the pane, so the text is set to nothing before the empty picture
    // is taken.
    pane->setPlainText(QString());
    const QImage blank = pane->viewport()->grab().toImage();
    w->AddMonitorText(QStringLiteral("接收: \r\n01 03 02 00 FD 79 C5"));
    QApplication::processEvents();
    const QImage shown = pane->viewport()->grab().toImage();
    EXPECT_NE(shown, blank) << "the line is drawn";

    pane->selectAll();
    const QImage selected = pane->viewport()->grab().toImage();
    const QColor highlight = pane->palette().color(QPalette::Highlight);
    const QPoint p = On(0);
    // Three pixels from the right edge lies beyond the end of the short label, so the colour there
    // is that of the selection's background and not of a character.
    EXPECT_EQ(selected.pixelColor(pane->viewport()->width() - 3, p.y()), highlight) << "across the whole width";
}

} // namespace
