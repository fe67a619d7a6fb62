#pragma once
// Files the window writes (the monitor's text, the chart's CSV and picture) are written whole
// or not at all: aside, then renamed over the old one, which a failure leaves as it was.
#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

namespace vn47p {

// Writes path through write, which gives false when one of its writes failed. Gives the
// reason of a failure, or an empty string once the file is in place.
QString SaveWhole(const QString &path, const std::function<bool(QIODevice &)> &write);

// Writes all of bytes to out. A write cut short (the disk filled midway) is followed by
// another, which then fails with the system's reason for out's errorString().
bool WriteAll(QIODevice &out, const QByteArray &bytes);

// The box's text for a save that failed.
QString SaveFailedText(const QString &path, const QString &why);

} // namespace vn47p
