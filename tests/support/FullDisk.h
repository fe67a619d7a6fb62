#pragma once
// Writes that fail as they do on a full disk, for saves to run into. Two kinds: a limit on the
// size of the files this process writes (any file system, no privileges; a write beyond it
// fails with EFBIG), and a real tmpfs filled to the last block, which tests/fulldisk.sh mounts
// in a namespace of its own and names in VN47P_FULL_TMPFS.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace vn47p::test {

#ifdef Q_OS_UNIX
// Files written by this process stop growing at bytes for as long as the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Passing the limit raises SIGXFSZ, whose default ends the process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit r = m_old;
        r.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_ok = false;
};
#endif

// The folder of a full tmpfs of tests/fulldisk.sh, or empty when the test runs without one.
inline QString FullTmpfs() { return qEnvironmentVariable("VN47P_FULL_TMPFS"); }

// Fills the file system of dir to its last block with a file of its own; true once a write
// failed for want of space.
inline bool FillUp(const QString &dir) {
    QFile filler(QDir(dir).filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    for (int i = 0; i < 1 << 20; ++i)
        if (filler.write(block) != block.size())
            break;
    // The last partial block.
    while (filler.write("f", 1) == 1) {
    }
    return filler.error() != QFileDevice::NoError;
}

} // namespace vn47p::test
