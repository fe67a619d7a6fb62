#include "SaveWhole.h"

#include <QDir>
#include <QSaveFile>

namespace vn47p {

QString SaveWhole(const QString &path, const std::function<bool(QIODevice &)> &write) {
    // No direct-write fallback: writing over the old file in place is what loses it when the
    // disk fills midway.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const auto failed = [&file] {
        // A writer that failed on its own (an image encoder) leaves the file with no error.
        const QString why = file.error() == QFileDevice::NoError ? QStringLiteral("写入失败") : file.errorString();
        file.cancelWriting();
        return why;
    };
    if (!write(file))
        return failed();
    // What is still in the write buffer goes out here: commit() would take a failure of it
    // for success and rename a cut-off file into place. A flush cut short keeps the rest in
    // the buffer; the next one either gets it out or fails with the system's reason.
    for (qint64 left = file.bytesToWrite(); !file.flush();) {
        if (file.bytesToWrite() >= left)
            return failed();
        left = file.bytesToWrite();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

bool WriteAll(QIODevice &out, const QByteArray &bytes) {
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString SaveFailedText(const QString &path, const QString &why) {
    return QStringLiteral("无法保存到 %1:\n%2").arg(QDir::toNativeSeparators(path), why);
}

} // namespace vn47p
