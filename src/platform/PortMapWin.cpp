// Port numbers on Windows: COMn is the system's COMn. The ports folder, under the user's
// application data, holds only network entries.
#include "PortMap.h"

#include <QDir>

namespace vn47p {

QString portsDirectory() {
    const QString fromEnv = qEnvironmentVariable("VN47P_PORTS_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // Where Windows programs keep what a user set up: %APPDATA% (roaming with the user's profile).
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base = QDir::isAbsolutePath(appData) ? QDir::fromNativeSeparators(appData)
                                                       : QDir::homePath() + QStringLiteral("/AppData/Roaming");
    return base + QStringLiteral("/vn47p-debug/ports");
}

QString portEntryName(int port) { return QStringLiteral("com%1-url.txt").arg(port); }

QString portEntryPath(int port) { return portsDirectory() + QLatin1Char('/') + portEntryName(port); }

QString devicePathForPort(int port) {
    if (port < 1 || port > 100)
        return {};
    // Only COM1-COM9 are reserved names of the file system; past them a port opens by its name
    // in the device namespace.
    return port <= 9 ? QStringLiteral("COM%1").arg(port) : QStringLiteral("\\\\.\\COM%1").arg(port);
}

std::optional<int> PortNumberOfDevice(const QString &name) {
    QString n = name;
    if (n.startsWith(QLatin1String("\\\\.\\")))
        n = n.mid(4);
    if (n.size() < 4 || n.size() > 6 || !n.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) || n.at(3) == QLatin1Char('0'))
        return 0;
    int port = 0;
    for (int i = 3; i < n.size(); ++i) {
        if (!n.at(i).isDigit() || n.at(i).unicode() > '9')
            return 0;
        port = port * 10 + (n.at(i).unicode() - '0');
    }
    return port <= 100 ? port : 0;
}

} // namespace vn47p
