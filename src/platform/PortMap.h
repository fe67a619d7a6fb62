#pragma once
// How a port number (COMn) names a device on this host.
#include <QString>

namespace vn47p {

// The directory of user port entries: $VN47P_PORTS_DIR, else $XDG_CONFIG_HOME/vn47p-debug/ports,
// else ~/.config/vn47p-debug/ports.
QString portsDirectory();

// The folder that stands for "/" wherever the program looks for serial devices, their drivers
// and their locks: $VN47P_HOST_ROOT, else "/". Tests point it at a folder of their own, so that
// no test reaches a device of the machine it runs on.
QString hostRoot();
// An absolute path of the host ("/dev/ttyS0") as seen under hostRoot().
QString hostPath(const QString &absolute);

// Linux: the entry "comN" in the ports directory if present, else COM1-32 -> /dev/ttyS0-31,
// COM33-64 -> /dev/ttyUSB0-31, COM65-96 -> /dev/ttyACM0-31 (under hostRoot()); empty for any
// other number. Windows: "COMn".
QString devicePathForPort(int port);

} // namespace vn47p
