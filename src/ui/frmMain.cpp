#include "frmMain.h"


#include "ui_frmMain.h"

#include "BuildSettings.h"
#include "HintWrap.h"
#include "MonitorText.h"
#include "PortHints.h"
#include "MonitorView.h"
#include "PortComboBox.h"
#include "SaveWhole.h"
#include "SongFont.h"
#include "FrameStyle.h"
#include "TemperatureChart.h"
#include "WindowPlace.h"
#include "detect/cAutoComm.h"
#include "device/BlockRead.h"
#include "device/LineAdvice.h"
#include "platform/Mbap.h"
#include "platform/PortMap.h"
#include "serial/Global.h"
#include "serial/cComm.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QStringList>

// The images live in this static library; a window built without the splash needs them too.
static void initUiResources() { Q_INIT_RESOURCE(resources); }

namespace vn47p {

using device::Command;

QIcon ProgramIcon() {
    // The program sets it as the application's at start: one copy of its pictures, not one a window.
    if (const QIcon app = QGuiApplication::windowIcon(); !app.isNull())
        return app;
    initUiResources();
    QIcon icon;
    for (int size : {24, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/vn47p/icons/vn47p-debug-%1.png").arg(size), QSize(size, size));
    return icon;
}

namespace {

constexpr int kReplyTimerMs = 300;
constexpr double kWindowPt = 14.25;

QString ProgramTitle() { return QString::fromUtf8(build::ProgramTitle); }

// Qt hands a parent's font down to children that set none; the layout gives every control its
// own size instead, so each named control gets its font explicitly (the window's size unless
// listed here).
struct FontRow {
    const char *name;
    double pointSize;
    bool bold;
};
const FontRow kFonts[] = {
    {"Label5", 27.75, true},
    {"framePort", 9, false},     {"ComboPort", 9, false},    {"Combt", 10.5, false},
    {"StopBit", 10.5, false},    {"Parity", 10.5, false},    {"cmdClosePort", 9, false},
    {"cmdOpenPort", 9, false},   {"frameAddress", 10.5, false}, {"Command13", 9, false},
    {"frameTemperature", 10.5, false}, {"frameAutoSend", 10.5, false}, {"frameSensor", 10.5, false},
    {"UP_speed1", 10.5, false},  {"frameStation", 10.5, false}, {"frameInterval", 10.5, false},
    {"frameStopBits", 10.5, false}, {"usart_stop", 10.5, false}, {"frameBaud", 10.5, false},
    {"bt", 10.5, false},         {"frameProtocol", 10.5, false}, {"protocol", 10.5, false},
    {"frameParity", 10.5, false}, {"usart_PS", 10.5, false}, {"frameOffset", 10.5, false},
    {"frameId", 10.5, false},    {"frameModuleTemp", 10.5, false}, {"txtMonitor", 9, false},
    {"cmdReadAll", 9, false},    {"cmdChart", 9, false},
};

void SelectIfPresent(QComboBox *box, const std::optional<int> &pos) {
    if (pos && *pos >= 0 && *pos < box->count())
        box->setCurrentIndex(*pos);
}

// What a user does about a device that needs a group's rights. Debian's serial devices belong to
// dialout; a node that names another group with read and write for it gets that group instead.
QString AccessFix(const std::string &group) {
    const QString g = group.empty() ? QStringLiteral("dialout") : QString::fromStdString(group);
    return QStringLiteral("把用户加入 %1 组: sudo adduser $USER %1, 然后重新登录").arg(g);
}

QString FailureText(const SioPortInfo &why) {
    // The system's words for a connection, after what it is that failed.
    if (why.network && why.reason == SIO_R_OTHER)
        return QStringLiteral("无法连接 (") +
               (why.text.empty() ? QStringLiteral("未知错误") : QString::fromStdString(why.text)) + QLatin1Char(')');
    switch (why.reason) {
    case SIO_R_BADURL: return BadUrlHint(why);
    case SIO_R_NOACCESS: return QStringLiteral("权限不够, ") + AccessFix(why.group);
    case SIO_R_BUSY: return BusyHint(why);
    case SIO_R_NODEVICE: return QStringLiteral("设备不存在");
    case SIO_R_BADRATE: return QStringLiteral("不支持此波特率");
    default:
        return why.text.empty() ? QStringLiteral("未知错误") : QString::fromStdString(why.text);
    }
}

// The device and the stable names that point at it, one a line.
QString DeviceTip(const SioPortInfo &info) {
    QStringList lines;
    if (!info.device.empty())
        lines << QString::fromStdString(info.device);
    for (const std::string &alias : info.aliases)
        lines << QString::fromStdString(alias);
    return lines.join(QLatin1Char('\n'));
}

// "COM3 (/dev/ttyUSB0)", or the name alone when no device is known.
QString WithDevice(const QString &name, const QString &device) {
    return device.isEmpty() ? name : name + QStringLiteral(" (") + device + QLatin1Char(')');
}

QString PortName(int port, const std::string &device) {
    return WithDevice(QStringLiteral("COM") + QString::number(port), QString::fromStdString(device));
}

constexpr int kDeviceRole = Qt::UserRole;
constexpr int kPortRole = Qt::UserRole + 1;
constexpr int kNetworkRole = Qt::UserRole + 2;

// A remembered position is decimal text; anything else counts as not remembered.
std::optional<int> ReadPosition(const QString &text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

} // namespace

frmMain::frmMain(const Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      ui(new Ui::frmMain), m_platform(platform) {
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("VN47-P 调试软件 ") + QString::fromUtf8(build::MakerUrl).toUpper() +
                   QStringLiteral(" V1.1"));
    setWindowIcon(ProgramIcon());
    setFixedSize(696, 508);
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());

    ApplyFonts();
    // Frames carry their caption on their top line, so the controls placed near a frame's top
    // edge sit inside the box rather than across it.
    FrameStyle::Apply(this);
    QPalette blue = ui->Label5->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    ui->Label5->setPalette(blue);

    // Drop-down lists start with no entry chosen; the load picks the port ones.
    for (QComboBox *box : {static_cast<QComboBox *>(ui->ComboPort), ui->Combt, ui->StopBit, ui->Parity, ui->bt,
                           ui->UP_speed1, ui->usart_stop, ui->usart_PS})
        box->setCurrentIndex(-1);
    ui->protocol->setCurrentIndex(-1);
    ui->protocol->setEditText(QStringLiteral("请选择"));

    m_timer1 = m_platform.time->createTimer(this);
    m_timerPCComm = m_platform.time->createTimer(this);
    Timer1 = m_timer1.get();
    timerPCComm = m_timerPCComm.get();
    Timer1->stop();
    Timer1->setInterval(kReplyTimerMs);
    // Connected here, before any detector borrows the timer: this handler must run first on each tick.
    connect(Timer1, &ITimer::tick, this, &frmMain::Timer1_Timer);
    m_link = std::make_unique<link::LineDriver>(*m_platform.time, static_cast<link::ILineListener &>(*this));
    // Held bytes are judged by the reply timer, 300 ms after the line went quiet, as always.
    m_link->SetFlushOnIdle(false);
    // A vn47p-cli started after the window was killed waits for the answer it left on the line.
    m_link->UseRecords();
    // As vn47p-cli: a read of one register goes alone where the module said it does not send and
    // none of its frames was seen (the hardware ID after 全部读取's blocks), as a read of two
    // otherwise.
    m_link->Engine().SetPairing(link::Conversation::Pairing::UnlessOff);

    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    const std::pair<QPushButton *, void (frmMain::*)()> buttons[] = {
        {ui->Command1, &frmMain::Command1_Click},   {ui->Command2, &frmMain::Command2_Click},
        {ui->Command3, &frmMain::Command3_Click},   {ui->Command6, &frmMain::Command6_Click},
        {ui->Command7, &frmMain::Command7_Click},   {ui->Command8, &frmMain::Command8_Click},
        {ui->Command9, &frmMain::Command9_Click},   {ui->Command10, &frmMain::Command10_Click},
        {ui->Command11, &frmMain::Command11_Click}, {ui->Command13, &frmMain::Command13_Click},
        {ui->Command19, &frmMain::Command19_Click}, {ui->Command20, &frmMain::Command20_Click},
        {ui->Command21, &frmMain::Command21_Click}, {ui->Command22, &frmMain::Command22_Click},
        {ui->Command23, &frmMain::Command23_Click}, {ui->Command24, &frmMain::Command24_Click},
        {ui->Command26, &frmMain::Command26_Click}, {ui->Command27, &frmMain::Command27_Click},
        {ui->Command34, &frmMain::Command34_Click}, {ui->Command35, &frmMain::Command35_Click},
        {ui->Command36, &frmMain::Command36_Click}, {ui->Command55, &frmMain::Command55_Click},
        {ui->Command59, &frmMain::Command59_Click}, {ui->Command60, &frmMain::Command60_Click},
        {ui->Command64, &frmMain::Command64_Click}, {ui->Command65, &frmMain::Command65_Click},
    };
    for (const auto &[button, slot] : buttons)
        connect(button, &QPushButton::clicked, this, slot);

    connect(ui->bt, qOverload<int>(&QComboBox::currentIndexChanged), this, &frmMain::bt_Click);
    WatchFields();
    ui->bt->installEventFilter(this);
    // Qt hands a tool-tip request that a control cannot answer on to its frame; here a control
    // without a tip of its own shows none, whatever its frame says.
    for (QWidget *c : findChildren<QWidget *>()) {
        const QString name = c->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && c->toolTip().isEmpty())
            c->installEventFilter(this);
    }

    // The monitor's own entries live as long as the window, so the time entry keeps its tick
    // from one opening of the menu to the next.
    m_showTime = m_platform.settings &&
                 m_platform.settings->read("Config", "ShowTime", "0").trimmed() == QLatin1String("1");
    m_mnuShowTime = new QAction(QStringLiteral("显示时间(&D)"), this);
    m_mnuShowTime->setObjectName(QStringLiteral("mnuShowTime"));
    m_mnuShowTime->setCheckable(true);
    m_mnuShowTime->setChecked(m_showTime);
    connect(m_mnuShowTime, &QAction::toggled, this, &frmMain::mnuShowTime_Click);
    m_mnuSave = new QAction(QStringLiteral("保存(&S)..."), this);
    m_mnuSave->setObjectName(QStringLiteral("mnuSave"));
    connect(m_mnuSave, &QAction::triggered, this, &frmMain::mnuSave_Click);
    m_mnuStats = new QAction(QStringLiteral("统计(&N)"), this);
    m_mnuStats->setObjectName(QStringLiteral("mnuStats"));
    connect(m_mnuStats, &QAction::triggered, this, &frmMain::mnuStats_Click);
    m_mnuHealth = new QAction(QStringLiteral("线路诊断(&L)"), this);
    m_mnuHealth->setObjectName(QStringLiteral("mnuHealth"));
    connect(m_mnuHealth, &QAction::triggered, this, &frmMain::mnuHealth_Click);
    ui->txtMonitor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->txtMonitor, &QWidget::customContextMenuRequested, this, &frmMain::txtMonitor_ContextMenu);

    // 全部读取 and 温度曲线.
    connect(ui->cmdReadAll, &QPushButton::clicked, this, &frmMain::cmdReadAll_Click);
    auto *readAllKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(readAllKey, &QShortcut::activated, this, &frmMain::cmdReadAll_Click);
    connect(ui->cmdChart, &QPushButton::clicked, this, &frmMain::cmdChart_Click);
    m_mnuChart = new QAction(QStringLiteral("温度曲线(&G)..."), this);
    m_mnuChart->setObjectName(QStringLiteral("mnuChart"));
    connect(m_mnuChart, &QAction::triggered, this, &frmMain::cmdChart_Click);
    m_trend = new TemperatureTrend(*this);

    SetButtonState();  // no port object yet: the closed state
}

frmMain::~frmMain() {
    Unload();
    delete ui;
}

void frmMain::ApplyFonts() {
    setFont(SongFont(kWindowPt));
    const QList<QWidget *> all = findChildren<QWidget *>();
    for (QWidget *w : all) {
        const QString name = w->objectName();
        // Inner parts of Qt's composite widgets (viewports, scroll bars, a combo's editor)
        // follow their owner.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        double pt = kWindowPt;
        bool bold = false;
        for (const FontRow &row : kFonts) {
            if (name == QLatin1String(row.name)) {
                pt = row.pointSize;
                bold = row.bold;
                break;
            }
        }
        w->setFont(SongFont(pt, bold));
    }
}

void frmMain::ShowMessage(const QString &text, const QString &title, MsgIcon icon) {
    if (m_platform.messages)
        m_platform.messages->show(this, text, title, icon);
}

void frmMain::Load() {
    if (m_loaded)
        return;
    m_loaded = true;

    AllowMonitor = true;
    oComm = new cComm(*m_platform.serial, *m_platform.time);
    connect(oComm, &cComm::OnComm, this, &frmMain::oComm_OnComm);
    m_link->Attach(*oComm);
    oComm->InitObject(timerPCComm);
    SetButtonState();
    ui->StopBit->setCurrentIndex(0);
    ui->Parity->setCurrentIndex(0);

    // The device going away is told by the line driver (OnLost), before it lets go of the queue.
    connect(ui->ComboPort, qOverload<int>(&QComboBox::currentIndexChanged), this, &frmMain::ShowChosenDevice);
    connect(ui->ComboPort, &PortComboBox::DropDown, this, &frmMain::ComboPort_DropDown);

    if (FillPortList(true) <= 0) {
        ShowMessage(QStringLiteral("未发现串口!"), QStringLiteral("警告"), MsgIcon::Information);
    } else {
        // Text that is no number reads as the default; a number that is no position of
        // today's list leaves the list without a choice.
        const int pos = ReadPosition(m_platform.settings->read("Config", "ComPort", "0")).value_or(0);
        ui->ComboPort->setCurrentIndex(pos >= 0 && pos < ui->ComboPort->count() ? pos : -1);
    }

    // The PC rate always gets a choice, so the open button never meets a list without a rate;
    // with nothing remembered it is the module's factory rate.
    ui->Combt->setCurrentIndex(
        device::PcRatePositionAtLoad(m_platform.settings->read("Config", "Baudrate", QString()), ui->Combt->count()));
}

void frmMain::Unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    WaitOutExchange();
    if (oComm)
        oComm->CloseComm();
    emit PortClosed();
    // The chart is a window of its own: left open, it would keep the program running.
    if (m_chart)
        m_chart->close();
    DropRequests();
    ReleaseDetector();
    m_link->Detach();
    delete oComm;
    oComm = nullptr;
    if (Timer1)
        Timer1->stop();
}

void frmMain::WaitOutExchange() {
    // The answer to a request on the line would meet whoever opens the port next: it is let
    // come first, for as long as its wait (and never past a second, whatever the wait).
    if (oComm && m_link)
        m_link->WaitOut();
}

void frmMain::closeEvent(QCloseEvent *event) {
    Unload();
    QWidget::closeEvent(event);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ui->bt && event->type() == QEvent::FocusOut)
        bt_LostFocus();
    if (event->type() == QEvent::ToolTip && watched != this) {
        auto *c = qobject_cast<QWidget *>(watched);
        if (c && c->toolTip().isEmpty())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::SetButtonState() {
    const bool open = oComm && oComm->PortOpen();
    ui->ComboPort->setEnabled(!open);
    ui->cmdOpenPort->setEnabled(!open);
    ui->cmdClosePort->setEnabled(open);
}

void frmMain::AddMonitorText(const QString &text) {
    ui->txtMonitor->appendText(text, m_showTime ? std::optional(QTime::currentTime()) : std::nullopt);
}

void frmMain::AddHint(const QString &text) { AddWrapped(QStringLiteral("提示: ") + text); }

void frmMain::AddWrapped(const QString &text) {
    MonitorView *pane = ui->txtMonitor;
    const QFontMetrics fm(pane->font());
    // The pane's text room: inside its frame and beside its scroll bar, a margin either side.
    int width = pane->width() - 2 * pane->frameWidth() - pane->verticalScrollBar()->sizeHint().width() - 8;
    if (m_showTime)
        width -= fm.horizontalAdvance(MonitorTimeStamp(QTime(0, 0)));
    AddMonitorText(WrapToWidth(text, fm, width));
}

QMenu *frmMain::MonitorMenu() {
    QMenu *menu = ui->txtMonitor->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(m_mnuShowTime);
    menu->addAction(m_mnuSave);
    menu->addAction(m_mnuStats);
    menu->addAction(m_mnuHealth);
    menu->addAction(m_mnuChart);
    return menu;
}

void frmMain::txtMonitor_ContextMenu(const QPoint &pos) {
    QMenu *menu = MonitorMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(ui->txtMonitor->viewport()->mapToGlobal(pos));
}

// Lines already in the pane keep the form they were written in; only what comes next changes.
void frmMain::mnuShowTime_Click(bool on) {
    m_showTime = on;
    if (m_platform.settings)
        m_platform.settings->write("Config", "ShowTime", on ? QStringLiteral("1") : QStringLiteral("0"));
}

void frmMain::mnuSave_Click() {
    if (!m_platform.files)
        return;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString path = m_platform.files->saveFileName(
        this, QStringLiteral("保存监视内容"), QDir(folder).filePath(ProposedLogName(QDateTime::currentDateTime())),
        QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    const QString why = SaveWhole(path, [this](QIODevice &out) { return ui->txtMonitor->log().WriteUtf8(out); });
    if (!why.isEmpty())
        ShowMessage(SaveFailedText(path, why), ProgramTitle(), MsgIcon::Warning);
}

void frmMain::mnuStats_Click() { AddWrapped(StatsLine(m_link->Stats())); }

void frmMain::mnuHealth_Click() {
    for (const QString &line : device::HealthLines(m_health.Report(), true))
        AddMonitorText(QStringLiteral("线路诊断: ") + line.trimmed());
}

int frmMain::FillPortList(bool atLoad) {
    QComboBox *box = ui->ComboPort;
    const int chosen = box->currentIndex() >= 0 ? box->currentData(kPortRole).toInt() : 0;
    const std::vector<SioPortInfo> checks = oComm->CheckPorts();
    std::map<int, SioReason> states;
    box->clear();
    for (int port = 1; port <= static_cast<int>(checks.size()); ++port) {
        const SioPortInfo &c = checks[static_cast<std::size_t>(port - 1)];
        states[port] = c.reason;
        // A busy port stays in the list, marked, so that the operator sees it and opening it
        // says who holds it.
        if (c.reason == SIO_R_NONE || c.reason == SIO_R_BUSY) {
            const bool busy = c.reason == SIO_R_BUSY;
            // A network port shows where it leads: no device name tells that.
            const QString name = c.network ? PortName(port, c.device) : QStringLiteral("COM") + QString::number(port);
            box->addItem(name + (busy ? QStringLiteral(" 占用") : QString()));
            const QString tip = DeviceTip(c);
            box->setItemData(box->count() - 1,
                             busy ? BusyTip(c) + (tip.isEmpty() ? QString() : QLatin1Char('\n') + tip) : tip,
                             Qt::ToolTipRole);
            box->setItemData(box->count() - 1, QString::fromStdString(c.device), kDeviceRole);
            box->setItemData(box->count() - 1, port, kPortRole);
            box->setItemData(box->count() - 1, c.network, kNetworkRole);
            // The closed box has room for the number and one word; the list shows the rest.
            const QString com = QStringLiteral("COM") + QString::number(port);
            box->setItemData(box->count() - 1,
                             busy ? com + QStringLiteral(" 占用") : c.network ? com + QStringLiteral(" 网络") : com,
                             PortComboBox::ShortTextRole);
        }
        if (c.reason == SIO_R_NONE)
            continue;
        const auto before = m_portStates.find(port);
        if (!atLoad && before != m_portStates.end() && before->second == c.reason)
            continue;
        if (c.reason == SIO_R_NOACCESS)
            AddHint(PortName(port, c.device) + QStringLiteral(" 无访问权限, ") + AccessFix(c.group));
        else if (c.reason == SIO_R_BUSY)
            AddHint(PortName(port, c.device) + QLatin1Char(' ') + BusyHint(c));
        else if (c.reason == SIO_R_BADURL)
            AddHint(QStringLiteral("COM") + QString::number(port) + QStringLiteral(": ") + BadUrlHint(c));
    }
    m_portStates = std::move(states);
    // The list box is narrow; its list is as wide as its longest entry.
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 2 * box->view()->frameWidth());
    if (!atLoad)
        box->setCurrentIndex(chosen == 0 ? -1 : PortEntry(chosen));
    // The first entry added is chosen before its tool tip is there.
    ShowChosenDevice();
    return box->count();
}

void frmMain::ShowChosenDevice() {
    const int entry = ui->ComboPort->currentIndex();
    ui->ComboPort->setToolTip(entry < 0 ? QString() : ui->ComboPort->itemData(entry, Qt::ToolTipRole).toString());
}

QString frmMain::PortLabel(int entry) const {
    return WithDevice(QStringLiteral("COM") + QString::number(PortOfEntry(entry)),
                      ui->ComboPort->itemData(entry, kDeviceRole).toString());
}

int frmMain::PortEntry(int port) const { return ui->ComboPort->findData(port, kPortRole); }

int frmMain::PortOfEntry(int entry) const {
    bool ok = false;
    const int port = ui->ComboPort->itemData(entry, kPortRole).toInt(&ok);
    if (ok)
        return port;
    // An entry put there by other means: the digits after "COM".
    QString digits;
    for (const QChar ch : ui->ComboPort->itemText(entry).mid(3))
        if (ch.isDigit())
            digits += ch;
    return digits.toInt();
}

void frmMain::ComboPort_DropDown() {
    if (oComm && !oComm->PortOpen())
        FillPortList(false);
}

void frmMain::oComm_OnPortLost() {
    // Nothing queued can go out to a device that has gone: let go of it here, said in this one
    // line, rather than each request failing on its own.
    const std::size_t left = m_link ? m_link->Queued() : 0;
    DropRequests();
    AddHint(left ? QStringLiteral("串口已断开, 其余 %1 个请求已取消").arg(left) : QStringLiteral("串口已断开"));
    emit PortClosed();
}

void frmMain::cmdOpenPort_Click() {
    if (!oComm)
        return;
    if (ui->ComboPort->currentIndex() < 0) {
        AddHint(QStringLiteral("未选择串口"));
        return;
    }
    const int port = PortOfEntry(ui->ComboPort->currentIndex());
    const int baud = ui->Combt->currentText().toInt();
    const int status = oComm->OpenComm(port, baud, ui->StopBit->currentIndex(), ui->Parity->currentIndex());
    m_networkOpen = status == 0 && ui->ComboPort->currentData(kNetworkRole).toBool();
    if (status == 0) {
        // Nothing of an earlier opening (bytes, waits, what was learned of the module) carries over,
        // and the first request waits until the line is quiet: a reply to whoever had the port
        // before (a run that was killed with its request on the line) passes first.
        const link::LineTiming timing = LineTimingOf(*oComm);
        m_link->Opened(timing, true);
        m_health.Clear();
        m_health.SetCharMs(1000.0 * timing.bitsPerChar / static_cast<double>(timing.baud));
        m_noReplies.Heard();
        m_sharingSaid = false;
        emit PortOpened();
    }
    SetButtonState();
    const QString label = PortLabel(ui->ComboPort->currentIndex());
    if (status == 0 && m_networkOpen) {
        AddHint(QStringLiteral("已打开 %1, 网络端口: 波特率、校验和停止位由服务器设定, 此处的设置不起作用").arg(label));
    } else if (status == 0) {
        AddHint(QStringLiteral("已打开 %1 波特率 %2, 校验 %3, 停止位 %4")
                    .arg(label, ui->Combt->currentText(), ui->Parity->currentText(), ui->StopBit->currentText()));
        TellSharing();
    }
    else if (status == 1)
        AddHint(QStringLiteral("打开 %1 失败: %2").arg(label, FailureText(oComm->OpenError())));
    else if (status == 3)
        AddHint(QStringLiteral("打开 %1 失败: 不支持此波特率").arg(label));
    m_platform.settings->write("Config", "ComPort", QString::number(ui->ComboPort->currentIndex()));
    m_platform.settings->write("Config", "Baudrate", QString::number(ui->Combt->currentIndex()));
    ui->Command1->setEnabled(false);
}

void frmMain::cmdClosePort_Click() {
    if (oComm)
        oComm->CloseComm();
    // What was queued for this port is not written to whatever the operator opens next.
    DropRequests();
    SetButtonState();
    ui->Command1->setEnabled(true);
    emit PortClosed();
}

void frmMain::Command23_Click() { ui->txtMonitor->setPlainText(QStringLiteral(" ")); }

void frmMain::bt_Click() {
    if (ui->bt->currentIndex() == device::UnsupportedBaudPos)
        ui->bt->setCurrentIndex(device::FallbackBaudPos);
}

void frmMain::bt_LostFocus() { bt_Click(); }

void frmMain::RunCommand(Command c) {
    device::FieldValues f;
    f.Slaveaddr = ui->Slaveaddr->text();
    f.fhGPRSaddr = ui->fhGPRSaddr->text();
    f.SNEDTIME = ui->SNEDTIME->text();
    f.tadjust = ui->tadjust->text();
    f.bt = ui->bt->currentIndex();
    f.UP_speed1 = ui->UP_speed1->currentIndex();
    f.usart_stop = ui->usart_stop->currentIndex();
    f.usart_PS = ui->usart_PS->currentIndex();
    f.protocolText = ui->protocol->currentText();

    const device::Request r = device::ComposeRequest(c, f, QLocale());
    if (r.error != device::RequestError::None) {
        const MsgIcon icon = r.error == device::RequestError::NotSelected ? MsgIcon::None : MsgIcon::Information;
        ShowMessage(device::ErrorMessage(r.error), ProgramTitle(), icon);
        return;
    }

    ReplyKind = r.replyKind;
    ClearFieldOf(r);
    SendCommand(r.text);
}

void frmMain::ClearFieldOf(const device::Request &r) {
    switch (r.clear) {
    case device::ClearField::None: break;
    case device::ClearField::TC: ui->TC->setText(r.clearText); break;
    case device::ClearField::fhGPRSaddr: ui->fhGPRSaddr->setText(r.clearText); break;
    case device::ClearField::tadjust: ui->tadjust->setText(r.clearText); break;
    case device::ClearField::Module_T: ui->Module_T->setText(r.clearText); break;
    case device::ClearField::random_ID: ui->random_ID->setText(r.clearText); break;
    case device::ClearField::UP_speed1: ui->UP_speed1->setCurrentIndex(-1); break;
    case device::ClearField::usart_stop: ui->usart_stop->setCurrentIndex(-1); break;
    case device::ClearField::usart_PS: ui->usart_PS->setCurrentIndex(-1); break;
    }
}

void frmMain::SendCommand(const QString &text) {
    const std::optional<ByteFrame> frame = BuildRequestFrame(text.toStdString());
    if (!frame)
        return;  // composed requests are always well formed
    if (!oComm || !oComm->PortOpen()) {
        ShowMessage(QStringLiteral("串口未打开!"), ProgramTitle(), MsgIcon::Information);
        return;
    }
    // The handler has just recorded the kind of reply this request awaits; the engine keeps it
    // with the request, so each reply is decoded under the kind of the request it answers.
    link::Request r;
    r.frame = *frame;
    r.tag = ReplyKind;
    m_lastKind = ReplyKind;
    m_link->Submit(r);
}

void frmMain::DropRequests() {
    if (m_link)
        m_link->Reset();
    ReadAllStop();
}

void frmMain::LinkTimer_Timer() {
    if (ReplyKind != device::RK_Detect)
        m_link->Poll();
}

void frmMain::OnSent(const link::SentInfo &s) {
    if (!s.probe)
        m_health.Sent(s.frame);
    if (AllowMonitor)
        AddMonitorText(QStringLiteral("发送: \r\n") + QString::fromStdString(GetHEXString(s.frame)));
}

void frmMain::OnFrame(const link::FrameInfo &f) {
    if (AllowMonitor)
        AddMonitorText(QStringLiteral("接收: \r\n") + QString::fromStdString(GetHEXString(f.frame)));
    const bool exception = f.frame.size() > 1 && (f.frame[1] & 0x80);
    if (exception && AllowMonitor)
        AddHint(device::ExceptionHint(f.frame));
    if (f.role == link::Role::Late && AllowMonitor)
        AddHint(QStringLiteral("迟到的应答"));
    if (f.role == link::Role::Automatic && f.frame.size() == 7)
        m_health.Automatic(f.frame[0], f.tick);
    else if (f.role == link::Role::Probe)
        m_health.Probed(f.frame);
    else if (f.role == link::Role::Unasked)
        m_health.Unasked(f.frame);
    // The module's automatic sending keeps the live temperature live, whatever was asked last,
    // but only that of the station the operator talks to; another station's goes to its own
    // series of the chart.
    if (f.role == link::Role::Automatic && f.frame.size() == 7 && f.frame[1] == 0x03 && f.frame[2] == 2) {
        std::optional<int> typed;
        if (const std::optional<QString> prefix = device::StationPrefix(ui->Slaveaddr->text(), QLocale()))
            typed = prefix->toInt(nullptr, 16);
        const std::optional<trend::Source> followed = m_trend->Record().FollowedSource();
        const std::optional<int> station = trend::FollowedStation(
            typed, m_link->LastStation(), followed ? std::optional<int>(followed->station) : std::nullopt);
        if (!station || f.frame[0] == *station)
            ShowDecoded(device::RK_Temperature, f.frame, true);
        else
            emit TemperatureDecoded(QDateTime::currentMSecsSinceEpoch(), static_cast<std::int16_t>(f.frame[3] << 8 | f.frame[4]),
                                    static_cast<std::int16_t>(f.frame[3] << 8 | f.frame[4]) == device::SensorErrorMark,
                                    true, f.frame[0], false);
    }
}

void frmMain::OnNoise(const ByteFrame &bytes, link::Tick) {
    m_health.Noise(bytes.size(), !m_link->Busy());
    // A single stray byte was never worth a line.
    if (bytes.size() < 2 || !AllowMonitor)
        return;
    // Nothing on a Modbus TCP connection carries a CRC: what the gateway sent is an answer to
    // another request, or no MBAP frame at all.
    if (m_networkOpen && oComm && portEntryFor(oComm->Port()).address.kind == NetworkAddress::Kind::ModbusTcp) {
        // The bytes as the CRC line shows them, cut as it cuts them.
        AddHint(QString::fromStdString(MbapNoiseText(bytes.data(), bytes.size(), Words::Chinese)) + QStringLiteral(": ") +
                device::CrcErrorHint(bytes).section(QStringLiteral(": "), 1));
        return;
    }
    AddHint(device::CrcErrorHint(bytes));
}

void frmMain::OnEnded(const link::EndInfo &e) {
    ReadAllStep();
    if (oComm) {
        // The window's requests wait as long as the engine's default: a second and 30 characters.
        const link::LineTiming t = LineTimingOf(*oComm);
        m_health.Ended(e.request, e.reply, e.outcome, e.roundTripMs,
                       link::Conversation::DefaultWaitMs + link::Conversation::WaitChars * 1000.0 * t.bitsPerChar / t.baud);
    }
    if (ReadAllBlockEnded(e))
        return;
    switch (e.outcome) {
    case link::Outcome::Reply:
    case link::Outcome::Refused:
        OnReplyHeard();
        ShowDecoded(e.tag, e.reply, false);
        if (e.outcome == link::Outcome::Reply)
            OnLineSettingsEchoed(e.request, e.reply);
        // The exception alone would not tell why: the module takes the reset only in its first
        // two seconds after power-up, as vn47p-cli says too.
        if (e.outcome == link::Outcome::Refused && e.tag == device::RK_Reset && AllowMonitor)
            AddHint(QStringLiteral("模块拒绝复位: 模块只在上电后2秒内接受复位通信参数, 请给模块重新上电, 并在2秒内发送"));
        break;
    case link::Outcome::Mismatch:
        if (!AllowMonitor)
            break;
        if (e.request[1] == 0x06 && e.reply.size() == 8 && e.reply[1] == 0x06)
            AddHint(QStringLiteral("回应与请求不符: 写入 %1, 回应 %2")
                        .arg(static_cast<int>(e.request[4] << 8 | e.request[5]))
                        .arg(static_cast<int>(e.reply[4] << 8 | e.reply[5])));
        else
            AddHint(QStringLiteral("回应与请求不符: ") + QString::fromStdString(GetHEXString(e.reply)));
        break;
    case link::Outcome::NoReply:
        OnNoReply(e.request);
        break;
    case link::Outcome::CannotTell:
        if (AllowMonitor)
            AddHint(QStringLiteral("无法区分应答与自动发送的帧, 请先关闭自动发送"));
        break;
    case link::Outcome::NotSent:
        if (AllowMonitor)
            AddHint(QStringLiteral("发送失败"));
        break;
    case link::Outcome::Spoiled:   // its 校验错误 line has been said
    case link::Outcome::Dropped:
        break;
    }
}

void frmMain::ShowDecoded(int kind, const ByteFrame &frame, bool automatic) {
    const device::ReplyUpdate u = device::DecodeReply(kind, frame, ReplyValue, QLocale());
    ApplyReply(u);
    NoteValuesFrom(frame, u);
    if (kind == device::RK_Temperature && u.TC && frame.size() >= 5 && !(frame[1] & 0x80)) {
        const auto tenths = static_cast<std::int16_t>(frame[3] << 8 | frame[4]);
        emit TemperatureDecoded(QDateTime::currentMSecsSinceEpoch(), tenths, tenths == device::SensorErrorMark,
                                automatic, frame[0], true);
    }
}

link::LineTiming frmMain::LineTimingOf(const cComm &c) {
    link::LineTiming t;
    t.baud = BaudRateOfCode(c.BaudCode());
    t.bitsPerChar = 1 + 8 + (c.ParityCode() != P_NONE ? 1 : 0) + (c.StopBitsCode() == STOP_2 ? 2 : 1);
    return t;
}

void frmMain::Command2_Click() { RunCommand(Command::Command2); }
void frmMain::Command3_Click() { RunCommand(Command::Command3); }
namespace {

// A baud rate or parity written through a network port changes the module's side of the line
// only: the server's stays as it is, and contact is lost until the server is set alike. The
// operator says first whether to go on; nothing is sent when the answer is 否.
bool GoOnWithLineWrite(IMessageBoxes *messages, QWidget *parent, const QString &what) {
    return messages && messages->ask(parent,
                                     QStringLiteral("%1 将经网络端口写入模块: 服务器一侧串口的设置保持不变, 模块改用新的%1后"
                                                    "将无法通讯, 直到在服务器上也改为相同的设置。是否仍要写入?")
                                         .arg(what),
                                     ProgramTitle());
}

} // namespace

void frmMain::Command6_Click() {
    if (m_networkOpen && oComm && oComm->PortOpen() && !GoOnWithLineWrite(m_platform.messages, this, QStringLiteral("波特率")))
        return;
    RunCommand(Command::Command6);
}
void frmMain::Command7_Click() { RunCommand(Command::Command7); }
void frmMain::Command8_Click() { RunCommand(Command::Command8); }
void frmMain::Command9_Click() { RunCommand(Command::Command9); }
void frmMain::Command10_Click() { RunCommand(Command::Command10); }
void frmMain::Command11_Click() { RunCommand(Command::Command11); }
void frmMain::Command13_Click() { RunCommand(Command::Command13); }
void frmMain::Command19_Click() { RunCommand(Command::Command19); }
void frmMain::Command20_Click() { RunCommand(Command::Command20); }
void frmMain::Command21_Click() { RunCommand(Command::Command21); }
void frmMain::Command22_Click() { RunCommand(Command::Command22); }
void frmMain::Command24_Click() { RunCommand(Command::Command24); }
void frmMain::Command26_Click() { RunCommand(Command::Command26); }
void frmMain::Command27_Click() { RunCommand(Command::Command27); }
void frmMain::Command34_Click() { RunCommand(Command::Command34); }
void frmMain::Command35_Click() { RunCommand(Command::Command35); }
void frmMain::Command36_Click() { RunCommand(Command::Command36); }
void frmMain::Command55_Click() { RunCommand(Command::Command55); }
void frmMain::Command59_Click() { RunCommand(Command::Command59); }
void frmMain::Command60_Click() {
    if (m_networkOpen && oComm && oComm->PortOpen() && !GoOnWithLineWrite(m_platform.messages, this, QStringLiteral("校验")))
        return;
    RunCommand(Command::Command60);
}
void frmMain::Command64_Click() { RunCommand(Command::Command64); }
void frmMain::Command65_Click() { RunCommand(Command::Command65); }

void frmMain::oComm_OnComm() {
    if (ReplyKind == device::RK_Detect)
        return;
    Timer1->stop();
    Timer1->start();
}

void frmMain::Timer1_Timer() {
    Timer1->stop();
    if (ReplyKind != device::RK_Detect)
        ProcessReply();
}

void frmMain::oComm_BytesArrived() { m_link->Arrived(); }

// The line has gone quiet: what made no frame is judged as one burst, as it always was.
void frmMain::ProcessReply() {
    if (ReplyKind == device::RK_Detect || !oComm)
        return;
    m_link->Quiet();
}

void frmMain::ApplyReply(const device::ReplyUpdate &u) {
    if (u.TC)
        ui->TC->setText(*u.TC);
    if (u.Module_T)
        ui->Module_T->setText(*u.Module_T);
    if (u.tadjust)
        ui->tadjust->setText(*u.tadjust);
    if (u.random_ID)
        ui->random_ID->setText(*u.random_ID);
    if (u.fhGPRSaddr)
        ui->fhGPRSaddr->setText(*u.fhGPRSaddr);
    if (u.SNEDTIME)
        ui->SNEDTIME->setText(*u.SNEDTIME);
    if (u.autosendenColor) {
        const std::uint32_t bgr = *u.autosendenColor;
        ui->autosenden->setFillColor(QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF));
    }
    SelectIfPresent(ui->protocol, u.protocol);
    SelectIfPresent(ui->bt, u.bt);  // the list's guard turns a reported "43000" into "9600"
    SelectIfPresent(ui->UP_speed1, u.UP_speed1);
    SelectIfPresent(ui->usart_stop, u.usart_stop);
    SelectIfPresent(ui->usart_PS, u.usart_PS);
    if (u.resetOk)
        ShowMessage(QStringLiteral("复位成功"), ProgramTitle(), MsgIcon::None);
}

void frmMain::Command1_Click() {
    if (!oComm)
        return;
    ui->bt->setCurrentIndex(0);
    ui->fhGPRSaddr->setText(QStringLiteral(" "));
    const ByteFrame probe = BuildRequestFrame("00 03 00 00 00 05").value_or(ByteFrame{});
    ui->Command1->setEnabled(false);
    ReplyKind = device::RK_Detect;
    ReadAllStop();
    ReleaseDetector();
    m_link->BeginDetection();
    oAC = new cAutoComm(*m_platform.time);
    connect(oAC, &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect);
    connect(oAC, &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect);
    connect(oAC, &cAutoComm::RecvData, this, &frmMain::oAC_RecvData);
    connect(oAC, &cAutoComm::AllOK, this, &frmMain::oAC_AllOK);
    oAC->InitComm(oComm, Timer1, probe);
    oAC->StartAutoDetect();
}

void frmMain::ReleaseDetector() {
    if (!oAC)
        return;
    disconnect(oAC, nullptr, this, nullptr);
    delete oAC;
    oAC = nullptr;
}

void frmMain::oAC_StartDetect(int CurCommPort, int CurBaudrate) {
    AddMonitorText(QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(CurCommPort).arg(CurBaudrate));
}

void frmMain::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK) {
    AddMonitorText(QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                       .arg(CurCommPort)
                       .arg(CurBaudrate)
                       .arg(isOK ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时")));
}

void frmMain::oAC_RecvData(ByteFrame &outData, bool &isContinue) {
    AddMonitorText(QStringLiteral("收到: \r\n    ") + QString::fromStdString(GetHEXString(outData)));
    isContinue = false;
    if (!oAC)
        return;
    const int portEntry = PortEntry(oAC->ComPort());
    if (portEntry >= 0)
        ui->ComboPort->setCurrentIndex(portEntry);
    const int rate = oAC->Baudrate();
    for (int i = 0; i < ui->Combt->count(); ++i) {
        bool ok = false;
        if (ui->Combt->itemText(i).toInt(&ok) == rate && ok) {
            ui->Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK() {
    AddMonitorText(QStringLiteral("检测完成!"));
    if (oComm)
        m_link->EndDetection(LineTimingOf(*oComm));
    // The detector raises AllOK as the last act of its step, so it can go right here.
    ReleaseDetector();
    ui->Command1->setEnabled(true);
}

// What the line tells a newcomer: the hooks the reply handling calls. They only look at the
// request and the frame they are given and at the port as it is open now.

void frmMain::OnNoReply(const ByteFrame &request) {
    const bool adviceDue = m_noReplies.NoReply();
    if (!AllowMonitor || !oComm)
        return;
    const int station = request.empty() ? 0 : request[0];
    // Through a network port the window's line settings were never tried: the server's were.
    if (m_networkOpen) {
        const int entry = PortEntry(oComm->Port());
        AddHint(QStringLiteral("无应答 (%1, 站地址 %2)")
                    .arg(entry >= 0 ? PortLabel(entry) : QStringLiteral("COM") + QString::number(oComm->Port()))
                    .arg(station));
        if (adviceDue)
            AddHint(QStringLiteral("连续 %1 次无应答: 请检查服务器与模块之间的接线, 服务器的波特率, 校验和停止位"
                                   "是否与模块一致, 站地址是否正确")
                        .arg(device::NoReplyRun::AdviceAfter));
        return;
    }
    const int parity = oComm->ParityCode() == P_ODD ? 1 : oComm->ParityCode() == P_EVEN ? 2 : 0;
    AddHint(device::NoReplyText(oComm->Port(), BaudRateOfCode(oComm->BaudCode()), parity,
                                oComm->StopBitsCode() == STOP_2 ? 2 : 1, station));
    if (adviceDue)
        AddHint(device::NoReplyAdvice());
    TellSharing();
}

void frmMain::OnReplyHeard() { m_noReplies.Heard(); }

void frmMain::TellSharing() {
    if (m_sharingSaid || !oComm || !oComm->PortOpen())
        return;
    const SioSharing sharing = oComm->Sharing();
    if (!sharing.seen)
        return;
    m_sharingSaid = true;
    const int entry = ui->ComboPort->currentIndex();
    const QString label = entry >= 0 && PortOfEntry(entry) == oComm->Port()
                              ? PortLabel(entry)
                              : QStringLiteral("COM") + QString::number(oComm->Port());
    AddHint(label + QStringLiteral(": ") + OtherReaderHint(sharing.other));
}

void frmMain::OnLineSettingsEchoed(const ByteFrame &request, const ByteFrame &reply) {
    if (!oComm || !oComm->PortOpen() || request.empty())
        return;
    device::LineSettings pc;
    pc.rate = BaudRateOfCode(oComm->BaudCode());
    pc.parity = oComm->ParityCode() == P_ODD ? 1 : oComm->ParityCode() == P_EVEN ? 2 : 0;
    pc.stopTenths = oComm->StopBitsCode() == STOP_2 ? 20 : 10;
    const std::optional<device::LineFollowUp> next = device::FollowUpOfEcho(request, reply, pc, request[0]);
    if (!next)
        return;
    AddHint(next->hint);
    // Through a network port the PC's side of the line is the server's: nothing here to reopen.
    if (m_networkOpen) {
        if (next->kind != device::LineFollowUp::Kind::Unchanged)
            AddHint(QStringLiteral("网络端口的线路参数由服务器设定, 请在服务器上改为与模块相同的设置"));
        return;
    }
    switch (next->kind) {
    case device::LineFollowUp::Kind::Unchanged: break;
    case device::LineFollowUp::Kind::Tell: ShowMessage(next->text, ProgramTitle(), MsgIcon::Information); break;
    case device::LineFollowUp::Kind::Ask:
        if (m_platform.messages && m_platform.messages->ask(this, next->text, ProgramTitle()))
            ReopenAt(next->module);
        break;
    }
}

void frmMain::ReopenAt(const device::LineSettings &line) {
    cmdClosePort_Click();
    ui->Combt->setCurrentIndex(ui->Combt->findText(QString::number(line.rate), Qt::MatchExactly));
    ui->Parity->setCurrentIndex(line.parity);
    ui->StopBit->setCurrentIndex(line.stopTenths == 20 ? 1 : 0);
    // The same module at its new station: what it showed stays its own.
    m_followingModule = true;
    ui->Slaveaddr->setText(QString::number(line.address));
    m_followingModule = false;
    if (m_valuesFrom)
        m_valuesFrom->asked = m_valuesFrom->answered = line.address;
    cmdOpenPort_Click();
}

// ---- 全部读取 and 温度曲线 ----

bool frmMain::LineSettling() const { return m_link && m_link->Settling(); }

int frmMain::RequestsOutstanding() const { return static_cast<int>(m_link->Queued()); }

namespace {

// 全部读取 reads the settings in the module's two runs of registers, a block read each, and the
// hardware ID alone; each field is filled from its own register, decoded as its own read's reply.
struct ReadAllField {
    Command command;  // the field's own 读取
    std::uint16_t reg;
    int kind;         // how its own read's reply is decoded
};
struct ReadAllBlock {
    device::RegisterBlock block;
    std::vector<ReadAllField> fields;
};
const std::vector<ReadAllBlock> &ReadAllBlocks() {
    // The module temperature (0x0005) comes with the first block; its frame is never shown.
    static const std::vector<ReadAllBlock> blocks{
        {device::SettingBlocks()[0],
         {{Command::Command8, device::RegTemperature, device::RK_Temperature},
          {Command::Command20, device::RegAddress, device::RK_Address},
          {Command::Command7, device::RegBaud, device::RK_Baud},
          {Command::Command10, device::RegOffset, device::RK_Offset}}},
        {device::SettingBlocks()[1],
         {{Command::Command35, device::RegSensor, device::RK_Sensor},
          {Command::Command65, device::RegStopBits, device::RK_StopBits},
          {Command::Command55, device::RegParity, device::RK_Parity},
          {Command::Command2, device::RegAutoSend, device::RK_AutoSend},
          {Command::Command26, device::RegInterval, device::RK_Interval},
          {Command::Command24, device::RegProtocol, device::RK_Protocol}}},
    };
    return blocks;
}
// The tags of the block reads, apart from every reply kind.
constexpr int ReadAllBlockTag = 1000;

// A field's own read, for what it clears and how its reply is decoded.
device::Request FieldRead(Command c, const QString &slaveaddr) {
    device::FieldValues f;
    f.Slaveaddr = slaveaddr;
    return device::ComposeRequest(c, f, QLocale());
}

} // namespace

void frmMain::cmdReadAll_Click() {
    // The detector has the port while it searches.
    if (m_readAllLeft > 0 || ReplyKind == device::RK_Detect)
        return;
    // A closed port or a station address that is no number is said once, as a single read says it.
    const std::optional<QString> station = device::StationPrefix(ui->Slaveaddr->text(), QLocale());
    if (!oComm || !oComm->PortOpen() || !station) {
        RunCommand(Command::Command8);
        return;
    }
    const auto address = static_cast<std::uint8_t>(station->trimmed().toUInt(nullptr, 16));
    for (std::size_t i = 0; i < ReadAllBlocks().size(); ++i) {
        // Each field is cleared as its own read clears it, so that one left unanswered says so.
        for (const ReadAllField &f : ReadAllBlocks()[i].fields)
            ClearFieldOf(FieldRead(f.command, ui->Slaveaddr->text()));
        link::Request r;
        r.frame = device::BlockRequest(address, ReadAllBlocks()[i].block);
        r.tag = ReadAllBlockTag + static_cast<int>(i);
        m_link->Submit(r);
    }
    RunCommand(Command::Command36);
    m_readAllLeft = RequestsOutstanding();
    ui->cmdReadAll->setEnabled(m_readAllLeft == 0);
}

bool frmMain::ReadAllBlockEnded(const link::EndInfo &e) {
    const int index = e.tag - ReadAllBlockTag;
    if (index < 0 || index >= static_cast<int>(ReadAllBlocks().size()))
        return false;
    const ReadAllBlock &b = ReadAllBlocks()[static_cast<std::size_t>(index)];
    switch (e.outcome) {
    case link::Outcome::Reply:
        OnReplyHeard();
        for (const ReadAllField &f : b.fields)
            if (const std::optional<ByteFrame> one = device::RegisterReply(b.block, e.reply, f.reg))
                ShowDecoded(f.kind, *one, false);
        return true;
    case link::Outcome::Refused:
        OnReplyHeard();
        // Its exception has been said as its frame came. A module that takes no reads of that
        // block may take each register alone.
        if (e.reply.size() > 2 && (e.reply[2] == 0x02 || e.reply[2] == 0x03)) {
            for (const ReadAllField &f : b.fields)
                RunCommand(f.command);
            m_readAllLeft = RequestsOutstanding();
            ui->cmdReadAll->setEnabled(m_readAllLeft == 0);
        }
        return true;
    default:
        return false;
    }
}

void frmMain::ReadAllStep() {
    if (m_readAllLeft > 0 && --m_readAllLeft == 0)
        ui->cmdReadAll->setEnabled(true);
}

void frmMain::ReadAllStop() {
    m_readAllLeft = 0;
    ui->cmdReadAll->setEnabled(true);
}

void frmMain::cmdChart_Click() {
    if (!m_chart)
        m_chart = new TemperatureChart(*this, *m_trend, m_platform);
    // At its first showing it goes beside this window; later it opens where it was left.
    if (!m_chart->isVisible() && !m_chart->property("placed").toBool()) {
        const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
        const QSize margins = frameGeometry().size() - size();  // its frame will be as this one's
        if (s) {
            const QRect at = PlaceBeside(frameGeometry(), m_chart->size() + margins,
                                         m_chart->minimumSizeHint().expandedTo(m_chart->minimumSize()) + margins,
                                         s->availableGeometry());
            m_chart->resize(at.size() - margins);
            m_chart->move(at.topLeft());
        }
        m_chart->setProperty("placed", true);
    }
    m_chart->show();
    m_chart->raise();
    m_chart->activateWindow();
}

} // namespace vn47p
