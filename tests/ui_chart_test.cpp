// 温度曲线 offscreen, over the in-memory serial library and virtual time: the window the button
// and the monitor's menu open, the temperatures it is given (replies and automatic frames),
// the span and its figures, the periodic read, and the two exports.
#include "serial/cComm.h"
#include "support/Frames.h"
#include "support/FullDisk.h"
#include "support/QtPrint.h"
#include "support/WindowHarness.h"
#include "ui/TemperatureChart.h"
#include "ui/TrendData.h"
#include "ui/frmMain.h"

#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace vn47p;

namespace {

using test::ReadReply;
using test::WithCrc;

// The raw register word as it travels in a frame. Read as a signed 16-bit number it is 63488 -
// 65536 = -2048, which is the tenths value the window's signal carries together with its error
// flag.
const std::uint16_t kErrorMark = 0xF800;  // -2048
// Station 0's read of the live temperature, as the window's default station address sends it:
// with the register after it, so that the module's own frames cannot pass for its reply.
const ByteFrame kTemperatureRead = WithCrc({0x00, 0x03, 0x00, 0x00, 0x00, 0x02});

// Fixture for the tests below. The main window w, the in-memory serial port, the virtual clock,
// the module's registers and the recorded message boxes and file dialogs come from the FakeWindow
// base. It is inherited publicly so that a free helper such as ExportOntoAFullDisk can reach the
// same members through a reference.
class Chart : public ::testing::Test, public test::FakeWindow {
public:
    // The default locale is set before the window is built, because widgets pick it up as they are
    // constructed. The expected figures, such as "25.3", rely on its decimal point.
    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        Make();
    }
    // The window goes here, while the serial port and the clock it runs on still exist, rather
    // than in the fixture's destructor.
    void TearDown() override { w.reset(); }

    // The ASSERT in this helper returns from the helper alone. A test that calls it carries on
    // after a failed opening, with the failure recorded.
    void Open() {
        Combo("Combt")->setCurrentIndex(5);
        Click("cmdOpenPort");
        ASSERT_TRUE(w->oComm->PortOpen());
    }
    // Frames sent on port 1 since the test began. Closing and reopening the port does not empty
    // the list, which is why the count can still be compared after a reopening.
    const std::vector<ByteFrame> &Written() { return serial.written(1); }
    // The module answers its reads from what it holds, the temperature being tenths.
    void AnswerReads(std::uint16_t tenths) {
        // The register has to hold the value before a read is sent, since the reply is made from
        // what the registers hold.
        module.regs[0x0000] = tenths;
        ModuleAnswers();
    }
    // One read of the temperature answered, so that the module's frames that follow count as
    // its automatic sending.
    void ReadOnce(std::uint16_t value) {
        // The order matters: the answer is prepared, the button sends the read, and one poll
        // interval lets the window take the reply. Clearing onRequest then leaves later requests
        // unanswered until a test calls ModuleAnswers again.
        AnswerReads(value);
        Click("Command8");
        time.advance(cComm::PollIntervalMs);
        onRequest = nullptr;
    }
    // Puts a well-formed read reply on port 1 that no request asked for, then moves the virtual
    // clock on, so that successive calls give frames 100 ms apart.
    void Automatic(std::uint16_t value) {
        serial.arrive(1, ReadReply(value));
        time.advance(100);
    }
    // The chart is looked up among the main window's children, so the same object comes back when
    // it is opened again. A missing chart is recorded as a non-fatal failure and returned as null,
    // so callers assert on the pointer before using it.
    TemperatureChart *OpenChart() {
        Click("cmdChart");
        auto *chart = w->findChild<TemperatureChart *>();
        EXPECT_NE(chart, nullptr);
        return chart;
    }
    // A missing label is recorded as a failure and yields an empty string, so the caller's
    // comparison fails in turn instead of a null pointer being followed.
    QString Figure(TemperatureChart *c, const char *label) {
        auto *l = c->findChild<QLabel *>(QString::fromLatin1(label));
        if (!l)
            ADD_FAILURE() << "no label " << label;
        return l ? l->text() : QString();
    }
    // The lookup matches on both class and object name, so a control that keeps its name but
    // changes its class is reported as missing.
    template <class T> T *In(TemperatureChart *c, const char *name) {
        T *t = c->findChild<T *>(QString::fromLatin1(name));
        if (!t)
            ADD_FAILURE() << "no control " << name;
        return t;
    }
};

TEST_F(Chart, TheButtonAndTheMenuOpenOneWindowOfItsOwnBesideTheMain) {
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_TRUE(chart->isWindow());
    EXPECT_FALSE(chart->isModal());
    EXPECT_EQ(chart->windowModality(), Qt::NonModal);
    EXPECT_EQ(chart->windowTitle(), QStringLiteral("温度曲线"));
    EXPECT_NE(chart->size(), w->size());
    EXPECT_NE(chart->minimumSize(), chart->maximumSize()) << "resizable";
    EXPECT_TRUE(w->isEnabled()) << "the main window stays usable";

    // Closing must hide the chart, not delete it: the same pointer is used again below, and the
    // menu entry has to bring that object back instead of making a second one.
    chart->close();
    auto *entry = w->findChild<QAction *>(QStringLiteral("mnuChart"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("温度曲线(&G)..."));
    entry->trigger();
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(w->findChildren<TemperatureChart *>().size(), 1);

    // The order of the entries matters as much as their text, because
    // TheSpanAndThePauseChooseWhatIsShown selects spans by index: 0 is one minute and 3 is the
    // whole record.
    QStringList spans;
    auto *span = In<QComboBox>(chart, "cboSpan");
    for (int i = 0; i < span->count(); ++i)
        spans << span->itemText(i);
    EXPECT_EQ(spans, QStringList({"1 分钟", "10 分钟", "1 小时", "全部"}));
    // The period is in seconds; ContinuousReadingGoesThroughTheClickAtItsPeriod sets 0.5 and
    // expects ten reads in 5000 ms.
    auto *period = In<QDoubleSpinBox>(chart, "spnPeriod");
    EXPECT_DOUBLE_EQ(period->value(), 1.0);
    EXPECT_DOUBLE_EQ(period->minimum(), 0.2);
    EXPECT_DOUBLE_EQ(period->maximum(), 3600.0);
    EXPECT_TRUE(In<QPushButton>(chart, "cmdPause")->isCheckable());
    EXPECT_EQ(In<QPushButton>(chart, "cmdExportCsv")->text(), QStringLiteral("导出CSV..."));
    EXPECT_EQ(In<QPushButton>(chart, "cmdExportPng")->text(), QStringLiteral("导出图片..."));
    EXPECT_EQ(In<QCheckBox>(chart, "chkRead")->text(), QStringLiteral("连续读取"));
}

TEST_F(Chart, TheWindowSaysEachTemperatureItDecodes) {
    Open();
    QSignalSpy spy(w.get(), &frmMain::TemperatureDecoded);
    // The signal's time stamp comes from the system clock, not from the virtual time, so it can't
    // be predicted exactly. The test brackets it between two readings of that clock.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ReadOnce(253);
    Automatic(kErrorMark);
    Automatic(250);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Fatal, because the loop below indexes three recorded signals.
    ASSERT_EQ(spy.size(), 3);
    // The expected signal arguments 1 to 3: the value in tenths, whether it is the error mark, and
    // whether the frame came unasked. Argument 0 is the time stamp.
    const struct {
        int tenths;
        bool errorMark, automatic;
    } want[] = {{253, false, false}, {-2048, true, true}, {250, false, true}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(spy[i][0].toLongLong(), before);
        EXPECT_LE(spy[i][0].toLongLong(), after);
        EXPECT_EQ(spy[i][1].toInt(), want[i].tenths);
        EXPECT_EQ(spy[i][2].toBool(), want[i].errorMark);
        EXPECT_EQ(spy[i][3].toBool(), want[i].automatic);
    }

    // Other readings are no temperature.
    module.regs[0x0005] = 300;
    // ReadOnce has cleared the answering hook, so it is set again. Without a reply to Command11
    // the unchanged signal count would show nothing.
    ModuleAnswers();
    Click("Command11");
    time.advance(cComm::PollIntervalMs);
    EXPECT_EQ(spy.size(), 3);
}

// Which automatic frames 实时温度 and the chart take: every one of the station the operator
// talks to, whatever was asked last, from the first on; another station's go to its own series.
struct FollowRow {
    // Also the name of the test instance, so it has to be unique and hold just characters that
    // googletest accepts in a name.
    const char *label;
    const char *typed;      // 地址
    const char *before;     // the button pressed before the frames come, or nullptr
    std::vector<std::pair<int, std::uint16_t>> frames;  // station, value; 100 ms apart
    const char *tc;         // 实时温度 afterwards
    // Counts the temperature read before the frames as well, when the row's button made one.
    std::size_t drawn;      // readings of the series the chart shows
    const char *others;     // what the chart says it left out ("" nothing)
};

// With Command8 the answered read of 240 is a reading too, so two frames give 3 drawn; Command11's
// reply is no temperature, so the count stays 2. With 1 typed, station 9's two frames go to the
// left-out text and 25.1 remains from station 1's last frame, although station 9 sent later. With
// 2 typed, nothing from station 1 is taken: the field stays empty and 0 are drawn. The rows that
// type 0 follow station 1.
const FollowRow kFollow[] = {
    {"FromTheFirstFrameWithNothingAsked", "0", nullptr, {{1, 250}, {1, 251}}, "25.1", 2, ""},
    {"AfterAReadOfAnotherSetting", "0", "Command11", {{1, 250}, {1, 252}}, "25.2", 2, ""},
    {"AfterATemperatureRead", "0", "Command8", {{1, 250}, {1, 252}}, "25.2", 3, ""},
    {"AnotherStationIsLeftOutAndSaid", "1", nullptr, {{1, 250}, {9, 180}, {1, 251}, {9, 181}}, "25.1", 2,
     "COM1 站 9: 2 个读数"},
    {"TheTypedStationOnlyWhenAnotherSends", "2", nullptr, {{1, 250}, {1, 251}}, "", 0, "COM1 站 1: 2 个读数"},
};

// The parameter is an index into kFollow, so a new row becomes a test without further changes.
class ChartFollows : public Chart, public ::testing::WithParamInterface<int> {};

TEST_P(ChartFollows, TheStationTalkedToWhateverWasAskedLast) {
    const FollowRow &row = kFollow[GetParam()];
    Open();
    // The station is typed before anything arrives, since it decides which frames are taken as
    // they come in.
    Edit("Slaveaddr")->setText(QString::fromLatin1(row.typed));
    // 24.0 differs from the value of every frame in the table, so a field still showing the read's
    // result can't be mistaken for one that follows the frames.
    module.regs[0x0000] = 240;
    module.regs[0x0005] = 300;
    if (row.before) {
        ModuleAnswers();
        Click(row.before);
        // Leaves time for the reply to be taken and a pause after it, before the first unasked
        // frame arrives.
        time.advance(cComm::PollIntervalMs + 300);
        onRequest = nullptr;
    }
    for (const auto &[station, value] : row.frames) {
        // Built by hand because the station varies: station, function 3, a byte count of 2, then
        // the value with its high byte first. For 250, which is 0x00FA, the data bytes are 00 and
        // FA.
        serial.arrive(1, WithCrc({static_cast<std::uint8_t>(station), 0x03, 0x02, static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value & 0xFF)}));
        time.advance(100);
    }
    EXPECT_EQ(Edit("TC")->text(), QString::fromLatin1(row.tc));
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->Data().Readings(), row.drawn);
    auto *others = In<QLabel>(chart, "lblOthers");
    // The label is expected to be hidden, not merely empty, when nothing was left out. The chart
    // is already open here, so isVisible reflects the label's own state.
    EXPECT_EQ(others->isVisible(), *row.others != 0);
    if (*row.others) {
        EXPECT_TRUE(others->text().contains(QString::fromUtf8(row.others))) << others->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChartFollows, ::testing::Range(0, int(std::size(kFollow))),
                         [](const auto &info) { return std::string(kFollow[info.param].label); });

// A stream of automatic frames 100 ms apart that begins right after a read of the temperature
// fills 实时温度 and the chart frame by frame, not only once the engine has learned the period.
TEST_F(Chart, AStreamRightAfterATemperatureReadIsFollowedFromItsFirstFrame) {
    Open();
    ReadOnce(253);
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    for (int i = 0; i < 18; ++i) {
        SCOPED_TRACE(i);
        Automatic(static_cast<std::uint16_t>(200 + i));
        // QString::number drops a trailing zero, so the field is expected to show "20" for 200 and
        // "20.1" for 201. The chart's own labels keep the decimal, as in "26.0 °C".
        EXPECT_EQ(Edit("TC")->text(), QString::number((200 + i) / 10.0));
        // The read made before the stream counts as one, and i + 1 frames have arrived by now: 2
        // after the first frame and 19 after the last.
        EXPECT_EQ(chart->Data().Readings(), static_cast<std::size_t>(2 + i));
    }
}

TEST_F(Chart, PlotsTheAutomaticFramesWithTheErrorMarkAsAGap) {
    Open();
    // Recorded from the opening of the port on, before the chart was ever opened.
    ReadOnce(253);
    Automatic(250);
    Automatic(kErrorMark);
    Automatic(260);

    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    // The error mark counts as a reading but stays out of the minimum, maximum and mean. The mean
    // is (25.3 + 25.0 + 26.0) / 3 = 25.433, shown as 25.43; had -2048 tenths been included, the
    // minimum would read -204.8.
    EXPECT_EQ(chart->Data().Readings(), 4u);
    EXPECT_EQ(Figure(chart, "lblLatest"), QStringLiteral("26.0 °C"));
    EXPECT_EQ(Figure(chart, "lblMin"), QStringLiteral("25.0 °C"));
    EXPECT_EQ(Figure(chart, "lblMax"), QStringLiteral("26.0 °C"));
    EXPECT_EQ(Figure(chart, "lblMean"), QStringLiteral("25.43 °C"));
    EXPECT_EQ(Figure(chart, "lblReadings"), "4");
    EXPECT_EQ(Figure(chart, "lblErrors"), "1");

    QCPGraph *graph = chart->Plot()->graph(0);
    // The mark keeps its place in the graph's data as a NaN, which QCustomPlot draws as a break in
    // the line. Leaving the point out would join 25.0 to 26.0 directly.
    ASSERT_EQ(graph->dataCount(), 4);
    std::vector<double> values;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        values.push_back(it->value);
    EXPECT_DOUBLE_EQ(values[0], 25.3);
    EXPECT_DOUBLE_EQ(values[1], 25.0);
    EXPECT_TRUE(std::isnan(values[2])) << "a gap, not " << values[2];
    EXPECT_DOUBLE_EQ(values[3], 26.0);
    EXPECT_EQ(chart->DrawnErrorMarks(), 1) << "the gap is marked as the sensor's error";

    // Readings that come while it is open are drawn at its next refresh.
    Automatic(kErrorMark);
    // The labels follow the refresh timer, not the arrival of a frame, so the virtual clock has to
    // pass one refresh before they are compared.
    time.advance(TemperatureChart::RefreshMs);
    EXPECT_EQ(Figure(chart, "lblLatest"), QStringLiteral("错误"));
    EXPECT_EQ(Figure(chart, "lblErrors"), "2");
    EXPECT_EQ(Figure(chart, "lblMax"), QStringLiteral("26.0 °C"));
}

// No port is opened. Readings are emitted straight from the main window's signal with chosen time
// stamps, and the chart is given its own clock, so the spans can be worked out exactly.
TEST_F(Chart, TheSpanAndThePauseChooseWhatIsShown) {
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    qint64 now = 1798718400000;
    // The clock captures now by reference, so adding to now further down moves the chart's time as
    // well.
    chart->SetClock([&now] { return now; });
    // A reading each minute for an hour and a half, then one five seconds ago.
    for (int i = 0; i < 90; ++i)
        emit w->TemperatureDecoded(now - (90 - i) * 60000, 200 + i, false, true, 1, true);
    emit w->TemperatureDecoded(now - 5000, 150, false, false, 1, true);

    // A reading exactly as old as the span still counts. One minute holds the reading 60 s old and
    // the one 5 s old, so 2; ten minutes holds 10 + 1 = 11, an hour 60 + 1 = 61, and the whole
    // record 90 + 1 = 91. The lowest and highest are the two newest readings, so they are the same
    // in each row.
    const struct {
        int span;
        const char *readings, *min, *max;
    } rows[] = {{0, "2", "15.0 °C", "28.9 °C"}, {1, "11", "15.0 °C", "28.9 °C"},
                {2, "61", "15.0 °C", "28.9 °C"}, {3, "91", "15.0 °C", "28.9 °C"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.span);
        In<QComboBox>(chart, "cboSpan")->setCurrentIndex(r.span);
        EXPECT_EQ(Figure(chart, "lblReadings"), QString::fromLatin1(r.readings));
        EXPECT_EQ(Figure(chart, "lblMin"), QString::fromUtf8(r.min));
        EXPECT_EQ(Figure(chart, "lblMax"), QString::fromUtf8(r.max));
        EXPECT_EQ(Figure(chart, "lblLatest"), QStringLiteral("15.0 °C"));
    }
    // The axis is in seconds since the epoch, while the stamps are in milliseconds. Its right edge
    // is the clock's present, not the newest reading, which is 5 s older.
    const double right = chart->Plot()->xAxis->range().upper;
    EXPECT_DOUBLE_EQ(right, static_cast<double>(now) / 1000.0);

    // Paused, the span stands still while readings go on being recorded.
    In<QComboBox>(chart, "cboSpan")->setCurrentIndex(0);
    // The loop ended on the whole record, so one minute is selected again before the pause freezes
    // the view.
    In<QPushButton>(chart, "cmdPause")->click();
    EXPECT_TRUE(chart->Paused());
    now += 10000;
    emit w->TemperatureDecoded(now, 400, false, true, 1, true);
    time.advance(TemperatureChart::RefreshMs * 4);
    EXPECT_EQ(Figure(chart, "lblReadings"), "2");
    EXPECT_EQ(Figure(chart, "lblLatest"), QStringLiteral("15.0 °C"));
    EXPECT_DOUBLE_EQ(chart->Plot()->xAxis->range().upper, right);
    // The record goes on growing behind the frozen view: 90 + 1 + 1 = 92.
    EXPECT_EQ(chart->Data().Readings(), 92u);

    In<QPushButton>(chart, "cmdPause")->click();
    EXPECT_FALSE(chart->Paused());
    // Still 2, but not the same two. The clock has moved 10 s, so 28.9 is now 70 s old and has
    // left the minute, while 15.0 is 15 s old and 40.0 has just come. No time is advanced after
    // the click, so resuming has to redraw at once.
    EXPECT_EQ(Figure(chart, "lblReadings"), "2");
    EXPECT_EQ(Figure(chart, "lblLatest"), QStringLiteral("40.0 °C"));
}

TEST_F(Chart, ContinuousReadingGoesThroughTheClickAtItsPeriod) {
    Open();
    AnswerReads(253);
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    In<QCheckBox>(chart, "chkRead")->click();
    EXPECT_TRUE(chart->Reading());
    // No time has passed since the click, so this read can't have come from a tick of the period.
    ASSERT_EQ(Written().size(), 1u) << "the first read goes at once";
    time.advance(cComm::PollIntervalMs);
    EXPECT_EQ(Edit("TC")->text(), "25.3");

    // Completes the first full second since the click, when the second read is due.
    time.advance(1000 - cComm::PollIntervalMs);
    EXPECT_EQ(Written().size(), 2u);
    In<QDoubleSpinBox>(chart, "spnPeriod")->setValue(0.5);
    time.advance(5000);
    // Ten more reads in 5000 ms at 500 ms each, on top of the first 2.
    EXPECT_EQ(Written().size(), 12u);
    for (const ByteFrame &f : Written())
        EXPECT_EQ(f, kTemperatureRead);
    // The twelfth read was sent at the very end of the last advance, so its reply needs one more
    // poll before 12 readings are recorded.
    time.advance(cComm::PollIntervalMs);
    EXPECT_EQ(chart->Data().Readings(), 12u);

    // It ends with the port, and does not start again when the port opens again.
    Click("cmdClosePort");
    EXPECT_FALSE(chart->Reading());
    EXPECT_FALSE(In<QCheckBox>(chart, "chkRead")->isChecked());
    // Five seconds at half a second each would bring ten more frames if reading resumed by itself;
    // the count must stay at 12. The empty box list shows that closing the port ends the reading
    // without a message.
    Click("cmdOpenPort");
    time.advance(5000);
    EXPECT_EQ(Written().size(), 12u);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Chart, AModuleThatDoesNotAnswerGetsNoPileOfRequests) {
    Open();
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    // Set before the box is ticked, so that the short period applies from the first read. No
    // answer is prepared in this test, so each request runs into its timeout.
    In<QDoubleSpinBox>(chart, "spnPeriod")->setValue(0.2);
    In<QCheckBox>(chart, "chkRead")->click();
    // Each read waits about a second for its reply; the period's ticks meanwhile send nothing.
    time.advance(10000);
    // A read per tick would make about 50 in ten seconds. At roughly one second of waiting each,
    // around ten are possible; the lower bound shows that reading goes on after a timeout.
    EXPECT_LE(Written().size(), 10u);
    EXPECT_GE(Written().size(), 8u);
    EXPECT_LE(w->RequestsOutstanding(), 1);
}

// The port is never opened here. The failed first read must untick the box, otherwise the periodic
// ticks would bring up the same message again and again.
TEST_F(Chart, ContinuousReadingOnAClosedPortSaysSoOnceAndStaysOff) {
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    In<QCheckBox>(chart, "chkRead")->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("串口未打开!"));
    EXPECT_FALSE(chart->Reading());
    EXPECT_FALSE(In<QCheckBox>(chart, "chkRead")->isChecked());
    time.advance(10000);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(Chart, ClosingTheChartEndsItsReadingAndClosingTheMainWindowClosesTheChart) {
    Open();
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    In<QCheckBox>(chart, "chkRead")->click();
    ASSERT_TRUE(chart->Reading());
    chart->close();
    EXPECT_FALSE(chart->Reading());

    // Uses the same chart object, which closing has only hidden. As a window of its own it would
    // not vanish with the main window by itself, so its being hidden after w->close() is tested
    // explicitly; w still exists until TearDown, and the pointer with it.
    Click("cmdChart");
    ASSERT_TRUE(chart->isVisible());
    w->close();
    EXPECT_FALSE(chart->isVisible());
}

TEST_F(Chart, ExportsTheRecordAsCsvAndThePlotAsAPicture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Open();
    ReadOnce(253);
    Automatic(kErrorMark);
    Automatic(250);
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);

    files.answer = dir.filePath(QStringLiteral("t.csv"));
    In<QPushButton>(chart, "cmdExportCsv")->click();
    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0].title, QStringLiteral("导出CSV"));
    EXPECT_TRUE(files.asked[0].proposedPath.contains(QStringLiteral("温度记录-")));
    EXPECT_TRUE(files.asked[0].proposedPath.endsWith(QStringLiteral(".csv")));
    QFile csv(files.answer);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    EXPECT_EQ(bytes, trend::CsvText(chart->Record(), QTimeZone::systemTimeZone()).toUtf8());
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 5);  // the header, three readings, and the end of the last line
    EXPECT_EQ(lines[0], "time,temperature_c,source,port,station");
    // The rows are compared by their endings, since the time stamps come from the system clock.
    // The station is the 1 that answered, though the read is sent to address 0. The error mark
    // leaves the temperature empty, giving ",,", and 25.0 keeps its decimal.
    EXPECT_TRUE(lines[1].endsWith(",25.3,read,COM1,1")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(",,auto,COM1,1")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(",25.0,auto,COM1,1")) << lines[3].toStdString();

    files.answer = dir.filePath(QStringLiteral("t.png"));
    In<QPushButton>(chart, "cmdExportPng")->click();
    ASSERT_EQ(files.asked.size(), 2u);
    EXPECT_EQ(files.asked[1].title, QStringLiteral("导出图片"));
    EXPECT_TRUE(files.asked[1].proposedPath.endsWith(QStringLiteral(".png")));
    const QImage picture(files.answer, "PNG");
    ASSERT_FALSE(picture.isNull());
    // The picture is as large in pixels as the plot on screen, so no scaling is applied on export.
    EXPECT_EQ(picture.size(), chart->Plot()->size());
    EXPECT_TRUE(boxes.shown.empty());

    // Cancelled: nothing written.
    files.answer.clear();
    In<QPushButton>(chart, "cmdExportCsv")->click();
    EXPECT_TRUE(boxes.shown.empty());
}

// Both exports onto a disk that fills up midway: the file exported over is kept as it was,
// nothing of the attempt is left beside it, and the box names the file and the system's reason.
void ExportOntoAFullDisk(Chart &t, TemperatureChart *chart, const QString &dir, const QString &reason) {
    // Expects PutEarlierExports to have filled the directory first, as the paths are formed from
    // the same button names. The record must hold enough for the export to hit the limit.
    for (const char *button : {"cmdExportCsv", "cmdExportPng"}) {
        SCOPED_TRACE(button);
        const QString path = QDir(dir).filePath(QStringLiteral("keep-") + QLatin1String(button));
        // Emptied on each pass, so that exactly one box belongs to this button's export.
        t.boxes.shown.clear();
        t.files.answer = path;
        t.In<QPushButton>(chart, button)->click();

        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("the earlier export\n"));
        ASSERT_EQ(t.boxes.shown.size(), 1u);
        EXPECT_EQ(t.boxes.shown[0].text,
                  QStringLiteral("无法保存到 ") + QDir::toNativeSeparators(path) + ":\n" + reason);
        EXPECT_EQ(t.boxes.shown[0].icon, MsgIcon::Warning);
    }
    // A partial file whose name begins like its target's would appear here as a third entry.
    // entryList sorts by name, so the CSV file comes before the picture.
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("keep-*")}, QDir::Files),
              (QStringList{QStringLiteral("keep-cmdExportCsv"), QStringLiteral("keep-cmdExportPng")}));
}

bool PutEarlierExports(const QString &dir) {
    for (const char *name : {"keep-cmdExportCsv", "keep-cmdExportPng"}) {
        QFile old(QDir(dir).filePath(QLatin1String(name)));
        // The text is 19 bytes long, newline included. The flush makes a failure to write the
        // buffered data show here, not when the file is closed.
        if (!old.open(QIODevice::WriteOnly) || old.write("the earlier export\n") != 19 || !old.flush())
            return false;
    }
    return true;
}

TEST_F(Chart, AnExportThatOutgrowsWhatTheSystemLetsItWriteKeepsTheOldFileAndSaysWhy) {
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(PutEarlierExports(dir.path()));
    Open();
    ReadOnce(253);
    Automatic(250);
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    // Set after the earlier files are in place and in force until the test ends. The CSV is sure
    // to exceed 64 bytes: the header line takes 39, and the two rows take 18 each even without
    // their time stamps, 75 in all.
    const test::FileSizeLimit limit(64);
    ASSERT_TRUE(limit.ok());
    ExportOntoAFullDisk(*this, chart, dir.path(), qt_error_string(EFBIG));
#else
    GTEST_SKIP() << "a file-size limit is a POSIX resource limit";
#endif
}

TEST_F(Chart, AnExportOntoAFullTmpfsKeepsTheOldFileAndSaysWhy) {
    const QString dir = test::FullTmpfs();
    // An empty path means that no such file system was prepared for this run, so the test is
    // skipped, not failed.
    if (dir.isEmpty())
        GTEST_SKIP() << "no full tmpfs: run by tests/fulldisk.sh where a mount namespace can be had";
    ASSERT_TRUE(PutEarlierExports(dir));
    Open();
    ReadOnce(253);
    Automatic(250);
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    // Filling comes last, because the earlier exports need room to be written first.
    ASSERT_TRUE(test::FillUp(dir));
    ExportOntoAFullDisk(*this, chart, dir, qt_error_string(ENOSPC));
}

TEST_F(Chart, AnExportThatCannotBeWrittenSaysWhere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TemperatureChart *chart = OpenChart();
    ASSERT_NE(chart, nullptr);
    for (const char *button : {"cmdExportCsv", "cmdExportPng"}) {
        SCOPED_TRACE(button);
        boxes.shown.clear();
        // The folder does not exist, so the file can't be created at all, unlike in the two tests
        // above, where writing fails midway. The record is empty here, as no port was opened, and
        // the export is still attempted.
        files.answer = dir.filePath(QStringLiteral("no-such-folder/x"));
        In<QPushButton>(chart, button)->click();
        ASSERT_EQ(boxes.shown.size(), 1u);
        // The reason that follows the path is left out of the comparison.
        EXPECT_TRUE(boxes.shown[0].text.startsWith(QStringLiteral("无法保存到 ")));
        EXPECT_EQ(boxes.shown[0].icon, MsgIcon::Warning);
        EXPECT_FALSE(QFile::exists(files.answer));
    }
}

} // namespace
