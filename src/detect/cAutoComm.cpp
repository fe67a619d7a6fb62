#include "cAutoComm.h"

namespace vn47p {

namespace {
constexpr int StepGapMs = 10;        // pause between two attempts
constexpr int ReplySettleMs = 300;   // wait after a burst before the reply is taken
constexpr int MinReplyTimeoutMs = 100;
} // namespace

cAutoComm::cAutoComm(ITimeSource &time, QObject *parent) : QObject(parent), m_time(time) {
    if (auto list = initArr_Long(BaudListText))
        m_baudList = *list;
}

cAutoComm::~cAutoComm() {
    // A released detector must not be called by the port or the timer it borrowed.
    QObject::disconnect(m_commConn);
    QObject::disconnect(m_tickConn);
}

int cAutoComm::Baudrate() const {
    if (m_baudIndex < 0 || m_baudIndex >= static_cast<int>(m_baudList.size()))
        return 0;
    return m_baudList[static_cast<std::size_t>(m_baudIndex)];
}

int cAutoComm::ReplyTimeoutMs(std::size_t frameBytes, std::int32_t rate) {
    if (rate <= 0)
        return MinReplyTimeoutMs;
    // Ten bit times per byte, and four and a half times the frame's length to allow for the
    // module's turnaround.
    const double ms = static_cast<double>(frameBytes) * 10.0 / static_cast<double>(rate) * 4.5 * 1000.0;
    const double rounded = RoundHalfEven(ms);
    if (rounded < MinReplyTimeoutMs)
        return MinReplyTimeoutMs;
    return rounded > 2147483647.0 ? 2147483647 : static_cast<int>(rounded);
}

void cAutoComm::InitComm(cComm *oFrmComm, ITimer *oFrmTimer, const ByteFrame &arrSendBuff) {
    if (oFrmComm)
        oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(ReplySettleMs);
    }
    // Attaching twice must not make every event count double.
    QObject::disconnect(m_commConn);
    QObject::disconnect(m_tickConn);
    m_comm = oFrmComm;
    m_timer = oFrmTimer;
    // Direct connections made now come after the window's own handlers, which it connected
    // when it was built: its tick handler stops the timer before our step restarts it.
    if (oFrmComm)
        m_commConn = connect(oFrmComm, &cComm::OnComm, this, &cAutoComm::PortEvent, Qt::DirectConnection);
    if (oFrmTimer)
        m_tickConn = connect(oFrmTimer, &ITimer::tick, this, &cAutoComm::Step, Qt::DirectConnection);
    m_sendBuff = arrSendBuff;
    m_detectState = 0;
    m_comPort = 0;
    m_baudIndex = -1;
}

void cAutoComm::StartAutoDetect() {
    m_detectState = 1;
    m_comPort = 0;
    m_baudIndex = -1;
    if (m_timer)
        m_timer->start();
}

void cAutoComm::Restart(int intervalMs) {
    if (!m_timer)
        return;
    m_timer->stop();
    m_timer->setInterval(intervalMs);
    m_timer->start();
}

void cAutoComm::PortEvent() {
    Restart(ReplySettleMs);
    m_detectState = 3;
}

void cAutoComm::Step() {
    if (m_timer)
        m_timer->stop();
    // Listeners of our events and the events let through mid-step may release this detector
    // (the window does so in its AllOK handler and when it unloads); after each of them the
    // step goes on only if the object still exists.
    QPointer<cAutoComm> alive(this);

    switch (m_detectState) {
    case 1: {
        const int last = static_cast<int>(m_baudList.size()) - 1;
        if (m_baudIndex >= last || m_comPort == 0) {
            m_baudIndex = -1;
            ++m_comPort;
            if (m_comPort > LastPort) {
                emit AllOK();
                return;  // the detector may be gone now
            }
        }
        ++m_baudIndex;
        const int port = m_comPort;
        const int rate = Baudrate();
        emit StartDetect(port, rate);
        if (!alive)
            return;

        int status = 1;
        if (m_comm)
            m_comm->CloseComm();
        m_time.processEvents();
        if (!alive)
            return;
        if (m_comm)
            status = m_comm->OpenComm(port, rate, 0, 0);

        if (m_comm && m_comm->PortOpen()) {
            m_comm->SendData(m_sendBuff);
            m_time.processEvents();
            if (!alive)
                return;
            m_detectState = 2;
            m_replyGrace = false;
            Restart(ReplyTimeoutMs(m_sendBuff.size(), rate));
            return;
        }

        emit EndDetect(port, rate, false);
        if (!alive)
            return;
        // A rate the serial layer has no code for says nothing about the port: only that
        // attempt is lost and the port's next rate follows. A port that does not open at
        // all is left behind with its remaining rates.
        if (status != 3)
            m_baudIndex = last;
        Restart(StepGapMs);
        m_detectState = 1;
        return;
    }
    case 2: {
        // The port object reports a burst only after more than its idle gap without bytes
        // (and at its next poll), which is longer than the reply time-out of every rate from
        // 2400 up. A reply that has begun arriving in time is therefore given, once, the
        // time the port object needs to report it; otherwise its report would come during
        // the next attempt and the scan would select the wrong rate.
        if (!m_replyGrace && m_comm && !m_comm->BurstDone()) {
            m_replyGrace = true;
            Restart(m_comm->IdleGap() + 2 * cComm::PollIntervalMs);
            return;
        }
        if (m_comm)
            m_comm->CloseComm();
        Restart(StepGapMs);
        m_detectState = 1;
        emit EndDetect(m_comPort, Baudrate(), false);
        return;
    }
    case 3: {
        if (m_comm)
            m_recvBuff = m_comm->GetData();
        m_continueFlag = false;
        if (m_comm)
            m_comm->CloseComm();
        emit RecvData(m_recvBuff, m_continueFlag);
        if (!alive)
            return;
        emit EndDetect(m_comPort, Baudrate(), true);
        if (!alive)
            return;
        if (m_continueFlag) {
            Restart(StepGapMs);
            m_detectState = 1;
        } else {
            emit AllOK();
        }
        return;
    }
    default:
        return;
    }
}

} // namespace vn47p
