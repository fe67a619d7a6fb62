// What Windows tells about a COM port without opening it: whether the system lists it. Opening
// one raises DTR, and which program holds a port the system does not say; a busy port shows when
// it is opened (Windows opens serial ports exclusively).
#include "PortCheck.h"

#include <QSerialPortInfo>

namespace vn47p {

namespace {

// "COM3" of "\\.\COM3".
QString plainName(const QString &path) {
    return path.startsWith(QLatin1String("\\\\.\\")) ? path.mid(4) : path;
}

} // namespace

SioPortInfo CheckDevice(const QString &path, FileLocks, std::optional<QByteArray> *) {
    SioPortInfo info;
    const QString name = plainName(path);
    info.device = name.toStdString();
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts()) {
        if (p.portName().compare(name, Qt::CaseInsensitive) == 0) {
            info.reason = SIO_R_NONE;
            break;
        }
    }
    return info;
}

bool LockedByAnother(int) { return false; }

std::vector<SioHolder> OthersWithDeviceOpen(const QString &) { return {}; }

} // namespace vn47p
