#pragma once
// What the host tells about a serial device without opening it. Opening a tty raises DTR and
// RTS (and drops them again on close), which resets boards that reboot on DTR and disturbs a
// serial console, so a listing of the ports must never open one.
#include "SerialLib.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <vector>

namespace vn47p {

// The device behind path (a node, or a link to one), looked at without opening it:
// - gone when the path leads nowhere, or when it is a ttyS node with no UART behind it (the
//   kernel makes such nodes whether or not the hardware exists; its tty class in sysfs tells);
// - no access unless this process may both read and write it (the kernel's own check, so
//   groups, ACLs and root count as they would at an open);
// - busy while another program holds it through a lock file of the UUCP kind (as QSerialPort,
//   minicom and friends leave one) or a flock/fcntl lock (as picocom takes one), with the
//   holder's pid and program when the lock or /proc names them. A lock file whose process has
//   ended is stale: it is removed when this user may, and otherwise named in staleLock, since
//   QSerialPort will not open the device past it. One that names no process (empty, garbage)
//   holds the device until it is UnreadableLockStaleMs old, one of another machine for good;
//   both are named in lockFile (and lockHost).
// On Windows only presence is told, from the system's list of COM ports.
// The flock/fcntl locks come from the kernel's table in /proc/locks, and reading it makes the
// kernel wait for an RCU grace period (tens of milliseconds on an idle machine). With
// lockTable, the table is read into *lockTable at its first need and taken from there after, so
// a listing of many ports waits once; FileLocks::Skip leaves them out, for an open that asks a
// descriptor of its own instead (LockedByAnother).
enum class FileLocks { Look, Skip };
SioPortInfo CheckDevice(const QString &path, FileLocks locks = FileLocks::Look,
                        std::optional<QByteArray> *lockTable = nullptr);

// Whether a flock or fcntl lock of another open of the node stands against fd, an open
// descriptor of it. Always false on systems without such locks.
bool LockedByAnother(int fd);

// The other processes that have the device open right now, as /proc tells: only this user's
// own, unless run as root. Nothing on other systems.
std::vector<SioHolder> OthersWithDeviceOpen(const QString &device);

} // namespace vn47p
