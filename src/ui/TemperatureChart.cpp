/*
 * Records the temperatures the main window decodes and draws them in a chart window.
 * TemperatureTrend listens to the main window, fills its record and then emits Changed, which only
 * marks the chart dirty. A refresh timer, running while the chart is shown, calls Redraw when
 * there is something new to see. A second timer sends periodic reads through the main window's own
 * button handler, so their replies come back by the same path as the others. Exports go through
 * Save, which writes the file whole and reports a failure.
 */
#include "TemperatureChart.h"

#include "BuildSettings.h"
#include "SaveWhole.h"
#include "SongFont.h"
#include "frmMain.h"
#include "serial/cComm.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vn47p {

namespace {

constexpr double kChartPt = 9;
constexpr int kCsvChunk = 4096;  // lines gathered before each write

// Takes tenths as a double so that a mean keeps its fraction: 213.5 with two decimals gives 21.35.
// The decimal sign follows the user's locale, unlike the CSV.
QString DegreesText(double tenths, int decimals) {
    return QLocale().toString(tenths / 10.0, 'f', decimals) + QStringLiteral(" °C");
}

// Picks the tick label by the length of the span. One hour shows seconds, three hours show hours
// and minutes, and three days put the date on a line above the time.
QString TimeFormatFor(qint64 spanMs) {
    if (spanMs <= 2 * 3'600'000)
        return QStringLiteral("HH:mm:ss");
    if (spanMs <= 2 * 86'400'000)
        return QStringLiteral("HH:mm");
    return QStringLiteral("MM-dd\nHH:mm");
}

} // namespace

// Being a QObject child of the main window, the record lives as long as that window, whether or
// not a chart exists. Each handler changes the record before it emits Changed, so a listener reads
// the new state.
TemperatureTrend::TemperatureTrend(frmMain &window) : QObject(&window) {
    connect(&window, &frmMain::PortOpened, this, [this, &window] {
        m_data.PortOpened(Now(), window.oComm ? QStringLiteral("COM%1").arg(window.oComm->Port()) : QString());
        emit Changed();
    });
    connect(&window, &frmMain::TemperatureDecoded, this,
            [this](qint64 msecs, int tenths, bool, bool automatic, int station, bool shown) {
                m_data.Add(msecs, tenths, automatic, station, shown);
                emit Changed();
            });
}

qint64 TemperatureTrend::Now() { return QDateTime::currentMSecsSinceEpoch(); }

// Qt::Window makes this a window of its own although the main window is its parent and owns it.
// platform.time must be set, because both timers are made from it without a test; messages and
// files may be null.
TemperatureChart::TemperatureChart(frmMain &window, const TemperatureTrend &trend, const Platform &platform)
    : QWidget(&window, Qt::Window), m_window(window), m_trend(trend), m_platform(platform) {
    setObjectName(QStringLiteral("TemperatureChart"));
    setWindowTitle(QStringLiteral("温度曲线"));
    setWindowIcon(ProgramIcon());
    setFont(SongFont(kChartPt));
    setMinimumSize(520, 320);
    resize(860, 480);

    m_span = new QComboBox(this);
    m_span->setObjectName(QStringLiteral("cboSpan"));
    // The entries must stand in the order of trend::Span, since CurrentSpan casts the index
    // straight to it.
    m_span->addItems({QStringLiteral("1 分钟"), QStringLiteral("10 分钟"), QStringLiteral("1 小时"), QStringLiteral("全部")});
    m_span->setCurrentIndex(static_cast<int>(trend::Span::TenMinutes));
    m_pause = new QPushButton(QStringLiteral("暂停"), this);
    m_pause->setObjectName(QStringLiteral("cmdPause"));
    m_pause->setCheckable(true);
    m_read = new QCheckBox(QStringLiteral("连续读取"), this);
    m_read->setObjectName(QStringLiteral("chkRead"));
    m_period = new QDoubleSpinBox(this);
    m_period->setObjectName(QStringLiteral("spnPeriod"));
    m_period->setDecimals(1);
    m_period->setRange(MinPeriodS, MaxPeriodS);
    m_period->setSingleStep(0.5);
    m_period->setValue(DefaultPeriodS);
    m_period->setSuffix(QStringLiteral(" 秒"));
    auto *exportCsv = new QPushButton(QStringLiteral("导出CSV..."), this);
    exportCsv->setObjectName(QStringLiteral("cmdExportCsv"));
    auto *exportPng = new QPushButton(QStringLiteral("导出图片..."), this);
    exportPng->setObjectName(QStringLiteral("cmdExportPng"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("范围"), this));
    top->addWidget(m_span);
    top->addWidget(m_pause);
    top->addSpacing(16);
    top->addWidget(m_read);
    top->addWidget(new QLabel(QStringLiteral("周期"), this));
    top->addWidget(m_period);
    top->addStretch(1);
    top->addWidget(exportCsv);
    top->addWidget(exportPng);

    m_plot = new QCustomPlot(this);
    m_plot->setObjectName(QStringLiteral("plot"));
    m_graph = m_plot->addGraph();
    // A wider pen looks no better and makes the raster engine's stroke several times dearer.
    m_graph->setPen(QPen(QColor(0, 0, 255), 1));
    m_graph->setLineStyle(QCPGraph::lsLine);
    // Added after the line's graph, so the crosses are painted over the line.
    m_errorMarks = m_plot->addGraph();
    m_errorMarks->setLineStyle(QCPGraph::lsNone);
    m_errorMarks->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCross, QPen(QColor(220, 0, 0), 1.5), Qt::NoBrush, 7));
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(TimeFormatFor(trend::SpanMs(trend::Span::TenMinutes)));
    m_plot->xAxis->setTicker(ticker);
    m_plot->yAxis->setLabel(QStringLiteral("温度 (°C)"));
    for (QCPAxis *axis : {m_plot->xAxis, m_plot->yAxis}) {
        axis->setTickLabelFont(font());
        axis->setLabelFont(font());
    }
    // Holds until a value falls within the span; Redraw leaves the range alone when there is none.
    m_plot->yAxis->setRange(0, 40);

    auto *statsBox = new QGroupBox(QStringLiteral("范围内"), this);
    statsBox->setObjectName(QStringLiteral("frameStats"));
    auto *form = new QFormLayout(statsBox);
    const auto statLabel = [&](const char *name, const QString &caption) {
        auto *l = new QLabel(QStringLiteral("-"), statsBox);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setMinimumWidth(90);
        form->addRow(caption, l);
        return l;
    };
    m_latest = statLabel("lblLatest", QStringLiteral("最新"));
    m_min = statLabel("lblMin", QStringLiteral("最小"));
    m_max = statLabel("lblMax", QStringLiteral("最大"));
    m_mean = statLabel("lblMean", QStringLiteral("平均"));
    m_readings = statLabel("lblReadings", QStringLiteral("读数"));
    m_errors = statLabel("lblErrors", QStringLiteral("错误"));
    m_others = new QLabel(this);
    m_others->setObjectName(QStringLiteral("lblOthers"));
    m_others->setWordWrap(true);
    m_others->setMaximumWidth(200);
    m_others->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *side = new QVBoxLayout;
    side->addWidget(statsBox);
    side->addWidget(m_others);
    side->addStretch(1);
    auto *body = new QHBoxLayout;
    body->addWidget(m_plot, 1);
    body->addLayout(side);
    auto *root = new QVBoxLayout(this);
    root->addLayout(top);
    root->addLayout(body, 1);

    // Neither timer runs yet: showEvent starts the refresh and chkRead_Click the reads.
    m_refresh = m_platform.time->createTimer(this);
    m_refresh->stop();
    m_refresh->setInterval(RefreshMs);
    connect(m_refresh.get(), &ITimer::tick, this, &TemperatureChart::Refresh_Timer);
    m_readTimer = m_platform.time->createTimer(this);
    m_readTimer->stop();
    connect(m_readTimer.get(), &ITimer::tick, this, &TemperatureChart::Read_Timer);

    // Connected last, so that the initial values set above do not call slots while the plot and
    // the timers are still missing.
    connect(m_span, qOverload<int>(&QComboBox::currentIndexChanged), this, &TemperatureChart::cboSpan_Change);
    connect(m_pause, &QPushButton::toggled, this, &TemperatureChart::cmdPause_Click);
    connect(m_read, &QCheckBox::toggled, this, &TemperatureChart::chkRead_Click);
    connect(m_period, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &TemperatureChart::spnPeriod_Change);
    connect(exportCsv, &QPushButton::clicked, this, &TemperatureChart::cmdExportCsv_Click);
    connect(exportPng, &QPushButton::clicked, this, &TemperatureChart::cmdExportPng_Click);
    // Only a flag is set, so a burst of readings costs one redraw at the next refresh tick, not
    // one for each.
    connect(&m_trend, &TemperatureTrend::Changed, this, [this] { m_dirty = true; });
    connect(&m_window, &frmMain::PortClosed, this, &TemperatureChart::StopReading);
}

TemperatureChart::~TemperatureChart() = default;

trend::Span TemperatureChart::CurrentSpan() const {
    // The index is -1 when the box has no selection; the clamp turns that into the first span.
    return static_cast<trend::Span>(std::clamp(m_span->currentIndex(), 0, static_cast<int>(trend::Span::All)));
}

bool TemperatureChart::Reading() const { return m_readTimer->isActive(); }

int TemperatureChart::DrawnPoints() const { return m_graph->dataCount(); }

int TemperatureChart::DrawnErrorMarks() const { return m_errorMarks->dataCount(); }

// Fetches the span's line, scales the axes to it, then places the error marks, which need the
// finished y range. While paused the right edge stays at m_pausedAt, so another span can be chosen
// around the same moment; the record goes on growing meanwhile.
void TemperatureChart::Redraw() {
    const trend::Trend &data = m_trend.Data();
    const auto [from, to] = data.View(CurrentSpan(), m_paused ? m_pausedAt : ViewEnd());
    const int columns = std::max(1, m_plot->axisRect()->width());
    const std::vector<trend::PlotPoint> line = data.Line(from, to, columns);

    QVector<QCPGraphData> points;
    points.reserve(static_cast<int>(line.size()));
    // Starting with lo above hi lets the test further down tell whether any value was seen.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const trend::PlotPoint &p : line) {
        // The date ticker counts in seconds since the epoch, the record in milliseconds.
        const double key = static_cast<double>(p.msecs) / 1000.0;
        if (!p.celsius) {
            // QCustomPlot breaks a line at a NaN value, which is how a gap is shown.
            points.append(QCPGraphData(key, std::numeric_limits<double>::quiet_NaN()));
            continue;
        }
        points.append(QCPGraphData(key, *p.celsius));
        // Line also gives one neighbour on each side of the span so that the line reaches the
        // edges. Those must not stretch the scale for values that are out of sight.
        if (p.msecs >= from && p.msecs <= to) {
            lo = std::min(lo, *p.celsius);
            hi = std::max(hi, *p.celsius);
        }
    }
    // The true says that the points are sorted by key already, which Line keeps to, and saves a
    // sort.
    m_graph->data()->set(points, true);
    // Single readings between gaps have no line to show them: dots do while the plot is sparse.
    const bool sparse = static_cast<int>(line.size()) * 8 <= columns;
    // On a plot 800 pixels wide, dots are drawn for up to 100 points.
    m_graph->setScatterStyle(sparse ? QCPScatterStyle(QCPScatterStyle::ssDisc, 5) : QCPScatterStyle());

    m_plot->xAxis->setRange(static_cast<double>(from) / 1000.0, static_cast<double>(to) / 1000.0);
    if (auto ticker = m_plot->xAxis->ticker().dynamicCast<QCPAxisTickerDateTime>())
        ticker->setDateTimeFormat(TimeFormatFor(to - from));
    if (lo <= hi) {
        // A tenth of the spread but at least half a degree: 20 to 30 is drawn from 19 to 31, and a
        // flat 25 from 24.5 to 25.5, never as an empty range.
        const double margin = std::max(0.5, (hi - lo) * 0.1);
        m_plot->yAxis->setRange(lo - margin, hi + margin);
    }
    // Read back after the scaling, so the crosses stand 3% above the bottom of the range in use,
    // for example at 19.36 for 19 to 31. One cross per eight pixels keeps them from running
    // together.
    const QCPRange y = m_plot->yAxis->range();
    QVector<QCPGraphData> marks;
    for (std::int64_t msecs : data.ErrorMarks(from, to, columns / 8))
        marks.append(QCPGraphData(static_cast<double>(msecs) / 1000.0, y.lower + y.size() * 0.03));
    m_errorMarks->data()->set(marks, true);
    m_plot->replot();

    // Counted from the record itself, not from the thinned line, so the figures do not depend on
    // the window's width.
    ShowStats(data.StatsIn(from, to));
    ShowOthers();
    m_dirty = false;
    // What Refresh_Timer compares with to see whether the picture is out of date.
    m_drawnTo = to;
    m_drawnColumns = columns;
}

// Missing values show as a dash. The latest reading may be an error, while minimum, maximum and
// mean leave errors out.
void TemperatureChart::ShowStats(const trend::Stats &s) {
    const QString none = QStringLiteral("-");
    m_latest->setText(!s.latest ? none : s.latest->IsError() ? QStringLiteral("错误") : DegreesText(s.latest->Tenths(), 1));
    m_min->setText(s.minTenths ? DegreesText(*s.minTenths, 1) : none);
    m_max->setText(s.maxTenths ? DegreesText(*s.maxTenths, 1) : none);
    m_mean->setText(s.meanTenths ? DegreesText(*s.meanTenths, 2) : none);
    m_readings->setText(QString::number(s.readings));
    m_errors->setText(QString::number(s.errors));
}

void TemperatureChart::ShowOthers() {
    // Lists the series that are not drawn. Until a station is followed that means every series.
    // The counts cover the whole session, not the chosen span.
    const trend::Record &r = m_trend.Record();
    const std::optional<trend::Source> followed = r.FollowedSource();
    QStringList lines;
    for (const auto &[from, series] : r.Series()) {
        if (followed && from == *followed)
            continue;
        lines << QStringLiteral("%1 站 %2: %3 个读数").arg(from.port).arg(from.station).arg(series.Readings());
    }
    if (followed)
        setWindowTitle(QStringLiteral("温度曲线 - %1 站 %2").arg(followed->port).arg(followed->station));
    m_others->setVisible(!lines.isEmpty());
    if (!lines.isEmpty())
        m_others->setText(QStringLiteral("未画入 (其他站点或串口, 见导出CSV):\n") + lines.join(QLatin1Char('\n')));
}

qint64 TemperatureChart::ViewEnd() const {
    const std::vector<trend::Point> &points = m_trend.Data().Points();
    // Points are kept in time order, so the last is the latest. If the clock goes back an hour,
    // the edge waits at that reading until the clock has passed it.
    return points.empty() ? m_clock() : std::max<qint64>(m_clock(), points.back().Msecs());
}

void TemperatureChart::Refresh_Timer() {
    if (!isVisible() || m_paused)
        return;
    // Between readings the plot moves on with the clock, but only once that shows.
    const auto [from, to] = m_trend.Data().View(CurrentSpan(), ViewEnd());
    const int columns = std::max(1, m_plot->axisRect()->width());
    // True once the edge has moved by at least one pixel. Ten minutes over 600 columns is one
    // second a pixel, so the 250 ms ticks between do not redraw. Multiplying instead of dividing
    // avoids a division by the span.
    const bool moved = static_cast<double>(to - m_drawnTo) * columns >= static_cast<double>(to - from);
    if (m_dirty || moved || columns != m_drawnColumns)
        Redraw();
}

void TemperatureChart::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_refresh->start();
    // Nothing was drawn while hidden, so the plot is brought up to date at once instead of at the
    // first tick.
    Redraw();
}

void TemperatureChart::hideEvent(QHideEvent *event) {
    // Only the drawing stops; TemperatureTrend goes on recording.
    m_refresh->stop();
    QWidget::hideEvent(event);
}

// Out of sight, reads on their own would surprise the operator.
void TemperatureChart::closeEvent(QCloseEvent *event) {
    StopReading();
    QWidget::closeEvent(event);
}

void TemperatureChart::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Dragging an edge sends many of these; the flag leaves one redraw to the next tick.
    m_dirty = true;
}

void TemperatureChart::cboSpan_Change(int) { Redraw(); }

void TemperatureChart::cmdPause_Click(bool on) {
    m_paused = on;
    // Set on resuming too, where it has no effect, because Redraw reads it only while paused.
    m_pausedAt = ViewEnd();
    Redraw();
}

bool TemperatureChart::ReadOnce() {
    // The click handler's result is not looked at; a higher count of outstanding requests
    // afterwards is the sign that one was sent.
    const int before = m_window.RequestsOutstanding();
    m_window.Command8_Click();
    return m_window.RequestsOutstanding() > before;
}

void TemperatureChart::chkRead_Click(bool on) {
    if (!on) {
        StopReading();
        return;
    }
    // The first read goes out at once, not after a full period. If it cannot be sent, the box is
    // unticked again and the timer never starts.
    if (!ReadOnce()) {
        StopReading();
        return;
    }
    // Rounded, so a product just below a whole millisecond is not cut down by one; 1.5 s gives
    // 1500.
    m_readTimer->setInterval(static_cast<int>(std::lround(m_period->value() * 1000)));
    m_readTimer->start();
}

void TemperatureChart::spnPeriod_Change(double seconds) {
    // With the timer idle nothing is needed, since chkRead_Click takes the period when it starts.
    if (m_readTimer->isActive())
        m_readTimer->setInterval(static_cast<int>(std::lround(seconds * 1000)));
}

void TemperatureChart::Read_Timer() {
    // oComm may be null, so it is tested before its port is asked.
    if (!m_window.oComm || !m_window.oComm->PortOpen()) {
        StopReading();
        return;
    }
    // A module that does not answer within the period gets no second request behind the first.
    if (m_window.RequestsOutstanding() > 0)
        return;
    // A request that could not be sent ends the periodic reads instead of failing again at each
    // tick.
    if (!ReadOnce())
        StopReading();
}

void TemperatureChart::StopReading() {
    m_readTimer->stop();
    // Without the blocker, unticking would emit toggled and come back here through chkRead_Click.
    // The box and the timer are changed together, so the tick shows whether reads are running.
    const QSignalBlocker quiet(m_read);
    m_read->setChecked(false);
}

QString TemperatureChart::ProposedPath(const QString &name) const {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be named by the system and still not exist; the home folder stands
    // in for it.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QDir(folder).filePath(name);
}

bool TemperatureChart::Save(const QString &path, const std::function<bool(QIODevice &)> &write) {
    const QString why = SaveWhole(path, write);
    // An empty reason means the file is in place. Without a message service the caller still gets
    // false.
    if (why.isEmpty())
        return true;
    if (m_platform.messages)
        m_platform.messages->show(this, SaveFailedText(path, why), QString::fromUtf8(build::ProgramTitle),
                                  MsgIcon::Warning);
    return false;
}

void TemperatureChart::cmdExportCsv_Click() {
    if (!m_platform.files)
        return;
    // Quoted parts of the format are taken literally, so only the date and time letters are
    // replaced.
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("'温度记录-'yyyyMMdd-hhmmss'.csv'"));
    const QString path = m_platform.files->saveFileName(this, QStringLiteral("导出CSV"), ProposedPath(name),
                                                        QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    Save(path, [&](QIODevice &out) {
        // Every series of the session, each line naming its port and station.
        QString chunk = QString::fromLatin1(trend::CsvHeader);
        int lines = 0;
        // Lines are written in chunks: 10,000 lines go out after 4096 and 8192, and the last 1808
        // below. Giving false to CsvLines stops it at the first failed write.
        const bool whole = trend::CsvLines(m_trend.Record(), zone, [&](const QString &line) {
            chunk += line;
            if (++lines % kCsvChunk != 0)
                return true;
            const bool ok = WriteAll(out, chunk.toUtf8());
            chunk.clear();
            return ok;
        });
        // Tries the rest only if no chunk failed. With exactly 4096 lines the rest is empty, and
        // WriteAll gives true for no bytes.
        return whole && WriteAll(out, chunk.toUtf8());
    });
}

void TemperatureChart::cmdExportPng_Click() {
    if (!m_platform.files)
        return;
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("'温度曲线-'yyyyMMdd-hhmmss'.png'"));
    const QString path = m_platform.files->saveFileName(this, QStringLiteral("导出图片"), ProposedPath(name),
                                                        QStringLiteral("PNG 图片 (*.png);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    const QPixmap picture = m_plot->toPixmap(m_plot->width(), m_plot->height());
    // Encoded first, so that a failure of the disk is told as the system's, not the encoder's.
    QByteArray png;
    QBuffer buffer(&png);
    // An empty array stands for a failed encoding. The writer below then gives false without
    // touching the file, so Save reports a failure and the old file stays.
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        png.clear();
    Save(path, [&png](QIODevice &out) { return !png.isEmpty() && WriteAll(out, png); });
}

} // namespace vn47p
