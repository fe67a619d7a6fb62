#pragma once
// The serial library layer over QSerialPort, and over TCP for the ports directory's network
// entries (a file comN holding tcp://HOST:PORT or modbus-tcp://HOST:PORT). On a network port
// the line settings are the server's: sio_ioctl, sio_flowctrl, sio_DTR and sio_RTS check their
// arguments and succeed without effect, and sio_getbaud tells 0 (not known).
#include "SerialLib.h"

#include <QByteArray>
#include <QtGlobal>

#include <map>
#include <memory>
#include <optional>

class QSerialPort;

namespace vn47p {

class NetworkLine;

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
    int sio_SetWriteTimeouts(int port, unsigned long timeoutMs) override;
    int sio_GetWriteTimeouts(int port, unsigned long &timeoutMs) override;
    SioPortInfo sio_probe(int port) override;
    std::vector<SioPortInfo> sio_probe_ports(int first, int last) override;
    SioPortInfo sio_lasterror(int port) override;
    SioSharing sio_sharing(int port) override;

    // What QSerialPort may hold of received bytes that nobody has read yet. A line that sends
    // faster than the poll takes costs no more than this; beyond it the kernel holds the sender
    // back (or, on a line without flow control, drops what its own buffer cannot take).
    static constexpr qint64 ReadBufferBound = 64 * 1024;

private:
    struct Open;
    Open *find(int port);
    // Notes why a set-up routine failed on an open port and gives the status it returns.
    int refused(int port, Open *o, SioReason reason);
    SioPortInfo probe(int port, std::optional<QByteArray> *lockTable);
    // DTR or RTS, through the QSerialPort setter of that line.
    int setControlLine(int port, int state, bool (QSerialPort::*set)(bool));
    NetworkLine *findNet(int port);
    // For the line-setting routines of a network port: arguments checked, nothing applied.
    int netSetting(NetworkLine *n, bool argsOk);
    std::map<int, std::unique_ptr<Open>> m_ports;
    std::map<int, std::unique_ptr<NetworkLine>> m_net;
    std::map<int, SioPortInfo> m_lastError;
};

} // namespace vn47p
