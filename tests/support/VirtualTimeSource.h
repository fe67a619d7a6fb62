#pragma once
// Virtual time for tests: timers fire only when the test advances the clock.
#include "platform/TimeSource.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vn47p::test {

class VirtualTimeSource;

class VirtualTimer : public ITimer {
    Q_OBJECT
public:
    VirtualTimer(VirtualTimeSource &src, QObject *parent);
    ~VirtualTimer() override;
    void start() override;
    void stop() override;
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    bool isActive() const override { return m_active; }

private:
    friend class VirtualTimeSource;
    VirtualTimeSource &m_src;
    int m_interval = 0;
    bool m_active = false;
    std::uint64_t m_deadline = 0;
    std::uint64_t m_seq = 0;  // order of scheduling, breaks ties between equal deadlines
};

class VirtualTimeSource : public ITimeSource {
public:
    // startTick lets a test put the 32-bit tick count just before its wrap.
    explicit VirtualTimeSource(std::uint32_t startTick = 0) : m_tickBase(startTick) {}
    std::unique_ptr<ITimer> createTimer(QObject *parent = nullptr) override;
    std::uint32_t tickCount() override { return static_cast<std::uint32_t>(m_tickBase + m_now); }
    void processEvents() override;

    // Advances by ms, firing every due timer in time order (ties: the one scheduled first).
    void advance(std::uint64_t ms);
    // Advances to the next due timer and fires it; false when no timer is active.
    bool runNext(std::uint64_t limitMs = UINT64_MAX);
    std::uint64_t now() const { return m_now; }
    // Back to the moment it was made, at startTick: its timers stopped with no interval, as
    // new ones are. For a fuzz target that keeps the source and its timer from run to run.
    void Restart(std::uint32_t startTick);

    // Called by processEvents(), so a test can make something happen "while events run".
    std::function<void()> onProcessEvents;

private:
    friend class VirtualTimer;
    VirtualTimer *nextDue(std::uint64_t until);
    void fire(VirtualTimer *t);
    void add(VirtualTimer *t) { m_timers.push_back(t); }
    void remove(VirtualTimer *t);
    std::uint64_t nextSeq() { return ++m_seqCounter; }

    std::uint32_t m_tickBase;
    std::uint64_t m_now = 0;
    std::uint64_t m_seqCounter = 0;
    std::vector<VirtualTimer *> m_timers;
};

} // namespace vn47p::test
