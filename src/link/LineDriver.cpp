#include "LineDriver.h"

#include "platform/PortMap.h"
#include "serial/cComm.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace vn47p::link {

LineDriver::LineDriver(ITimeSource &time, ILineListener &listener)
    : m_time(time), m_listener(listener), m_conv(*this), m_due(time.createTimer()) {
    m_due->stop();
    QObject::connect(m_due.get(), &ITimer::tick, m_due.get(), [this] { Due(); });
}

LineDriver::~LineDriver() {
    if (m_record)
        m_record->Finish(Now());
    Detach();
}

void LineDriver::Attach(cComm &comm) {
    Detach();
    m_comm = &comm;
    m_conns = std::make_unique<QObject>();
    QObject *ctx = m_conns.get();
    QObject::connect(&comm, &cComm::BytesArrived, ctx, [this] { Arrived(); });
    QObject::connect(&comm, &cComm::OnComm, ctx, [this] {
        if (m_flushOnIdle)
            Idle();
    });
    QObject::connect(&comm, &cComm::OnPortLost, ctx, [this] { PortLost(); });
    // A port let go of before the driver takes its connections with it.
    QObject::connect(&comm, &QObject::destroyed, ctx, [this] {
        m_comm = nullptr;
        m_due->stop();
    });
}

void LineDriver::Detach() {
    m_conns.reset();
    m_comm = nullptr;
    if (m_due)
        m_due->stop();
}

bool LineDriver::PortOpen() const { return m_comm && m_comm->PortOpen(); }

void LineDriver::UseRecords(const QString &dir) { m_record = std::make_unique<InFlightRecord>(dir); }

void LineDriver::Opened(const LineTiming &line, bool settle) {
    m_lost = false;
    m_conv.Reset(Now());
    m_conv.ClearStats();
    m_conv.SetLine(line);
    bool recorded = false;
    if (m_record && m_comm) {
        // The device itself names the record: two port numbers that lead to one line share it.
        const QString path = devicePathForPort(m_comm->Port());
        const QString canonical = QFileInfo(path).canonicalFilePath();
        recorded = m_record->Use(canonical.isEmpty() ? path : canonical);
    }
    if (settle) {
        if (recorded)
            m_conv.Settle(Now(), Conversation::QuietSettleMs(line), Conversation::SettleMaxMs, m_record->Ahead(Now()));
        else
            m_conv.Settle(Now());
    }
    Arm();
}

void LineDriver::OnWriting(Tick answerBy) {
    if (m_record)
        m_record->Set(answerBy);
}

void LineDriver::OnEnded(const EndInfo &e) {
    // Answered: nothing of ours is on its way any more.
    if (m_record && (e.outcome == Outcome::Reply || e.outcome == Outcome::Refused || e.outcome == Outcome::Mismatch) &&
        !m_conv.InFlightUntil())
        m_record->Set(Now());
    m_listener.OnEnded(e);
}

int LineDriver::Submit(const Request &r) {
    TakeArrivals();
    // The engine may end it at once (a write the serial layer refused), before Submit returns.
    const int id = m_conv.Submit(r, Now());
    Arm();
    return id;
}

void LineDriver::Reset() {
    m_conv.Reset(Now());
    m_due->stop();
}

void LineDriver::BeginDetection() {
    Reset();
    m_mode = Mode::Detecting;
}

void LineDriver::EndDetection(const LineTiming &line) {
    m_mode = Mode::Talking;
    if (PortOpen()) {
        m_comm->TakeArrivals();
        if (m_comm->DataLen() > 0)
            m_comm->GetData();
    }
    m_conv.Reset(Now());
    m_conv.SetLine(line);
    Arm();
}

void LineDriver::DropQueued() {
    m_conv.DropQueued();
    Arm();
}

void LineDriver::Arrived() {
    if (Held())
        return;
    TakeArrivals();
    Arm();
}

void LineDriver::Quiet() {
    if (Held() || !m_comm)
        return;
    TakeArrivals();
    m_conv.Flush(Now());
    Arm();
}

void LineDriver::Poll() {
    TakeArrivals();
    m_conv.Advance(Now());
    Arm();
}

bool LineDriver::Write(const ByteFrame &frame) { return PortOpen() && m_comm->SendData(frame); }

void LineDriver::TakeArrivals() {
    if (!PortOpen())
        return;
    std::vector<cComm::Arrival> arrivals = m_comm->TakeArrivals();
    if (arrivals.empty())
        return;
    const Tick now = Now();
    for (const cComm::Arrival &a : arrivals)
        m_conv.Receive(a.bytes, a.tick, now);
}

void LineDriver::Arm() {
    const std::optional<Tick> due = m_conv.NextDue();
    if (!due || !PortOpen() || Held()) {
        m_due->stop();
        return;
    }
    const std::int32_t ms = static_cast<std::int32_t>(*due - Now());
    m_due->setInterval(ms > 0 ? ms : 0);
    m_due->start();
}

void LineDriver::Due() {
    m_due->stop();
    if (Held())
        return;
    Poll();
}

void LineDriver::Idle() { Quiet(); }

void LineDriver::PortLost() {
    m_lost = true;
    m_due->stop();
    m_listener.OnLost();
    // Nothing can go out to a device that has gone.
    m_conv.Reset(Now());
}

void LineDriver::WaitOut(int capMs) {
    if (!PortOpen() || m_lost || Held())
        return;
    // Nothing more goes out: only the request already on the line is let end.
    m_conv.DropQueued();
    TakeArrivals();
    m_conv.Advance(Now());
    const std::optional<Tick> until = m_conv.InFlightUntil();
    if (!until)
        return;
    Arm();
    const Tick start = Now();
    const std::int32_t ms = std::min<std::int32_t>(static_cast<std::int32_t>(*until - start), capMs);
    const Tick end = start + static_cast<Tick>(std::max(0, ms) + 5);
    QElapsedTimer real;
    real.start();
    QTimer wake;
    wake.start(10);
    while (m_conv.InFlightUntil() && !m_lost && PortOpen() && static_cast<std::int32_t>(Now() - end) < 0) {
        if (Now() == start && real.elapsed() > 20)
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The time source's own (a test's clock moves there).
        m_time.processEvents();
        Poll();
    }
}

} // namespace vn47p::link
