#pragma once
// First in, first out in one vector, for the engine's queues: nothing is allocated before the
// first item, and the room once taken is kept. A deque allocates blocks of its own as soon as
// it is made, for every conversation, however little it ever holds.
#include <cstddef>
#include <utility>
#include <vector>

namespace vn47p::link {

template <typename T>
class Fifo {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    bool empty() const { return m_head == m_items.size(); }
    std::size_t size() const { return m_items.size() - m_head; }
    T &front() { return m_items[m_head]; }
    const T &front() const { return m_items[m_head]; }
    T &back() { return m_items.back(); }
    const T &back() const { return m_items.back(); }
    iterator begin() { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin() + static_cast<std::ptrdiff_t>(m_head); }
    const_iterator end() const { return m_items.end(); }

    void push_back(T item) {
        // Items already taken are let go of once they are most of the store, so it stays small.
        if (m_head > 0 && m_head >= m_items.size() / 2) {
            m_items.erase(m_items.begin(), begin());
            m_head = 0;
        }
        m_items.push_back(std::move(item));
    }
    void push_front(T item) {
        if (m_head > 0)
            m_items[--m_head] = std::move(item);
        else
            m_items.insert(m_items.begin(), std::move(item));
    }
    void pop_front() {
        if (++m_head == m_items.size())
            clear();
    }
    void clear() {
        m_items.clear();
        m_head = 0;
    }

private:
    std::vector<T> m_items;
    std::size_t m_head = 0;  // items in front of it were taken
};

} // namespace vn47p::link
