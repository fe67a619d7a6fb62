#pragma once
// 温度曲线: every temperature the main window decodes, against the wall clock, in a window of
// its own beside the main one; with a periodic read for a module that does not send by itself,
// and the record exported as CSV or the plot as a PNG picture.
#include "TrendData.h"
#include "platform/Platform.h"

#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QCPGraph;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace vn47p {

class frmMain;

// The session's temperatures, taken from the main window from the first opening of the port on,
// whether the chart is on screen or not: each station on each port in a series of its own.
class TemperatureTrend : public QObject {
    Q_OBJECT
public:
    explicit TemperatureTrend(frmMain &window);
    // The series of the station whose temperature the window shows.
    const trend::Trend &Data() const { return m_data.Followed(); }
    const trend::Record &Record() const { return m_data; }
    // The wall clock the record is kept in.
    static qint64 Now();

signals:
    void Changed();

private:
    trend::Record m_data;
};

class TemperatureChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 250;
    static constexpr double DefaultPeriodS = 1, MinPeriodS = 0.2, MaxPeriodS = 3600;

    TemperatureChart(frmMain &window, const TemperatureTrend &trend, const Platform &platform);
    ~TemperatureChart() override;

    // Draws the span as it stands now. The window does it by itself as readings come and the
    // clock moves on; tests and the benchmark call it to have it done at once.
    void Redraw();
    QCustomPlot *Plot() const { return m_plot; }
    // The points of the line drawn last, and of its error marks.
    int DrawnPoints() const;
    int DrawnErrorMarks() const;
    trend::Span CurrentSpan() const;
    bool Paused() const { return m_paused; }
    bool Reading() const;
    const trend::Trend &Data() const { return m_trend.Data(); }
    const trend::Record &Record() const { return m_trend.Record(); }
    // The wall clock the span ends at; tests set their own.
    void SetClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

public slots:
    void cboSpan_Change(int index);
    void cmdPause_Click(bool on);
    void chkRead_Click(bool on);
    void spnPeriod_Change(double seconds);
    void cmdExportCsv_Click();
    void cmdExportPng_Click();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void Refresh_Timer();
    void Read_Timer();
    // Reads the temperature as a click on its 读取 does; false when nothing went on the line
    // (the port is closed, the station address is wrong, the write failed).
    bool ReadOnce();
    void StopReading();
    void ShowStats(const trend::Stats &s);
    void ShowOthers();
    QString ProposedPath(const QString &name) const;
    // The right edge of the plot: now, or the latest reading if the clock was set back since.
    qint64 ViewEnd() const;
    bool Save(const QString &path, const std::function<bool(QIODevice &)> &write);

    frmMain &m_window;
    const TemperatureTrend &m_trend;
    Platform m_platform;
    QCustomPlot *m_plot = nullptr;
    QCPGraph *m_graph = nullptr;
    QCPGraph *m_errorMarks = nullptr;  // red crosses along the bottom where the sensor said error
    QComboBox *m_span = nullptr;
    QPushButton *m_pause = nullptr;
    QCheckBox *m_read = nullptr;
    QDoubleSpinBox *m_period = nullptr;
    QLabel *m_latest = nullptr, *m_min = nullptr, *m_max = nullptr, *m_mean = nullptr;
    QLabel *m_readings = nullptr, *m_errors = nullptr;
    QLabel *m_others = nullptr;  // what the line carried of other stations, not drawn here
    std::unique_ptr<ITimer> m_refresh;
    std::unique_ptr<ITimer> m_readTimer;
    std::function<qint64()> m_clock = &TemperatureTrend::Now;
    bool m_paused = false;
    qint64 m_pausedAt = 0;
    bool m_dirty = true;
    qint64 m_drawnTo = 0;      // the right edge of the plot drawn last
    int m_drawnColumns = 0;
};

} // namespace vn47p
