#pragma once
// The serial library layer: the small table of port operations that cComm relies on.
// Every routine takes the port number (n = COMn) first; a status of 0 means success.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vn47p {

// Status codes of our own layer. Only "0 is success" is relied on by callers.
enum SioStatus : int {
    SIO_OK = 0,
    SIO_BADPORT = -1,   // no such port, or not open
    SIO_OPENFAIL = -2,  // the device exists but could not be opened (busy, no access)
    SIO_BADPARM = -3,   // a code or argument outside what the layer knows
    SIO_FAIL = -4,      // the system refused the setting
};

// Line-mode bits of sio_ioctl, combined by OR: one parity, one data-bits and one stop-bits value.
inline constexpr int P_NONE = 0, P_ODD = 8, P_EVEN = 24, P_MARK = 40, P_SPACE = 56;
inline constexpr int BIT_5 = 0, BIT_6 = 1, BIT_7 = 2, BIT_8 = 3;
inline constexpr int STOP_1 = 0, STOP_2 = 4;

// Flow modes of sio_flowctrl, combined by OR.
enum SioFlow : int { SIO_FLOW_NONE = 0, SIO_FLOW_HW = 3, SIO_FLOW_SW = 12 };

// The layer's baud codes: code n is the n-th rate here (0 = 50 ... 19 = 921600).
inline constexpr long SioBaudRates[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                                        4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
inline constexpr int SioBaudCodeCount = int(sizeof(SioBaudRates) / sizeof(SioBaudRates[0]));
// The rate of a baud code in bit/s, or 0 for a code the layer does not have.
inline constexpr long SioBaudRate(int code) { return code >= 0 && code < SioBaudCodeCount ? SioBaudRates[code] : 0; }

// Why a port cannot be opened, as far as the layer can tell.
enum SioReason : int {
    SIO_R_NONE = 0,      // nothing against it; after an open: it opened
    SIO_R_NODEVICE = 1,  // no device behind the number (none mapped, unplugged, a ttyS node without a UART)
    SIO_R_NOACCESS = 2,  // the device is there, but this user may not read and write it
    SIO_R_BUSY = 3,      // another program holds it
    SIO_R_BADRATE = 4,   // the device refused the baud rate
    SIO_R_OTHER = 5,     // anything else; text has the system's own words
    SIO_R_BADURL = 6,    // the ports directory's entry is a file that holds no network port's URL
};

// Why a text is no network port's URL.
enum class NetworkUrlError {
    None,    // for SIO_R_BADURL: the file itself could not be read, or is too long (text says which)
    Scheme,  // neither tcp:// nor modbus-tcp:// in front
    Host,    // no host, or one that is no host name, IPv4 or bracketed IPv6 address
    Port,    // no port, or one that is not a decimal number from 1 to 65535
    Extra,   // anything after the port: a path, a query, blanks, a second line
    Empty,   // for SIO_R_BADURL: the file holds nothing but blanks
    TooLong, // for SIO_R_BADURL: the file is far longer than a URL
};

// What a port number stands for on this host, and what stands in the way of opening it.
struct SioPortInfo {
    SioReason reason = SIO_R_NODEVICE;
    std::string device;                // the device the number names, as the system names it; "" when none
    std::vector<std::string> aliases;  // stable names that point at the device (/dev/serial/by-id/...)
    std::string group;                 // for SIO_R_NOACCESS: a group that may read and write it ("" unknown)
    std::string text;                  // for SIO_R_OTHER: what the system said
    // For SIO_R_BUSY, as far as the lock or /proc tells: the process that holds the device
    // (0: not known) and its program's name ("" not known). With staleLock set, the process
    // has ended and left its lock file, which this user may not remove: its path.
    long long holderPid = 0;
    std::string holderName = {};
    std::string staleLock = {};
    // A lock file that holds the device with no process of this machine behind it: its path,
    // and lockHost the machine it names; lockHost "" for one that names no process at all (it
    // is empty or unreadable), which counts until it is UnreadableLockStaleMs old.
    std::string lockFile = {};
    std::string lockHost = {};
    // The number names a network port: device holds its URL ("tcp://HOST:PORT"), and the line
    // settings belong to the server at the other end.
    bool network = false;
    // For SIO_R_BADURL (device is then the entry's path): what is wrong with the URL.
    NetworkUrlError badUrl = NetworkUrlError::None;
};

// The age at which a lock file that names no process counts as stale, as QLockFile (through
// which QSerialPort locks a device) takes it: younger, it may be one being written right now.
inline constexpr int UnreadableLockStaleMs = 30000;

// A process that has a device open, and its program's name ("" when not known).
struct SioHolder {
    long long pid = 0;
    std::string name;
};

// Signs on an open port that another program reads the same line: bytes that the kernel said
// were there and that were gone when read, or another process that has the device open as
// well. Either way the module's replies may go to that program instead.
struct SioSharing {
    bool seen = false;
    SioHolder other;  // pid 0 when only the lost bytes tell
};

// The wait for a network port's connection, host lookup included: long enough for a device
// server across a plant's network, short enough that the window is not held for long.
inline constexpr int NetworkConnectWaitMs = 3000;

// Milliseconds of the monotonic clock cut to 32 bits: the ticks of RealTimeSource.
std::uint32_t MonotonicTick();

class ISerialLib {
public:
    virtual ~ISerialLib() = default;
    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    // baud: code of the baud table (0 = 50 ... 19 = 921600); mode: parity | data bits | stop bits.
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int state) = 0;
    virtual int sio_RTS(int port, int state) = 0;
    // Actual rate of an open port in bit/s; 0 or below when unknown.
    virtual long sio_getbaud(int port) = 0;
    // Copies at most len bytes that have arrived since the last read; never waits.
    virtual int sio_read(int port, char *buf, int len) = 0;
    // Writes len bytes, giving up after the write time-out in force; returns the count written or a status < 0.
    virtual int sio_write(int port, const char *buf, int len) = 0;
    // As sio_read, but only bytes of one arrival, with the tick (MonotonicTick) at which the
    // layer received them. A layer that cannot tell gives the tick of the read.
    virtual int sio_read_stamped(int port, char *buf, int len, std::uint32_t &tick);
    // Called from the event loop whenever bytes have arrived at the open port, and before a
    // write for bytes that were waiting in the driver; nothing once the port is closed.
    virtual void sio_notify(int port, std::function<void()> onBytes) {
        (void)port;
        (void)onBytes;
    }
    // Whether sio_notify's callback hears of every arrival, so that nobody need poll for bytes.
    // A layer that cannot tell leaves its owner to poll.
    virtual bool sio_notifies() const { return false; }
    virtual int sio_SetWriteTimeouts(int port, unsigned long timeoutMs) = 0;
    virtual int sio_GetWriteTimeouts(int port, unsigned long &timeoutMs) = 0;

    // Whether the port could be opened now, told without opening it: opening a tty raises DTR
    // and RTS, which resets boards that reboot on DTR. A layer that has no other way finds out
    // by trying, and says no more than that.
    virtual SioPortInfo sio_probe(int port) {
        SioPortInfo info;
        if (sio_open(port) == SIO_OK)
            info.reason = SIO_R_NONE;
        sio_close(port);
        return info;
    }
    // sio_probe of the ports first to last, in that order. A layer whose look costs the same
    // however many ports it takes in (the kernel's table of file locks) pays it once here.
    virtual std::vector<SioPortInfo> sio_probe_ports(int first, int last) {
        std::vector<SioPortInfo> out;
        for (int port = first; port <= last; ++port)
            out.push_back(sio_probe(port));
        return out;
    }
    // Why the last sio_open of the port, or the last routine of its set-up, failed; SIO_R_NONE
    // with the device filled in after an open that worked.
    virtual SioPortInfo sio_lasterror(int port) {
        (void)port;
        SioPortInfo info;
        info.reason = SIO_R_OTHER;
        return info;
    }
    // What is known of another reader of an open port since it was opened, looked for anew at
    // each call until one is named.
    virtual SioSharing sio_sharing(int port) {
        (void)port;
        return {};
    }
};

inline int ISerialLib::sio_read_stamped(int port, char *buf, int len, std::uint32_t &tick) {
    tick = MonotonicTick();
    return sio_read(port, buf, len);
}

} // namespace vn47p
