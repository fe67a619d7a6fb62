/*
 * Keeps a clock that moves only when told to, and fires its timers in a repeatable order. Each
 * timer registers itself with the source and holds its own deadline and sequence number; advance()
 * and runNext() pick the earliest through nextDue() and hand it to fire(), which moves the clock
 * to that deadline. The source must outlive its timers, since their destructors call back into it.
 */
#include "VirtualTimeSource.h"

#include <algorithm>

namespace vn47p::test {

VirtualTimer::VirtualTimer(VirtualTimeSource &src, QObject *parent) : ITimer(parent), m_src(src) { m_src.add(this); }

VirtualTimer::~VirtualTimer() { m_src.remove(this); }

void VirtualTimer::start() {
    m_active = true;
    // A zero interval still advances time by one step, as a GUI timer cannot fire twice at once.
    m_deadline = m_src.m_now + static_cast<std::uint64_t>(std::max(m_interval, 1));
    // A restarted timer gets a new number, so it goes behind others due at the same moment.
    m_seq = m_src.nextSeq();
}

void VirtualTimer::stop() { m_active = false; }

void VirtualTimer::setInterval(int ms) {
    m_interval = std::max(ms, 0);
    // The new interval counts from now: started at 100 with 50 and set to 30 at 130, it is due at
    // 160.
    if (m_active)
        start();
}

std::unique_ptr<ITimer> VirtualTimeSource::createTimer(QObject *parent) {
    return std::make_unique<VirtualTimer>(*this, parent);
}

void VirtualTimeSource::processEvents() {
    if (onProcessEvents)
        onProcessEvents();
}

void VirtualTimeSource::Restart(std::uint32_t startTick) {
    m_tickBase = startTick;
    m_now = 0;
    m_seqCounter = 0;
    onProcessEvents = nullptr;
    for (VirtualTimer *t : m_timers) {
        t->m_interval = 0;
        t->m_active = false;
        t->m_deadline = 0;
        t->m_seq = 0;
    }
}

void VirtualTimeSource::remove(VirtualTimer *t) { m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), t), m_timers.end()); }

VirtualTimer *VirtualTimeSource::nextDue(std::uint64_t until) {
    VirtualTimer *best = nullptr;
    for (auto *t : m_timers) {
        if (!t->m_active || t->m_deadline > until)
            continue;
        if (!best || t->m_deadline < best->m_deadline || (t->m_deadline == best->m_deadline && t->m_seq < best->m_seq))
            best = t;
    }
    return best;
}

void VirtualTimeSource::fire(VirtualTimer *t) {
    m_now = t->m_deadline;
    // Periodic: schedule the next tick before the listeners run, so a listener's stop() or
    // start() has the last word.
    t->m_deadline = m_now + static_cast<std::uint64_t>(std::max(t->m_interval, 1));
    t->m_seq = nextSeq();
    emit t->tick();
}

bool VirtualTimeSource::runNext(std::uint64_t limitMs) {
    // The unlimited case is kept apart because adding to UINT64_MAX would wrap.
    std::uint64_t until = limitMs == UINT64_MAX ? UINT64_MAX : m_now + limitMs;
    VirtualTimer *t = nextDue(until);
    if (!t)
        return false;
    fire(t);
    return true;
}

void VirtualTimeSource::advance(std::uint64_t ms) {
    const std::uint64_t target = m_now + ms;
    // The search is repeated after each tick, so timers started by listeners count too. With an
    // interval of 10, advance(35) from 0 fires at 10, 20 and 30.
    while (VirtualTimer *t = nextDue(target))
        fire(t);
    m_now = target;
}

} // namespace vn47p::test
