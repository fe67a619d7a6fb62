#pragma once
// What the host tells about a serial device without opening it. Opening a tty raises DTR and
// RTS (and drops them again on close), which resets boards that reboot on DTR and disturbs a
// serial console, so a listing of the ports must never open one.
#include "SerialLib.h"

#include <QString>

namespace vn47p {

// The device behind path (a node, or a link to one), looked at without opening it:
// - gone when the path leads nowhere, or when it is a ttyS node with no UART behind it (the
//   kernel makes such nodes whether or not the hardware exists; its tty class in sysfs tells);
// - no access unless this process may both read and write it (the kernel's own check, so
//   groups, ACLs and root count as they would at an open);
// - busy while another program holds it through a lock file of the UUCP kind (as QSerialPort,
//   minicom and friends leave one) or a flock/fcntl lock (as picocom takes one).
// On Windows only presence is told, from the system's list of COM ports.
SioPortInfo CheckDevice(const QString &path);

} // namespace vn47p
