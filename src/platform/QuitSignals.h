#pragma once
// The signals that ask a program to end (SIGTERM at a logout or from kill, SIGHUP when its
// terminal goes, SIGINT from Ctrl+C), turned into a Qt signal on the event loop's thread, so
// that the program can close its port (which removes its lock file), keep its settings and
// quit instead of dying where it stands. The handler itself only writes the signal's number
// into a pipe; a socket notifier reads it. Nothing is caught on systems without these signals.
#include <QObject>

class QSocketNotifier;

namespace vn47p {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Catches the three signals for as long as it lives; one at a time in a program.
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
