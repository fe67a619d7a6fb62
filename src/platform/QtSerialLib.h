#pragma once
// The serial library layer of this host: each port number stands for a serial device (over
// QSerialPort on POSIX hosts, over the Win32 calls on Windows) or, through the ports folder's
// network entries (a file comN holding tcp://HOST:PORT or modbus-tcp://HOST:PORT), a TCP line.
// This class checks each routine's arguments and hands it to the port's line (SerialLine.h). On a
// network port the line settings are the server's: sio_ioctl, sio_flowctrl, sio_DTR and sio_RTS
// check their arguments and succeed without effect, and sio_getbaud tells 0 (not known).
#include "SerialLib.h"

#include <map>
#include <memory>

namespace vn47p {

class SerialLine;

class QtSerialLib : public ISerialLib {
public:
    QtSerialLib();
    ~QtSerialLib() override;
    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    long sio_getbaud(int port) override;
    int sio_read(int port, char *buf, int len) override;
    int sio_write(int port, const char *buf, int len) override;
    int sio_read_stamped(int port, char *buf, int len, std::uint32_t &tick) override;
    void sio_notify(int port, std::function<void()> onBytes) override;
    // Every kind of line tells of its bytes: readyRead, or the Windows line's own watch.
    bool sio_notifies() const override { return true; }
    int sio_SetWriteTimeouts(int port, unsigned long timeoutMs) override;
    int sio_GetWriteTimeouts(int port, unsigned long &timeoutMs) override;
    SioPortInfo sio_probe(int port) override;
    std::vector<SioPortInfo> sio_probe_ports(int first, int last) override;
    SioPortInfo sio_lasterror(int port) override;
    SioSharing sio_sharing(int port) override;

private:
    SerialLine *find(int port);
    // The open line of the port while it is still there, else nothing.
    SerialLine *present(int port);
    int setControlLine(int port, int state, bool rts);
    std::map<int, std::unique_ptr<SerialLine>> m_lines;
    std::map<int, SioPortInfo> m_lastError;
};

} // namespace vn47p
