#include "serial/cComm.h"

#include "serial/Global.h"

#include <algorithm>

namespace vn47p {

namespace {

// Milliseconds per bit at the port's rate. A rate the library cannot tell (0 or below) counts as a fast
// line, which gives the floor time-outs instead of a division by zero.
double msPerBit(long rate) { return rate > 0 ? 1000.0 / static_cast<double>(rate) : 0.0; }

unsigned long standingWriteTimeout(long rate) {
    double perBit = RoundHalfEven(msPerBit(rate));
    if (perBit < 1.0)
        perBit = 1.0;
    const double ms = perBit * 3.0;
    return static_cast<unsigned long>(ms < 100.0 ? 100.0 : ms);
}

unsigned long sendWriteTimeout(long rate) {
    double t = msPerBit(rate);
    if (t < 1.0)
        t = 1.0;
    return static_cast<unsigned long>(RoundHalfEven(t * 256.0 * 2.0));
}

} // namespace

cComm::cComm(ISerialLib &lib, ITimeSource &time, QObject *parent)
    : QObject(parent), m_lib(lib), m_time(time), m_readBuf(ReadBufSize, 0) {
    InitCommTables();
}

cComm::~cComm() {
    *m_alive = false;
    if (m_timer) {
        m_timer->setEnabled(false);
        QObject::disconnect(m_tickConn);
    }
    CloseComm();
}

void cComm::InitObject(ITimer *oFrmTimer) {
    if (m_timer)
        QObject::disconnect(m_tickConn);
    m_timer = oFrmTimer;
    if (!m_timer)
        return;
    m_timer->setEnabled(false);
    m_timer->setInterval(PollIntervalMs);
    m_tickConn = connect(m_timer.data(), &ITimer::tick, this, &cComm::Poll, Qt::DirectConnection);
}

std::vector<SioPortInfo> cComm::CheckPorts() {
    return m_lib.sio_probe_ports(1, 100);
}

int cComm::GetComPortList(std::vector<std::int32_t> &outComPortList) {
    const std::vector<SioPortInfo> checks = CheckPorts();
    outComPortList.assign(100, 0);
    int count = 0;
    for (int port = 1; port <= 100; ++port) {
        if (checks[static_cast<std::size_t>(port - 1)].reason == SIO_R_NONE)
            outComPortList[static_cast<std::size_t>(count++)] = port;
    }
    return count;
}

int cComm::OpenComm(int ComPort, int Baudrate, int StopBit, int Parity) {
    if (m_portOpen)
        return 2;
    m_port = ComPort;
    m_baudCode = static_cast<std::int16_t>(GetBaudCode(Baudrate));
    if (StopBit == 0)
        m_stopBitsCode = STOP_1;
    else if (StopBit == 1)
        m_stopBitsCode = STOP_2;
    // The indices follow the window's list: none, odd, even.
    if (Parity == 0)
        m_parityCode = P_NONE;
    else if (Parity == 1)
        m_parityCode = P_ODD;
    else if (Parity == 2)
        m_parityCode = P_EVEN;
    if (m_baudCode == -1)
        return 3;
    // No poll may read a half-configured port.
    if (m_timer)
        m_timer->setEnabled(false);
    if (m_lib.sio_open(m_port) != SIO_OK || !SetupComm()) {
        m_openError = m_lib.sio_lasterror(m_port);
        m_lib.sio_close(m_port);
        return 1;
    }
    m_openError = SioPortInfo{};
    m_openError.reason = SIO_R_NONE;
    // The room is taken once, when a port first opens, so that no poll allocates.
    m_recvBuf.reserve(RecvBufSize);
    m_marks.reserve(MaxMarks);
    m_portOpen = true;
    m_lostReported = false;
    m_lib.sio_notify(m_port, [this] { BytesNotified(); });
    const bool wasNotified = m_notified;
    m_notified = m_lib.sio_notifies();
    // A layer that tells of its bytes leaves nothing to look for until it does.
    if (m_timer && !m_notified) {
        if (wasNotified)
            m_timer->setInterval(PollIntervalMs);  // the last opening's gap is no poll's interval
        m_timer->setEnabled(true);
    }
    else if (m_notified)
        ArmGap();  // a burst of the last opening still has its end to report
    return 0;
}

bool cComm::SetupComm() {
    const int flowMode = (m_hwFlow == 1 ? SIO_FLOW_HW : 0) | (m_swFlow == 1 ? SIO_FLOW_SW : 0);
    const int lineMode = m_parityCode | m_dataBitsCode | m_stopBitsCode;
    if (m_lib.sio_ioctl(m_port, m_baudCode, lineMode) != SIO_OK)
        return false;
    if (m_lib.sio_flowctrl(m_port, flowMode) != SIO_OK)
        return false;
    if (m_lib.sio_DTR(m_port, m_dtrState) != SIO_OK)
        return false;
    // With hardware flow control the driver owns RTS.
    if (m_hwFlow == 0 && m_lib.sio_RTS(m_port, m_rtsState) != SIO_OK)
        return false;
    m_lib.sio_SetWriteTimeouts(m_port, standingWriteTimeout(m_lib.sio_getbaud(m_port)));
    return true;
}

bool cComm::SendData(const ByteFrame &arrData) {
    unsigned long saved = 0;
    m_lib.sio_GetWriteTimeouts(m_port, saved);
    m_lib.sio_SetWriteTimeouts(m_port, sendWriteTimeout(m_lib.sio_getbaud(m_port)));
    const int written =
        m_lib.sio_write(m_port, reinterpret_cast<const char *>(arrData.data()), static_cast<int>(arrData.size()));
    m_lib.sio_SetWriteTimeouts(m_port, saved);
    emit OnSend(arrData);
    return written == static_cast<int>(arrData.size());
}

bool cComm::Gather(bool drain) {
    bool any = false;
    // A poll takes one read's worth, as ever; a notification takes what has come, so that a
    // reply is in hand when its last byte is.
    // Nothing is read that the gathering buffer has no room for: a flood nobody takes stays in
    // the layer, whose bound holds the sender back.
    int budget = drain ? RecvBufSize - m_dataLen : ReadBufSize;
    while (budget > 0) {
        std::uint32_t tick = 0;
        int n = m_lib.sio_read_stamped(m_port, reinterpret_cast<char *>(m_readBuf.data()),
                                       std::min(budget, ReadBufSize), tick);
        // The layer disowns a port it opened only when the device went away under it.
        if (n == SIO_BADPORT && m_portOpen && !m_lostReported) {
            m_lostReported = true;
            emit OnPortLost();
        }
        if (n <= 0)
            break;
        n = std::min(n, budget);
        budget -= n;
        any = true;
        // A full gathering buffer drops what does not fit; the burst still counts as live
        // traffic, so its end is still reported.
        const int room = RecvBufSize - m_dataLen;
        const int kept = std::min(n, room);
        if (kept > 0) {
            const std::size_t end = static_cast<std::size_t>(m_dataLen + kept);
            if (m_recvBuf.size() < end)
                m_recvBuf.resize(end);
            std::copy_n(m_readBuf.begin(), kept, m_recvBuf.begin() + m_dataLen);
            m_dataLen += kept;
            // Past the bound of times kept, later runs share the last one's: a poll allocates nothing.
            if (!m_marks.empty() && (m_marks.back().second == tick || m_marks.size() >= MaxMarks))
                m_marks.back().first = m_dataLen;
            else
                m_marks.emplace_back(m_dataLen, tick);
        }
        if (!drain)
            break;
    }
    if (any) {
        m_burstDone = false;
        m_lastRecvTick = m_time.tickCount();
    }
    return any;
}

void cComm::BytesNotified() {
    if (!m_portOpen || !Gather(true))
        return;
    const std::shared_ptr<bool> alive = m_alive;
    emit BytesArrived();
    // Whoever heard of the bytes may have closed the port, or let this object go.
    if (*alive && m_notified)
        ArmGap();
}

void cComm::ArmGap() {
    if (!m_timer)
        return;
    if (m_burstDone) {
        m_timer->stop();
        return;
    }
    // The first tick at which more than the gap has passed since the last bytes.
    const std::uint32_t elapsed = m_time.tickCount() - m_lastRecvTick;
    const std::uint32_t wait = static_cast<std::uint32_t>(m_idleGap) + 1;
    m_timer->setInterval(elapsed < wait ? static_cast<int>(wait - elapsed) : 0);
    m_timer->start();
}

void cComm::Poll() {
    // A copy of the flag, not a QPointer: a poll allocates nothing.
    const std::shared_ptr<bool> alive = m_alive;
    if (Gather(false))
        emit BytesArrived();
    if (!*alive)
        return;
    if (!m_burstDone) {
        const std::uint32_t elapsed = m_time.tickCount() - m_lastRecvTick;
        if (elapsed > static_cast<std::uint32_t>(m_idleGap)) {
            m_burstDone = true;
            emit OnComm();
            if (!*alive)
                return;
        }
    }
    if (m_notified)
        ArmGap();
}

ByteFrame cComm::GetData() {
    if (m_recvBuf.empty())
        return ByteFrame(1, 0);
    const int count = std::max(m_dataLen, 1);
    ByteFrame copy(m_recvBuf.begin(), m_recvBuf.begin() + count);
    m_dataLen = 0;
    m_marks.clear();
    return copy;
}

std::vector<cComm::Arrival> cComm::TakeArrivals() {
    std::vector<Arrival> out;
    int from = 0;
    for (const auto &[end, tick] : m_marks) {
        out.push_back({ByteFrame(m_recvBuf.begin() + from, m_recvBuf.begin() + end), tick});
        from = end;
    }
    m_marks.clear();
    m_dataLen = 0;
    return out;
}

void cComm::CloseComm() {
    m_lib.sio_notify(m_port, {});
    m_lib.sio_close(m_port);
    m_portOpen = false;
}

} // namespace vn47p
