#pragma once
// The window's words for a port that another program is in the way of: one that holds it, one
// that has ended and left its lock, one that may be reading the same line. The command line
// says the same in English (platform/PortText.h).
#include "platform/SerialLib.h"

#include <QString>

namespace vn47p {

// "程序 NAME, pid N", "pid N" or "" for what is known of a process.
QString HolderHint(const SioHolder &holder);

// For SIO_R_BUSY: "设备被占用 (程序 NAME, pid N)", or for a stale lock this user may not remove,
// the file and the command that removes it, to be run as root or with sudo.
QString BusyHint(const SioPortInfo &why);

// The tool tip's first line for a busy entry of the port list: "占用: 程序 NAME, pid N".
QString BusyTip(const SioPortInfo &why);

// For SIO_R_BADURL: "文件 PATH 不是有效的网络端口: WHY; 应为一行 tcp://主机:端口 或
// modbus-tcp://主机:端口".
QString BadUrlHint(const SioPortInfo &why);

// For an open port that another program may be reading (SioSharing).
QString OtherReaderHint(const SioHolder &other);

} // namespace vn47p
