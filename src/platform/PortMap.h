#pragma once
// How a port number (COMn) names a device on this host.
#include "SerialLib.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace vn47p {

// The directory of user port entries: $VN47P_PORTS_DIR, else $XDG_CONFIG_HOME/vn47p-debug/ports,
// else ~/.config/vn47p-debug/ports; on Windows $VN47P_PORTS_DIR, else %APPDATA%\vn47p-debug\ports.
QString portsDirectory();

// The name of the ports directory's entry for COMn: "comN" on POSIX hosts; on Windows
// "comN-url.txt", since COM1-COM9 are reserved names in every folder there (with any extension),
// so that a file "com5" opens the serial port COM5 instead. portEntryPath: the entry's path.
QString portEntryName(int port);
QString portEntryPath(int port);

// The folder that stands for "/" wherever the program looks for serial devices, their drivers
// and their locks: $VN47P_HOST_ROOT, else "/". Tests point it at a folder of their own, so that
// no test reaches a device of the machine it runs on.
QString hostRoot();
// An absolute path of the host ("/dev/ttyS0") as seen under hostRoot().
QString hostPath(const QString &absolute);

// Linux: the entry "comN" in the ports directory if present, else COM1-32 -> /dev/ttyS0-31,
// COM33-64 -> /dev/ttyUSB0-31, COM65-96 -> /dev/ttyACM0-31 (under hostRoot()); empty for any
// other number. Windows: "COM1"-"COM9", "\\.\COM10" and on (the name that opens them).
QString devicePathForPort(int port);

// What a device's name given by a user (vn47p-cli --device) stands for. On Windows the system
// names its ports: "COM3" or "\\.\COM12" is that number, anything else 0 (no port a name could
// reach). On POSIX hosts nothing: any path serves, through an entry in a ports directory.
std::optional<int> PortNumberOfDevice(const QString &name);

// A network port: an RTU line reached through a serial device server in transparent mode
// (tcp://HOST:PORT, the RTU frames as they are), or a Modbus TCP gateway (modbus-tcp://HOST:PORT,
// each frame in an MBAP header whose unit id is the station address).
struct NetworkAddress {
    enum class Kind { RtuOverTcp, ModbusTcp };
    Kind kind = Kind::RtuOverTcp;
    std::string host;    // a host name, a dotted IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;
    std::string url;     // as written: "tcp://192.168.1.20:4001", "modbus-tcp://[fe80::1]:502"
};

struct NetworkUrl {
    NetworkUrlError error = NetworkUrlError::None;
    NetworkAddress address;  // when error is None
};

// Reads exactly SCHEME://HOST:PORT, nothing around it. The URL comes from a file a user wrote;
// it only ever names where to connect, so it is taken apart here and nowhere handed on as text.
NetworkUrl ParseNetworkUrl(const std::string &text);

// What the ports directory's entry for a number holds.
struct PortEntry {
    enum class Kind {
        None,     // no entry: the number resolves by the fixed ranges, if at all
        Device,   // a symbolic link, or the device itself: path
        Network,  // a regular file holding one network port's URL: address
        Bad,      // a regular file that holds no such URL: path, and why
    };
    Kind kind = Kind::None;
    QString path;
    NetworkAddress address;
    // For Bad: what is wrong with the URL; None when the file could not be read or holds more
    // than one short line (why tells which).
    NetworkUrlError urlError = NetworkUrlError::None;
    std::string why;
};

// The largest network entry read: one line of a URL, with room to spare.
inline constexpr qint64 MaxNetworkEntryBytes = 1024;

// The entry "comN" of the ports directory, looked at without opening anything but a regular
// file. On Windows only network entries serve; COMn itself is always the system's.
PortEntry portEntryFor(int port);

} // namespace vn47p
