#pragma once
// One open network port of the serial layer: a TCP connection to a serial device server
// (RtuTcpLine: RTU frames as they are) or to a Modbus TCP gateway (ModbusTcpLine: MBAP frames,
// converted to and from RTU here). Bytes get their time where they arrive, as on a serial port.
// The line settings belong to the server at the other end: the setting routines succeed without
// effect, and the rate is not known here.
#include "ArrivalQueue.h"
#include "Mbap.h"
#include "PortMap.h"
#include "SerialLine.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace vn47p {

class NetworkLine : public SerialLine {
public:
    // What the line holds of received bytes that nobody has read yet; beyond it TCP holds the
    // server back.
    static constexpr qint64 ReadBufferBound = 64 * 1024;

    // The line for the address's kind.
    static std::unique_ptr<NetworkLine> For(const NetworkAddress &address);
    ~NetworkLine() override;

    // Looks the host up and connects, waiting at most waitMs in all. On failure why has the
    // system's words (or says the wait ran out) and the line is closed.
    bool open(int waitMs, SioPortInfo &why);

    // The connection has ended (the server closed it, or it broke) and everything that came
    // before has been read: the port answers SIO_BADPORT from now on.
    bool gone() const { return m_closed && m_in.empty(); }
    bool closed() const { return m_closed; }

    std::string device() const override { return m_address.url; }
    bool network() const override { return true; }
    bool present() override { return !gone(); }
    bool writable() override { return !closed(); }
    int setFormat(const LineFormat &, SioPortInfo &) override { return SIO_OK; }
    int setFlow(LineFlow, SioPortInfo &) override { return SIO_OK; }
    int setDtr(bool, SioPortInfo &) override { return SIO_OK; }
    int setRts(bool, SioPortInfo &) override { return SIO_OK; }
    long baud() override { return 0; }

    int read(char *buf, int len) override;
    int readStamped(char *buf, int len, std::uint32_t &tick) override;
    // Takes what the system has received and not yet handed over, and tells the owner of all
    // that waits.
    void deliverPending() override;
    // Sends one RTU frame (as MBAP to a gateway), giving up after writeTimeoutMs.
    int write(const char *buf, int len) override;
    void setNotify(std::function<void()> onBytes) override { m_notify = std::move(onBytes); }

    const NetworkAddress &address() const { return m_address; }

protected:
    explicit NetworkLine(NetworkAddress address);
    // What the server sent, as it came: added to what waits to be read, in the line's framing.
    virtual void received(const QByteArray &bytes, std::uint32_t tick) = 0;
    // One RTU frame as it goes to the server; nothing when the server could not carry it.
    virtual std::optional<QByteArray> framed(const QByteArray &rtu) = 0;
    void queue(QByteArray bytes, std::uint32_t tick);

private:
    void arrived();
    void fetch();
    void take();
    void tell(bool nested);
    void lost();

    NetworkAddress m_address;
    std::unique_ptr<QTcpSocket> m_socket;
    ArrivalQueue m_in;
    bool m_closed = false, m_lossTold = false, m_quiet = false, m_notifying = false;
    std::function<void()> m_notify;
};

// A serial device server in transparent mode: the RTU frames as they are.
class RtuTcpLine : public NetworkLine {
public:
    explicit RtuTcpLine(NetworkAddress address) : NetworkLine(std::move(address)) {}

protected:
    void received(const QByteArray &bytes, std::uint32_t tick) override;
    std::optional<QByteArray> framed(const QByteArray &rtu) override;
};

// A Modbus TCP gateway: each frame in an MBAP header whose unit id is the station address.
class ModbusTcpLine : public NetworkLine {
public:
    explicit ModbusTcpLine(NetworkAddress address) : NetworkLine(std::move(address)) {}

protected:
    void received(const QByteArray &bytes, std::uint32_t tick) override;
    std::optional<QByteArray> framed(const QByteArray &rtu) override;

private:
    MbapReader m_mbap;
    std::uint16_t m_transaction = 0;
};

} // namespace vn47p
