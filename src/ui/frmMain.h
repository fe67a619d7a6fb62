#pragma once
// The working window: port controls, station address, one frame per module setting, the two
// maintenance buttons and the monitor pane that logs every frame.
#include "codec/Codec.h"
#include "device/Device.h"
#include "device/LineAdvice.h"
#include "device/LineHealth.h"
#include "device/LineStats.h"
#include "link/Conversation.h"
#include "link/LineDriver.h"
#include "platform/Platform.h"

#include <QColor>
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QAction;
class QMenu;

namespace Ui {
class frmMain;
}

namespace vn47p {

class cComm;
class cAutoComm;
class TemperatureChart;
class TemperatureTrend;

// The program's icon in every size it ships; the main window carries it as its own.
QIcon ProgramIcon();

class frmMain : public QWidget, private link::ILineListener {
    Q_OBJECT
public:
    explicit frmMain(const Platform &platform, QWidget *parent = nullptr);
    ~frmMain() override;

    // The load sequence, with its possible "no port" box; the constructor only builds the form.
    void Load();
    // Closes the port and lets go of the port object and any detector. Runs once; closing the
    // window runs it, and so does the destructor if nothing did before.
    void Unload();

    // Appends one entry: a label line, then any lines of hex text after "\r\n". With the time
    // shown, the label line begins with the local time.
    void AddMonitorText(const QString &text);
    // One line of its own that tells the technician what happened on the line: "提示: " + text.
    void AddHint(const QString &text);
    // A line of the tool's own, broken to the pane's width.
    void AddWrapped(const QString &text);
    // Counts since the port was last opened.
    const device::LineStats &Stats() const { return m_link->Stats(); }
    // A request of the operator's is queued or awaits its reply.
    bool LinkBusy() const { return m_link->Busy(); }
    void SetButtonState();

    // Requests queued or awaiting their reply. 全部读取 and 连续读取 pace themselves by it.
    int RequestsOutstanding() const;
    // Whether the line is still listened to for quiet after the port opened: requests wait.
    bool LineSettling() const;

    bool AllowMonitor = false;
    int ReplyKind = device::RK_Echo;
    float ReplyValue = 0;
    cComm *oComm = nullptr;     // owned; exists from Load to Unload
    cAutoComm *oAC = nullptr;   // owned while a detection runs
    ITimer *Timer1 = nullptr;
    ITimer *timerPCComm = nullptr;

public slots:
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    // The port list drops down: made afresh while the port is closed.
    void ComboPort_DropDown();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command6_Click();
    void Command7_Click();
    void Command8_Click();
    void Command9_Click();
    void Command10_Click();
    void Command11_Click();
    void Command13_Click();
    void Command19_Click();
    void Command20_Click();
    void Command21_Click();
    void Command22_Click();
    void Command23_Click();
    void Command24_Click();
    void Command26_Click();
    void Command27_Click();
    void Command34_Click();
    void Command35_Click();
    void Command36_Click();
    void Command55_Click();
    void Command59_Click();
    void Command60_Click();
    void Command64_Click();
    void Command65_Click();
    void bt_Click();
    void bt_LostFocus();
    void oComm_OnComm();
    void oComm_BytesArrived();
    void LinkTimer_Timer();
    void oComm_OnPortLost();
    void Timer1_Timer();
    void oAC_StartDetect(int CurCommPort, int CurBaudrate);
    void oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void oAC_RecvData(vn47p::ByteFrame &outData, bool &isContinue);
    void oAC_AllOK();
    void txtMonitor_ContextMenu(const QPoint &pos);
    void mnuShowTime_Click(bool on);
    void mnuSave_Click();
    void mnuStats_Click();
    // 全部读取: the reads of every setting on screen, in the order of the layout.
    void cmdReadAll_Click();
    // 温度曲线: the chart window, made at its first opening.
    void cmdChart_Click();

signals:
    // A temperature decoded: a reply to its read, or a station's automatic sending. tenths is
    // the register value; errorMark tells the sensor's error value (-2048) apart; station is
    // the frame's; shown: it went into TC (another station's frames do not).
    void TemperatureDecoded(qint64 msecsSinceEpoch, int tenths, bool errorMark, bool automatic, int station,
                            bool shown);
    void PortOpened();
    // Closed, or its device gone from under it.
    void PortClosed();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Lets the exchange on the line end (at most its wait) before the port goes.
    void WaitOutExchange();
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ApplyFonts();
    // The monitor's context menu: the pane's standard edit entries, then the time, save and
    // count entries. The caller owns it.
    QMenu *MonitorMenu();
    void RunCommand(device::Command c);
    // Empties the field a read is about to fill, as its request says.
    void ClearFieldOf(const device::Request &r);
    void SendCommand(const QString &text);
    void ProcessReply();
    // The conversation with the module is the line driver's; the window shows what it says.
    void OnSent(const link::SentInfo &s) override;
    void OnFrame(const link::FrameInfo &f) override;
    void OnNoise(const ByteFrame &bytes, link::Tick tick) override;
    void OnEnded(const link::EndInfo &e) override;
    void OnLost() override { oComm_OnPortLost(); }
    void ShowDecoded(int kind, const ByteFrame &frame, bool automatic);
    static link::LineTiming LineTimingOf(const cComm &c);
    void DropRequests();
    void ApplyReply(const device::ReplyUpdate &u);
    void ReleaseDetector();
    void ShowMessage(const QString &text, const QString &title, MsgIcon icon);
    // Fills ComboPort with the ports that can be opened, each with its device as tool tip, and
    // hints at those in the way for lack of rights or held by another program: at load every
    // one, afterwards only those whose state changed. Gives the number of entries.
    int FillPortList(bool atLoad);
    // The closed port box shows the device of the chosen entry, as each entry of its list does.
    void ShowChosenDevice();
    // "COMn (device)" for an entry of ComboPort, as the last listing found it.
    QString PortLabel(int entry) const;
    // The entry of ComboPort for a port number (-1 none), and the port number of an entry.
    int PortEntry(int port) const;
    int PortOfEntry(int entry) const;

    // Hooks of the reply handling, kept apart from it. A request's wait ended with nothing:
    // say what was tried, and after several in a row what to check.
    void OnNoReply(const ByteFrame &request);
    // A reply to the request awaited came.
    void OnReplyHeard();
    // A reply to request was handled: after an echo of a write of the module's line settings
    // or station (or of the reset), offer to follow the module there.
    void OnLineSettingsEchoed(const ByteFrame &request, const ByteFrame &reply);
    // Closes the port, sets the port controls and 地址 to line, and opens it again.
    void ReopenAt(const device::LineSettings &line);
    // Once per open: another program may be reading the port.
    void TellSharing();

    // What the fields show belongs to one module: the port and station it came from. The
    // fields a reply filled (and the operator has not typed into since) are cleared when the
    // port box or 地址 turns to another module, so that none of its values is shown as this
    // one's (frmMain_Fields.cpp).
    struct ValuesFrom {
        int port = 0;
        std::optional<std::int64_t> asked;  // 地址 when the reply came
        int answered = -1;                  // the station that answered (a broadcast's too)
    };
    std::optional<ValuesFrom> m_valuesFrom;
    std::set<QWidget *> m_readFields;
    QColor m_lampUnread;
    bool m_followingModule = false;  // 地址 set to where the module went: still the same one
    void WatchFields();
    void NoteValuesFrom(const ByteFrame &reply, const device::ReplyUpdate &u);
    void ForgetOtherModule();

    Ui::frmMain *ui;
    Platform m_platform;
    std::unique_ptr<ITimer> m_timer1;
    std::unique_ptr<ITimer> m_timerPCComm;
    std::unique_ptr<link::LineDriver> m_link;
    std::optional<int> m_lastKind;  // of the operator's last request
    QAction *m_mnuShowTime = nullptr;
    QAction *m_mnuSave = nullptr;
    QAction *m_mnuStats = nullptr;
    bool m_showTime = false;
    std::map<int, SioReason> m_portStates;  // per port number, from the last listing
    device::NoReplyRun m_noReplies;
    bool m_sharingSaid = false;
    bool m_networkOpen = false;  // the open port is a network port: its server owns the line
    bool m_loaded = false;
    bool m_unloaded = false;

    // 全部读取 runs while this many requests, its own and those queued before them, have yet to
    // end. Whatever conducts the conversation calls ReadAllStep once for each request that ends
    // (answered, refused, unanswered or not sent), and ReadAllStop when it drops them all.
    int m_readAllLeft = 0;
    void ReadAllStep();
    void ReadAllStop();
    // A block read of 全部读取 ended: its fields filled, or its registers asked one at a time.
    bool ReadAllBlockEnded(const link::EndInfo &e);
    TemperatureTrend *m_trend = nullptr;  // records from the first opening of the port on
    QPointer<TemperatureChart> m_chart;
    QAction *m_mnuChart = nullptr;
    // 线路诊断: what the line and each station did since the port was last opened.
    device::LineHealth m_health;
    QAction *m_mnuHealth = nullptr;
    void mnuHealth_Click();
};

} // namespace vn47p
