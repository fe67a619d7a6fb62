#pragma once
// One source for every timer and the millisecond tick count, so tests can run in virtual time.
#include <QObject>
#include <cstdint>
#include <memory>

namespace vn47p {

// A user-interface timer. Listeners connect to tick() and are called in connection order
// (direct connections), each running to its end before the next.
class ITimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ITimer() override = default;
    // Starts, or restarts, the countdown of one interval from now.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Changing the interval of a running timer restarts its countdown.
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual bool isActive() const = 0;
    // The "Enabled" property of a form timer: enabling a running timer leaves its countdown alone.
    void setEnabled(bool on) {
        if (!on)
            stop();
        else if (!isActive())
            start();
    }
    bool isEnabled() const { return isActive(); }
signals:
    void tick();
};

class ITimeSource {
public:
    virtual ~ITimeSource() = default;
    virtual std::unique_ptr<ITimer> createTimer(QObject *parent = nullptr) = 0;
    // Monotonic milliseconds cut to 32 bits: wraps after about 49.7 days.
    virtual std::uint32_t tickCount() = 0;
    // Lets pending user-interface events run once, from inside a handler.
    virtual void processEvents() = 0;
};

// QTimer and a monotonic clock.
class RealTimeSource : public ITimeSource {
public:
    std::unique_ptr<ITimer> createTimer(QObject *parent = nullptr) override;
    std::uint32_t tickCount() override;
    void processEvents() override;
};

} // namespace vn47p
