// Port numbers on a POSIX host: the ports directory's entries, then the fixed ranges of ttyS,
// ttyUSB and ttyACM nodes.
#include "PortMap.h"

#include <QDir>
#include <QFileInfo>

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

QString portEntryName(int port) { return QStringLiteral("com%1").arg(port); }

QString portEntryPath(int port) { return portsDirectory() + QLatin1Char('/') + portEntryName(port); }

QString devicePathForPort(int port) {
    if (port < 1 || port > 100)
        return {};
    const QString entry = portEntryPath(port);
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
}

std::optional<int> PortNumberOfDevice(const QString &) { return std::nullopt; }

} // namespace vn47p
