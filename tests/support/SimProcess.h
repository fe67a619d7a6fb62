#pragma once
// vn47p-sim as a child process registered as a COM port in a ports directory of the test's
// own. Everything it prints is kept; if the test has failed by the time the process is let
// go, that log goes to standard error, so each failure shows what the simulator saw.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace vn47p::test {

class SimProcess {
public:
    // Generous: a loaded machine may take long to start or stop a process.
    static constexpr int StartWaitMs = 15000;

    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts the simulator as COM com in portsDir with the options in extra, and waits until
    // its entry comN is there. It may be started again after stop(); the log runs on.
    // On failure, error() says why.
    bool start(const QString &portsDir, int com, const QStringList &extra = {});
    // Asks it to end (it removes its entry on the way out), and kills it if it does not.
    void stop();
    bool running() const;

    // What it printed so far, both channels merged.
    const QString &log();
    // Waits until the log holds what.
    bool waitForLog(const QString &what, int ms);
    const QString &error() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_proc;
    QString m_log, m_error;
};

} // namespace vn47p::test
