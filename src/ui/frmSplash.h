#pragma once
// The start-up window: a picture, the product line and the maker's link; its own 100 ms timer
// brings up the main window after 1.5 s and closes the splash after 2.0 s.
#include "platform/Platform.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class frmSplash;
}

namespace vn47p {

// Whether the splash's timer may run when the splash becomes the active window. Start-up turns
// it on; the fifteenth tick turns it off just before the main window appears.
extern bool AllowSplashTimer;

class frmSplash : public QWidget {
    Q_OBJECT
public:
    static constexpr int TickMs = 100;
    static constexpr int ShowMainTick = 15;
    static constexpr int CloseTick = 20;

    // The platform is copied; the objects it points to must outlive the main window too.
    explicit frmSplash(const Platform &platform, QWidget *parent = nullptr);
    ~frmSplash() override;

    // What the fifteenth tick does to bring up the main window. The default builds frmMain
    // with this splash's platform, loads it and shows it; it closes and frees itself.
    void setShowMain(std::function<void()> showMain) { m_showMain = std::move(showMain); }

    int TickCount() const { return m_tickCount; }
    ITimer *Timer1 = nullptr;

public slots:
    void Form_Load();
    void Form_Activate();
    void Form_Click();
    void Timer1_Timer();
    void labURL_Click();
    void labURL_MouseMove();
    void Frame1_MouseMove();

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    Ui::frmSplash *ui;
    Platform m_platform;
    std::unique_ptr<ITimer> m_timer1;
    std::function<void()> m_showMain;
    int m_tickCount = 0;
    bool m_loaded = false;
};

} // namespace vn47p
