#include "PortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace vn47p {

QString portsDirectory() {
    const QString fromEnv = qEnvironmentVariable("VN47P_PORTS_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // The simulator registers its ports by the same rule; a relative XDG_CONFIG_HOME is
    // ignored, as the base-directory convention asks.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = QDir::isAbsolutePath(configHome) ? configHome : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/vn47p-debug/ports");
}

QString hostRoot() {
    const QString fromEnv = qEnvironmentVariable("VN47P_HOST_ROOT");
    return fromEnv.isEmpty() ? QStringLiteral("/") : fromEnv;
}

QString hostPath(const QString &absolute) {
    QString root = hostRoot();
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + absolute;
}

QString devicePathForPort(int port) {
    if (port < 1 || port > 100)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    const QString entry = portsDirectory() + QStringLiteral("/com%1").arg(port);
    // A dangling link still wins: the user tied this number to an adapter that is unplugged
    // right now, and quietly opening some other device in its place would be worse than failing.
    const QFileInfo info(entry);
    if (info.exists() || info.isSymLink())
        return entry;
    struct Range {
        int first;
        const char *prefix;
    };
    static const Range ranges[] = {{1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}};
    for (const Range &r : ranges) {
        if (port >= r.first && port < r.first + 32)
            return hostPath(QLatin1String(r.prefix) + QString::number(port - r.first));
    }
    return {};
#endif
}

} // namespace vn47p
