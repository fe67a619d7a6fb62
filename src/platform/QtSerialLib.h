#pragma once
// The serial library layer over QSerialPort.
#include "SerialLib.h"

#include <map>
#include <memory>

class QSerialPort;

namespace vn47p {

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
    int sio_SetWriteTimeouts(int port, unsigned long timeoutMs) override;
    int sio_GetWriteTimeouts(int port, unsigned long &timeoutMs) override;

private:
    struct Open;
    Open *find(int port);
    std::map<int, std::unique_ptr<Open>> m_ports;
};

} // namespace vn47p
