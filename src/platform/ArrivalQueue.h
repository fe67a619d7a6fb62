#pragma once
// Bytes as they came from a line, each batch with the tick it came at, read out in order: a
// read takes across batches, a stamped read from the oldest batch alone, so that what it gives
// has one arrival time. For the lines that gather their own bytes (a socket, a polled Win32 port).
#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>

namespace vn47p {

class ArrivalQueue {
public:
    void push(QByteArray bytes, std::uint32_t tick) {
        m_held += bytes.size();
        m_arrivals.push_back({std::move(bytes), tick});
    }
    bool empty() const { return m_arrivals.empty(); }
    // Bytes held, not yet read.
    qint64 held() const { return m_held; }
    std::uint32_t frontTick() const { return m_arrivals.front().tick; }
    // Up to len bytes of the oldest batch, which goes once all of it is read.
    int takeFront(char *buf, int len) {
        Arrival &a = m_arrivals.front();
        const int k = std::min(len, int(a.bytes.size()) - m_offset);
        std::memcpy(buf, a.bytes.constData() + m_offset, std::size_t(k));
        m_offset += k;
        m_held -= k;
        if (m_offset == a.bytes.size()) {
            m_arrivals.pop_front();
            m_offset = 0;
        }
        return k;
    }
    // Up to len bytes, across batches.
    int take(char *buf, int len) {
        int n = 0;
        while (n < len && !m_arrivals.empty())
            n += takeFront(buf + n, len - n);
        return n;
    }

private:
    struct Arrival {
        QByteArray bytes;
        std::uint32_t tick;
    };
    std::deque<Arrival> m_arrivals;
    qint64 m_held = 0;
    int m_offset = 0;  // of the oldest batch, already read
};

} // namespace vn47p
