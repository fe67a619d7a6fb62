#pragma once
// One open port of the serial layer, of the kind of line its number stands for: a serial device
// of this host (PosixSerialLine over QSerialPort, WinSerialLine over the Win32 calls) or a network
// port (RtuTcpLine, ModbusTcpLine). QtSerialLib keeps the open ones by number, checks the
// arguments of each routine and whether the port is still there, and hands the rest to its line.
#include "SerialLib.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vn47p {

enum class LineParity { None, Odd, Even, Mark, Space };
enum class LineFlow { None, Hardware, Software };

struct LineFormat {
    long baud = 9600;  // bit/s
    int dataBits = 8;  // 5 to 8
    LineParity parity = LineParity::None;
    bool twoStopBits = false;
};

class SerialLine {
public:
    virtual ~SerialLine() { *m_alive = false; }
    SerialLine() = default;
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // The device as the system names it, or the network port's URL.
    virtual std::string device() const = 0;
    virtual bool network() const { return false; }
    // False once the device went away (or the connection ended and all that came before was
    // read): every routine but a close then answers SIO_BADPORT.
    virtual bool present() = 0;
    // Whether a write may still go.
    virtual bool writable() { return present(); }

    // The setting routines, arguments checked: SIO_OK, or the routine's status with why filled in.
    virtual int setFormat(const LineFormat &format, SioPortInfo &why) = 0;
    virtual int setFlow(LineFlow flow, SioPortInfo &why) = 0;
    virtual int setDtr(bool on, SioPortInfo &why) = 0;
    virtual int setRts(bool on, SioPortInfo &why) = 0;
    // In bit/s; 0 when the line's rate is not this program's to know (a network port).
    virtual long baud() = 0;

    // sio_read (len > 0) and sio_read_stamped (len >= 0), arguments checked.
    virtual int read(char *buf, int len) = 0;
    virtual int readStamped(char *buf, int len, std::uint32_t &tick) = 0;
    // Before a write: takes what has arrived and tells the owner of it, so that nothing received
    // earlier can pass for the reply. The owner may close the port meanwhile, deleting this line.
    virtual void deliverPending() = 0;
    // len > 0; gives up after writeTimeoutMs.
    virtual int write(const char *buf, int len) = 0;
    virtual void setNotify(std::function<void()> onBytes) = 0;
    virtual SioSharing sharing() { return {}; }

    unsigned long writeTimeoutMs = 1000;

protected:
    // Reads false once the line is deleted: for a callback that may close the port under it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The serial devices of this host, one file per system (PosixSerialLine.cpp, WinSerialLine.cpp).
// Opens the device behind a port number that has no entry of a network port: SIO_OK with line
// set, or SIO_BADPORT (nothing there) or SIO_OPENFAIL, with why.
int OpenDeviceLine(int port, std::unique_ptr<SerialLine> &line, SioPortInfo &why);
// Tells what stands in the way of opening the device behind a port number, without opening it.
// One prober serves one listing: what a look costs once for all ports, it pays once.
std::function<SioPortInfo(int port)> DeviceProber();

} // namespace vn47p
