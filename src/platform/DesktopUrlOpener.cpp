#include "UrlOpener.h"

#include <QDesktopServices>

namespace vn47p {

QUrl desktopUrlFor(const QString &target) {
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty())
        return {};
    // The one caller opens the maker's web address; refusing every other scheme keeps a
    // changed build setting from turning into a file or program being launched.
    const QUrl url = QUrl::fromUserInput(trimmed);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

void DesktopUrlOpener::open(const QString &target, const QString &workingDir, int showMode) {
    // A web address needs no working directory, and the desktop decides how its browser shows up.
    Q_UNUSED(workingDir);
    Q_UNUSED(showMode);
    const QUrl url = desktopUrlFor(target);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

} // namespace vn47p
