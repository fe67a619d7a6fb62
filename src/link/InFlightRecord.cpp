#include "link/InFlightRecord.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace vn47p::link {

InFlightRecord::InFlightRecord(QString dir) : m_dir(std::move(dir)) {}

InFlightRecord::~InFlightRecord() { Release(); }

void InFlightRecord::Finish(Tick now) {
    if (!m_file.isOpen())
        return;
    const bool done = !m_last || static_cast<std::int32_t>(*m_last - now) <= 0;
    const QString path = m_file.fileName();
    Release();
    if (done && QFile::remove(path))
        QDir().rmdir(QFileInfo(path).absolutePath());
}

QString InFlightRecord::DefaultDir() {
    // The user's own runtime folder where the system keeps one (a shared temporary folder is
    // anyone's to plant a file in), else the user's temporary folder where the system names one
    // (Windows always does); otherwise nothing is kept.
    for (const char *var : {"XDG_RUNTIME_DIR", "TEMP"}) {
        const QString dir = qEnvironmentVariable(var);
        if (!dir.isEmpty() && QFileInfo(dir).isDir())
            return QDir(dir).filePath(QStringLiteral("vn47p"));
    }
    return {};
}

QString InFlightRecord::FileNameFor(const QString &path) {
    QString name;
    name.reserve(path.size());
    for (const QChar ch : path) {
        const bool keep = (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') ||
                          ch == u'-' || ch == u'.';
        name += keep ? ch : QChar(u'_');
    }
    // A name of dots alone would be the folder itself or its parent.
    return name.left(120) + QStringLiteral(".inflight");
}

bool InFlightRecord::Use(const QString &path) {
    Release();
    const QString dir = m_dir.isEmpty() ? DefaultDir() : m_dir;
    if (dir.isEmpty() || path.isEmpty() || !QDir().mkpath(dir))
        return false;
    m_file.setFileName(QDir(dir).filePath(FileNameFor(path)));
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        m_file.setFileName({});
        return false;
    }
    char text[24] = {};
    const qint64 n = m_file.read(text, sizeof text - 1);
    unsigned long long v = 0;
    int used = 0;
    // Only digits, a newline or nothing after them, within 32 bits.
    if (n > 0 && n < static_cast<qint64>(sizeof text) - 1 && std::sscanf(text, "%10llu%n", &v, &used) == 1 &&
        text[0] >= '0' && text[0] <= '9' && v <= 0xFFFFFFFFull && (used == n || (used + 1 == n && text[used] == '\n')))
        m_last = static_cast<Tick>(v);
    return true;
}

std::optional<Tick> InFlightRecord::Ahead(Tick now) {
    if (!m_last)
        return std::nullopt;
    const std::int32_t ahead = static_cast<std::int32_t>(*m_last - now);
    if (ahead <= 0 || ahead > Conversation::MaxRecordedMs)
        return std::nullopt;
    return m_last;
}

void InFlightRecord::Set(Tick until) {
    if (!m_file.isOpen() || (m_last && *m_last == until))
        return;
    char text[16];
    // Of one width, so that a shorter number never leaves digits of a longer one behind.
    const int n = std::snprintf(text, sizeof text, "%010u\n", static_cast<unsigned>(until));
    if (!m_file.seek(0) || m_file.write(text, n) != n)
        return;
    // Whatever was there beyond it (another program's, or a file cut short) goes, once.
    if (!m_sized)
        m_sized = m_file.resize(n);
    m_last = until;
}

void InFlightRecord::Release() {
    if (m_file.isOpen())
        m_file.close();
    m_last.reset();
    m_sized = false;
}

} // namespace vn47p::link
