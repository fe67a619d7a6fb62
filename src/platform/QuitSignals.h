#pragma once
// The signals that ask a program to end (SIGTERM at a logout or from kill, SIGHUP when its
// terminal goes, SIGINT from Ctrl+C), turned into a Qt signal on the event loop's thread, so
// that the program can close its port (which removes its lock file), keep its settings and
// quit instead of dying where it stands. On POSIX hosts the handler only writes the signal's
// number into a pipe, which a socket notifier reads (QuitSignalsPosix.cpp); on Windows the
// console's control handler stands for them: Ctrl+C as SIGINT, Ctrl+Break as SIGBREAK, a closed
// console, a logoff or a shutdown as SIGTERM (QuitSignalsWin.cpp).
#include <QObject>

class QSocketNotifier;

namespace vn47p {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Catches the signals for as long as it lives; one at a time in a program.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    // False when the pipe or a handler could not be set up; the signals then end the program as before.
    bool ok() const { return m_ok; }

signals:
    void Received(int signo);

private:
    void Drain();
    QSocketNotifier *m_notifier = nullptr;
    bool m_ok = false;
    bool m_owner = false;  // made the pipe, so takes it down
};

} // namespace vn47p
