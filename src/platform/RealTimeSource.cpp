#include "TimeSource.h"
#include "SerialLib.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace vn47p {

namespace {

class RealTimer : public ITimer {
    Q_OBJECT
public:
    explicit RealTimer(QObject *parent) : ITimer(parent), m_timer(this) {
        // Coarse timers may run up to 5% late; the 100 ms idle gap is measured in ticks of 50 ms.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &ITimer::tick);
    }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    void setInterval(int ms) override {
        m_timer.setInterval(ms < 0 ? 0 : ms);
        if (m_timer.isActive())
            m_timer.start();
    }
    int interval() const override { return m_timer.interval(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<ITimer> RealTimeSource::createTimer(QObject *parent) { return std::make_unique<RealTimer>(parent); }

std::uint32_t MonotonicTick() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

std::uint32_t RealTimeSource::tickCount() { return MonotonicTick(); }

void RealTimeSource::processEvents() { QCoreApplication::processEvents(); }

} // namespace vn47p

#include "RealTimeSource.moc"
