#pragma once
// How a port number (COMn) names a device on this host.
#include <QString>

namespace vn47p {

// The directory of user port entries: $VN47P_PORTS_DIR, else $XDG_CONFIG_HOME/vn47p-debug/ports,
// else ~/.config/vn47p-debug/ports.
QString portsDirectory();

// Linux: the entry "comN" in the ports directory if present, else COM1-32 -> /dev/ttyS0-31,
// COM33-64 -> /dev/ttyUSB0-31, COM65-96 -> /dev/ttyACM0-31; empty for any other number.
// Windows: "COMn".
QString devicePathForPort(int port);

} // namespace vn47p
