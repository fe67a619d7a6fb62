// The program's entry: the real host objects, then the splash, which brings up the main window.
// The program takes no command line of its own. QApplication still reads the options of the
// toolkit itself (-platform, -display and the like) from argv, which is how Qt programs let
// the desktop or a test harness choose the display; nothing else looks at the arguments.
#include "CaretRest.h"
#include "Chinese.h"
#include "frmMain.h"
#include "frmSplash.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/QuitSignals.h"
#include "platform/QtSerialLib.h"
#include "platform/Settings.h"
#include "platform/TimeSource.h"
#include "platform/UrlOpener.h"

#include <QApplication>
#include <QPointer>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    Q_INIT_RESOURCE(resources);
    vn47p::InstallChinese(app);

    // These outlive every window: the windows keep pointers to them.
    vn47p::RealTimeSource time;
    vn47p::QtSerialLib serial;
    vn47p::QtSettingsStore settings;
    vn47p::DesktopUrlOpener url;
    vn47p::QtMessageBoxes messages;
    vn47p::QtFileDialogs files;
    vn47p::Platform platform;
    platform.serial = &serial;
    platform.time = &time;
    platform.settings = &settings;
    platform.url = &url;
    platform.messages = &messages;
    platform.files = &files;

    // With nothing on the line and nobody at the keyboard, nothing is left to wake the program.
    vn47p::CaretRest caretRest(time);

    vn47p::AllowSplashTimer = true;
    auto *splash = new vn47p::frmSplash(platform);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    // The timer starts when the splash becomes the active window; ask for that, since a
    // borderless tool window is not always given the focus on its own.
    splash->raise();
    splash->activateWindow();
    // The icon's five pictures are for the windows to come, not for the splash: decoded once it
    // is on its way to the screen.
    app.setWindowIcon(vn47p::ProgramIcon());

    // Asked to end (a logout, kill, Ctrl+C in the terminal): every event loop ends, a message
    // box that is up included, and the windows go below as after a normal end, which closes the
    // port and so removes its lock file. The settings are written as they change.
    vn47p::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &vn47p::QuitSignals::Received, &app,
                     [](int signo) { QCoreApplication::exit(128 + signo); });

    const int rc = app.exec();
    // Windows still alive hold pointers into the host objects above: let them go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QPointer<QWidget>> left;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!w->parentWidget())
            left.append(w);
    for (const QPointer<QWidget> &w : left)
        delete w.data();
    return rc;
}
