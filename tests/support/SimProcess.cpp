/*
 * Runs the simulator as a child process and gathers its output in one log. A start ends any
 * earlier process, launches a new one with the ports directory in its environment, then waits for
 * the port's entry to appear. Output is appended to m_log by the readyRead handler and by log(),
 * whichever reads it first, and the log outlives each process.
 */
#include "support/SimProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

#include <iostream>

namespace vn47p::test {

SimProcess::~SimProcess() {
    stop();
    if (::testing::Test::HasFailure() && !m_log.isEmpty())
        std::cerr << "--- simulator log ---\n" << m_log.toStdString() << std::endl;
}

bool SimProcess::start(const QString &portsDir, int com, const QStringList &extra) {
    stop();
    m_proc = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VN47P_PORTS_DIR", portsDir);
    m_proc->setProcessEnvironment(env);
    m_proc->setProgram(QStringLiteral(VN47P_SIM_PATH));
    m_proc->setArguments(QStringList{"--com", QString::number(com)} + extra);
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    // The process is also the connection's context object, so the handler goes when start()
    // replaces the process.
    QProcess *proc = m_proc.get();
    QObject::connect(proc, &QProcess::readyRead, proc, [this, proc] { m_log += QString::fromUtf8(proc->readAll()); });
    m_proc->start();
    if (!m_proc->waitForStarted(StartWaitMs)) {
        m_error = "vn47p-sim did not start: " + m_proc->errorString();
        return false;
    }
    const QString entry = QDir(portsDir).filePath(QStringLiteral("com%1").arg(com));
    // The wait ends early when the process dies, so a bad option is reported at once and not after
    // 15 s. Checking the entry again tells that ending from success.
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(entry) || !running(); }, StartWaitMs) ||
        !QFileInfo::exists(entry)) {
        m_error = "vn47p-sim registered no " + entry + "; it said:\n" + log();
        return false;
    }
    return true;
}

void SimProcess::stop() {
    if (!m_proc)
        return;
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(StartWaitMs)) {
            m_proc->kill();
            m_proc->waitForFinished(StartWaitMs);
        }
    }
    // Collects output still unread when the process ended.
    log();
}

bool SimProcess::running() const { return m_proc && m_proc->state() != QProcess::NotRunning; }

const QString &SimProcess::log() {
    if (m_proc)
        m_log += QString::fromUtf8(m_proc->readAll());
    return m_log;
}

// Text from an earlier run matches too, since the log is not cleared.
bool SimProcess::waitForLog(const QString &what, int ms) {
    return QTest::qWaitFor([&] { return log().contains(what); }, ms);
}

} // namespace vn47p::test
