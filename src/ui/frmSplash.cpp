#include "frmSplash.h"

#include "ModOpenFile.h"
#include "SongFont.h"
#include "frmMain.h"
#include "ui_frmSplash.h"

#include "BuildSettings.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>

// The images live in this static library; registering them here keeps the linker from
// dropping them for any program that builds a splash.
static void initUiResources() { Q_INIT_RESOURCE(resources); }

namespace vn47p {

bool AllowSplashTimer = false;

frmSplash::frmSplash(const Platform &platform, QWidget *parent)
    : QWidget(parent), ui(new Ui::frmSplash), m_platform(platform) {
    initUiResources();
    // No border, no caption and no task bar button; a tool window still takes activation,
    // which is what starts the timer.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Qt does not let a tool window end the program by closing; this one must, when it is
    // the last window (a click before the main window appears).
    setAttribute(Qt::WA_QuitOnClose, true);
    ui->setupUi(this);
    // From the image, not from a file name: a pixmap loaded by name stays in the pixmap cache
    // (2 MB) after the splash has gone.
    ui->Picture->setPixmap(QPixmap::fromImage(QImage(QStringLiteral(":/vn47p/splash.jpg"))));
    ui->Picture->setAttribute(Qt::WA_TransparentForMouseEvents);  // a click on it is a click on the window
    ui->Label1->setFont(SongFont(9));
    ui->labURL->setFont(SongFont(9));
    ui->labURL->setText(QString::fromUtf8(build::MakerUrl));
    ui->labURL->adjustSize();
    ui->labURL->setCursor(Qt::PointingHandCursor);
    ui->labURL->setMouseTracking(true);
    ui->Frame1->setMouseTracking(true);
    ui->labURL->installEventFilter(this);
    ui->Frame1->installEventFilter(this);

    if (m_platform.time) {
        m_timer1 = m_platform.time->createTimer(this);
        Timer1 = m_timer1.get();
        Timer1->stop();
        Timer1->setInterval(TickMs);
        connect(Timer1, &ITimer::tick, this, &frmSplash::Timer1_Timer);
    }

    m_showMain = [platform = m_platform] {
        auto *main = new frmMain(platform);
        main->setAttribute(Qt::WA_DeleteOnClose);
        main->Load();
        main->show();
    };

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
}

frmSplash::~frmSplash() { delete ui; }

void frmSplash::Form_Load() {
    ui->Label1->setText(QStringLiteral("VN47-P温度变送模块调试软件 Quorvex") + QStringLiteral(" ") + QStringLiteral("V1.0"));
}

void frmSplash::Form_Activate() {
    if (Timer1)
        Timer1->setEnabled(AllowSplashTimer);
}

void frmSplash::Form_Click() {
    if (Timer1)
        Timer1->setEnabled(false);
    close();
}

void frmSplash::Timer1_Timer() {
    ++m_tickCount;
    if (m_tickCount == ShowMainTick) {
        AllowSplashTimer = false;
        if (m_showMain)
            m_showMain();
    } else if (m_tickCount == CloseTick) {
        Timer1->setEnabled(false);
        m_tickCount = 0;
        close();
    }
}

void frmSplash::labURL_Click() { ShellOpen(m_platform.url, ui->labURL->text(), QString(), SW_SHOWNOACTIVATE); }

void frmSplash::labURL_MouseMove() {
    QPalette pal = ui->labURL->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    ui->labURL->setPalette(pal);
}

void frmSplash::Frame1_MouseMove() {
    QPalette pal = ui->labURL->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 0));
    ui->labURL->setPalette(pal);
}

bool frmSplash::event(QEvent *e) {
    if (e->type() == QEvent::WindowActivate)
        Form_Activate();
    return QWidget::event(e);
}

void frmSplash::showEvent(QShowEvent *e) {
    if (!m_loaded) {
        m_loaded = true;
        Form_Load();
    }
    QWidget::showEvent(e);
}

void frmSplash::mouseReleaseEvent(QMouseEvent *e) {
    // Only the picture area counts; the frame below it has its own behaviour.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) &&
        !ui->Frame1->geometry().contains(e->position().toPoint())) {
        Form_Click();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

bool frmSplash::eventFilter(QObject *watched, QEvent *e) {
    if (watched == ui->labURL) {
        if (e->type() == QEvent::MouseMove) {
            labURL_MouseMove();
            return true;  // the frame underneath must not see it
        }
        if (e->type() == QEvent::MouseButtonRelease) {
            auto *me = static_cast<QMouseEvent *>(e);
            if (me->button() == Qt::LeftButton && ui->labURL->rect().contains(me->position().toPoint()))
                labURL_Click();
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress)
            return true;
    } else if (watched == ui->Frame1 && e->type() == QEvent::MouseMove) {
        auto *me = static_cast<QMouseEvent *>(e);
        if (!ui->Frame1->childAt(me->position().toPoint()))
            Frame1_MouseMove();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

} // namespace vn47p
