#pragma once
// One open network port of the serial layer: a TCP connection to a serial device server
// (RTU frames as they are) or to a Modbus TCP gateway (MBAP frames, converted to and from RTU
// here). Bytes get their time where they arrive, as on a serial port.
#include "Mbap.h"
#include "PortMap.h"
#include "SerialLib.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QTcpSocket;

namespace vn47p {

class NetworkLine {
public:
    // What the line holds of received bytes that nobody has read yet; beyond it TCP holds the
    // server back.
    static constexpr qint64 ReadBufferBound = 64 * 1024;

    explicit NetworkLine(NetworkAddress address);
    ~NetworkLine();
    NetworkLine(const NetworkLine &) = delete;
    NetworkLine &operator=(const NetworkLine &) = delete;

    // Looks the host up and connects, waiting at most waitMs in all. On failure why has the
    // system's words (or says the wait ran out) and the line is closed.
    bool open(int waitMs, SioPortInfo &why);

    // The connection has ended (the server closed it, or it broke) and everything that came
    // before has been read: the port answers SIO_BADPORT from now on.
    bool gone() const { return m_closed && m_arrivals.empty(); }
    bool closed() const { return m_closed; }

    // sio_read and sio_read_stamped of the layer.
    int read(char *buf, int len);
    int readStamped(char *buf, int len, std::uint32_t &tick);
    // Takes what the system has received and not yet handed over, and tells the owner of all
    // that waits: before a write, so that nothing received earlier can pass for its reply. The
    // owner may close the port while it hears of it; alive then reads false.
    void deliverPending(const std::shared_ptr<bool> &alive);
    // Sends one RTU frame (as MBAP to a gateway), giving up after writeTimeoutMs.
    int write(const char *buf, int len);

    void setNotify(std::function<void()> onBytes) { m_notify = std::move(onBytes); }
    std::shared_ptr<bool> aliveFlag() const { return m_alive; }

    unsigned long writeTimeoutMs = 1000;
    const NetworkAddress &address() const { return m_address; }

private:
    void arrived();
    void fetch();
    int consume(char *buf, int len);
    void take();
    void tell(bool nested);
    void lost();

    NetworkAddress m_address;
    std::unique_ptr<QTcpSocket> m_socket;
    MbapReader m_mbap;
    std::uint16_t m_transaction = 0;
    struct Arrival {
        QByteArray bytes;
        std::uint32_t tick;
    };
    std::deque<Arrival> m_arrivals;
    qint64 m_held = 0;   // bytes in m_arrivals
    int m_offset = 0;    // of the front arrival, already read
    bool m_closed = false, m_lossTold = false, m_quiet = false, m_notifying = false;
    std::function<void()> m_notify;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vn47p
