/*
 * Joins two pseudo-terminals through a socat child process and gives them COM numbers. start()
 * lays out the temporary directory, points the environment at its ports folder, links the COM
 * entries to the two ends, and only then runs socat. stop() ends socat but leaves the entries and
 * the variable in place.
 */
#include "support/SocatPair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

namespace vn47p::test {

bool SocatPair::available() { return !QStandardPaths::findExecutable("socat").isEmpty(); }

SocatPair::~SocatPair() { stop(); }

bool SocatPair::fail(const QString &why) {
    m_error = why;
    return false;
}

bool SocatPair::start(int comA, int comB) {
    if (!m_dir.isValid())
        return fail("no temporary directory: " + m_dir.errorString());
    m_a = m_dir.filePath("a");
    m_b = m_dir.filePath("b");
    QDir(m_dir.path()).mkdir("ports");
    m_env.emplace("VN47P_PORTS_DIR", QFile::encodeName(m_dir.filePath("ports")));
    const QString entryA = m_dir.filePath(QStringLiteral("ports/com%1").arg(comA));
    // The link dangles until socat creates its end. A second start with the same number fails
    // here, because the entry is still there.
    if (!QFile::link(m_a, entryA))
        return fail("cannot create " + entryA);
    if (comB) {
        const QString entryB = m_dir.filePath(QStringLiteral("ports/com%1").arg(comB));
        if (!QFile::link(m_b, entryB))
            return fail("cannot create " + entryB);
    }
    m_socat.setStandardOutputFile(QProcess::nullDevice());
    m_socat.setStandardErrorFile(QProcess::nullDevice());
    m_socat.start("socat", {"-d", "-d", "pty,raw,echo=0,link=" + m_a, "pty,raw,echo=0,link=" + m_b});
    if (!m_socat.waitForStarted(WaitMs))
        return fail("socat did not start: " + m_socat.errorString());
    // A started process does not yet mean finished terminals, so this waits for both names.
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(m_a) && QFileInfo::exists(m_b); }, WaitMs))
        return fail("socat made no pseudo-terminals");
    return true;
}

void SocatPair::stop() {
    if (m_socat.state() == QProcess::NotRunning)
        return;
    m_socat.terminate();
    if (!m_socat.waitForFinished(WaitMs)) {
        m_socat.kill();
        m_socat.waitForFinished(WaitMs);
    }
}

} // namespace vn47p::test
