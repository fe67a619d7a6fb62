/*
 * Plays a serial driver in memory: a test feeds bytes in with arrive, and the code under test
 * opens, sets up, reads and writes ports through the sio_ calls. Bytes wait in a per-port queue
 * beside a list of (count, tick) pairs telling when they came, and reads shorten both together.
 * Statuses scripted in failWith can make calls fail, and calls that go through record are also
 * logged. A port's listener hears of new bytes at once, or from a timer if they came during a
 * write, which needs a time source given through TellIn first.
 */
#include "FakeSerialLib.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vn47p::test {

void ByteQueue::clear() {
    m_bytes.clear();
    m_head = 0;
}

// Bytes before m_head have been read already. With 10 bytes stored and 5 read, the 5 left are
// moved to the front; with 4 read nothing moves yet. A move therefore never copies more bytes than
// were read since the last one.
void ByteQueue::append(const std::uint8_t *data, std::size_t n) {
    // What was read is let go of once it is most of the store, so appending stays cheap.
    if (m_head > 0 && m_head >= m_bytes.size() / 2) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + n);
}

// The caller must ask for no more than is waiting; nothing here checks it. Zero returns early,
// since an empty store may have no address to copy from.
void ByteQueue::take(char *out, std::size_t n) {
    if (n == 0)
        return;
    std::memcpy(out, m_bytes.data() + m_head, n);
    m_head += n;
    if (m_head == m_bytes.size())
        clear();
}

// The status is stored before the hook runs, so a listener that reads in response already meets
// the new status.
FailureMap::Entry &FailureMap::Entry::operator=(int status) {
    m_slot = status;
    if (m_map.m_onSet)
        m_map.m_onSet(m_fn);
    return *this;
}

FakeSerialLib::FakeSerialLib() {
    // A reader that waits to be told of bytes would not notice a failing line by itself, so
    // scripting a status for sio_read wakes the open ports. The hook captures this and is tied to
    // this object's address.
    failWith.m_onSet = [this](const std::string &fn) {
        if (fn != "sio_read" || !sio_notifies())
            return;
        // Gathered first, because a listener may open or close ports while it runs and would
        // disturb the walk.
        std::vector<int> open;
        for (const auto &[port, state] : ports)
            if (state.open)
                open.push_back(port);
        for (int port : open)
            tell(port);
    };
}

FakeSerialLib::~FakeSerialLib() = default;

void FakeSerialLib::PortState::Reset() {
    // The queues' room goes too: a read past what a queue holds must meet the end of its
    // allocation, as in a new library, not bytes an earlier run left there.
    *this = PortState{};
}

void FakeSerialLib::Reset() {
    // Built once to supply the initial values, so that the defaults are not repeated here and
    // cannot drift apart from the declarations.
    static const FakeSerialLib fresh;
    openable.clear();
    failWith.clear();
    getbaudOverride = fresh.getbaudOverride;
    maxReadChunk = fresh.maxReadChunk;
    devices.clear();
    refuse.clear();
    failInfo = fresh.failInfo;
    clock = nullptr;
    notifyOnArrive = fresh.notifyOnArrive;
    TellIn(nullptr);
    recordCalls = fresh.recordCalls;
    recordWrites = fresh.recordWrites;
    sharing.clear();
    onWrite = nullptr;
    calls.clear();
    // A port, an error or a listener reset in place answers every call as one never known does.
    for (auto &entry : ports)
        entry.second.Reset();
    for (auto &entry : m_lastError)
        entry.second = SioPortInfo{};
    for (auto &entry : m_notify)
        entry.second = nullptr;
    m_inWrite = false;
}

// Tells "no status scripted" from "scripted as SIO_OK". The difference matters to the reads, where
// a scripted SIO_OK means no bytes, while record treats the two alike.
std::optional<int> FakeSerialLib::failure(const char *fn) const {
    if (failWith.empty())
        return std::nullopt;
    const auto it = failWith.find(std::string_view(fn));
    if (it == failWith.end())
        return std::nullopt;
    return it->second;
}

// Logs the call before looking up its status, so failed calls appear in the log too. A scripted
// failure also becomes the port's last error, except for sio_close, which closes regardless.
int FakeSerialLib::record(const char *fn, int port, std::initializer_list<long> args) {
    if (recordCalls)
        calls.push_back({fn, port, std::vector<long>(args)});
    const int st = failure(fn).value_or(SIO_OK);
    if (st != SIO_OK && std::strcmp(fn, "sio_close") != 0) {
        m_lastError[port] = failInfo;
        m_lastError[port].device = devices.count(port) ? devices.at(port) : std::string();
    }
    return st;
}

// An entry in refuse replaces the whole result, including the reason passed in; that reason counts
// only for ports without an entry. A name in devices then overrides the device name.
SioPortInfo FakeSerialLib::infoOf(int port, SioReason reason) {
    SioPortInfo info;
    auto r = refuse.find(port);
    if (r != refuse.end())
        info = r->second;
    else
        info.reason = reason;
    auto d = devices.find(port);
    if (d != devices.end())
        info.device = d->second;
    return info;
}

SioPortInfo FakeSerialLib::sio_probe(int port) {
    // The status is dropped: a scripted failure changes the last error but not what the probe
    // returns.
    record("sio_probe", port, {});
    return infoOf(port, openable.count(port) ? SIO_R_NONE : SIO_R_NODEVICE);
}

SioPortInfo FakeSerialLib::sio_lasterror(int port) {
    auto it = m_lastError.find(port);
    return it == m_lastError.end() ? SioPortInfo{} : it->second;
}

// Not recorded among the calls: it asks nothing of the line.
SioSharing FakeSerialLib::sio_sharing(int port) {
    auto it = sharing.find(port);
    return it == sharing.end() || !ports[port].open ? SioSharing{} : it->second;
}

std::vector<std::string> FakeSerialLib::callNames() const {
    std::vector<std::string> names;
    for (const auto &c : calls)
        names.push_back(c.fn);
    return names;
}

void FakeSerialLib::arrive(int port, const std::vector<std::uint8_t> &bytes) {
    arrive(port, bytes.data(), bytes.size(), clock ? clock() : 0);
}

void FakeSerialLib::arrive(int port, const std::vector<std::uint8_t> &bytes, std::uint32_t tick) {
    arrive(port, bytes.data(), bytes.size(), tick);
}

void FakeSerialLib::arrive(int port, const std::uint8_t *data, std::size_t n) {
    arrive(port, data, n, clock ? clock() : 0);
}

// The other overloads end here. Bytes for a closed port are kept and can be read after it opens,
// but no listener is told. The counts in stamps must add up to the length of the queue.
void FakeSerialLib::arrive(int port, const std::uint8_t *data, std::size_t n, std::uint32_t tick) {
    if (n == 0)
        return;
    auto &p = ports[port];
    p.input.append(data, n);
    // Arrivals with one tick share an entry: 3 bytes and then 5 at tick 40 become (8, 40).
    if (!p.stamps.empty() && p.stamps.back().second == tick)
        p.stamps.back().first += n;
    else
        p.stamps.push_back({n, tick});
    if (!notifyOnArrive || !p.open)
        return;
    if (m_inWrite)
        tellLater(port);
    else
        tell(port);
}

void FakeSerialLib::tell(int port) {
    auto it = m_notify.find(port);
    if (it != m_notify.end() && it->second) {
        // Called through a copy, because the listener may register another one for this port while
        // it runs, which would destroy the function being executed.
        const std::function<void()> cb = it->second;
        cb();
    }
}

// The timer belongs to the old time source, so it goes when the source changes, and the notices
// waiting on it are dropped.
void FakeSerialLib::TellIn(ITimeSource *time) {
    if (time == m_time)
        return;
    m_later.reset();
    m_told.clear();
    m_time = time;
}

void FakeSerialLib::tellLater(int port) {
    // Without a time source the notice is lost, though the bytes stay readable.
    if (!m_time)
        return;
    if (!m_later) {
        m_later = m_time->createTimer();
        m_later->setInterval(0);
        QObject::connect(m_later.get(), &ITimer::tick, m_later.get(), [this] {
            m_later->stop();
            // Taken out before the listeners run, since one of them may write, draw an answer and
            // add a port for the next round. The set holds a port once however many pieces
            // arrived, and a port closed meanwhile is skipped.
            const std::set<int> told = std::move(m_told);
            m_told.clear();
            for (int p : told)
                if (ports[p].open)
                    tell(p);
        });
    }
    m_told.insert(port);
    if (!m_later->isActive())
        m_later->start();
}

void FakeSerialLib::sio_notify(int port, std::function<void()> onBytes) { m_notify[port] = std::move(onBytes); }

// Needs n to be at most the length of the queue. Taking 10 from stamps (8, 40) and (4, 55) drops
// the first and leaves (2, 55).
int FakeSerialLib::take(PortState &p, char *buf, int n) {
    p.input.take(buf, static_cast<std::size_t>(n));
    int left = n;
    while (left > 0 && !p.stamps.empty()) {
        const std::size_t from = std::min<std::size_t>(p.stamps.front().first, static_cast<std::size_t>(left));
        p.stamps.front().first -= from;
        left -= static_cast<int>(from);
        if (p.stamps.front().first == 0)
            p.stamps.pop_front();
    }
    return n;
}

int FakeSerialLib::sio_read_stamped(int port, char *buf, int len, std::uint32_t &tick) {
    // A status given for reads stands for every read, success and all (no bytes then).
    if (const std::optional<int> st = failure("sio_read"))
        return *st;
    auto &p = ports[port];
    if (!p.open)
        return SIO_BADPORT;
    if (p.input.empty() || p.stamps.empty())
        return 0;
    tick = p.stamps.front().second;
    // Stops at the end of the oldest stamp, so one tick is true for all bytes returned. With (8,
    // 40) and (4, 55) waiting, a large buffer gets 8 bytes, and the next call gets 4.
    const int n = static_cast<int>(std::min<std::size_t>({p.stamps.front().first, p.input.size(),
                                                           static_cast<std::size_t>(std::max(len, 0)),
                                                           static_cast<std::size_t>(maxReadChunk)}));
    return take(p, buf, n);
}

int FakeSerialLib::sio_open(int port) {
    int st = record("sio_open", port, {});
    if (st != SIO_OK)
        return st;
    // A refusal is checked before openable, so a refused port needs no entry there. Both come
    // after a scripted failure and before the test for a port that is already open.
    if (refuse.count(port) && refuse.at(port).reason != SIO_R_NONE) {
        m_lastError[port] = infoOf(port, SIO_R_NONE);
        return refuse.at(port).reason == SIO_R_NODEVICE ? SIO_BADPORT : SIO_OPENFAIL;
    }
    if (!openable.count(port)) {
        m_lastError[port] = infoOf(port, SIO_R_NODEVICE);
        return SIO_BADPORT;
    }
    if (ports[port].open) {
        m_lastError[port] = infoOf(port, SIO_R_BUSY);
        return SIO_OPENFAIL;
    }
    ports[port].open = true;
    m_lastError[port] = infoOf(port, SIO_R_NONE);
    return SIO_OK;
}

int FakeSerialLib::sio_close(int port) {
    // The status is ignored: closing succeeds even when a failure is scripted or the port was not
    // open. The line settings and the listener outlast it.
    record("sio_close", port, {});
    auto &p = ports[port];
    p.open = false;
    // A closed line keeps nothing, nor the times of what it held.
    p.input.clear();
    p.stamps.clear();
    return SIO_OK;
}

int FakeSerialLib::sio_ioctl(int port, int baud, int mode) {
    int st = record("sio_ioctl", port, {baud, mode});
    if (st == SIO_OK) {
        // Settings for a closed port are rejected here, whereas flow control, DTR and RTS are
        // stored whether or not it is open.
        if (!ports[port].open)
            return SIO_BADPORT;
        ports[port].baudCode = baud;
        ports[port].mode = mode;
    }
    return st;
}

int FakeSerialLib::sio_flowctrl(int port, int mode) {
    int st = record("sio_flowctrl", port, {mode});
    if (st == SIO_OK)
        ports[port].flow = mode;
    return st;
}

int FakeSerialLib::sio_DTR(int port, int state) {
    int st = record("sio_DTR", port, {state});
    if (st == SIO_OK)
        ports[port].dtr = state;
    return st;
}

int FakeSerialLib::sio_RTS(int port, int state) {
    int st = record("sio_RTS", port, {state});
    if (st == SIO_OK)
        ports[port].rts = state;
    return st;
}

long FakeSerialLib::sio_getbaud(int port) {
    record("sio_getbaud", port, {});
    if (getbaudOverride)
        return *getbaudOverride;
    return SioBaudRate(ports[port].baudCode);
}

int FakeSerialLib::sio_read(int port, char *buf, int len) {
    // Polls happen every 50 ms; keep them out of the call log so it stays readable.
    if (const std::optional<int> st = failure("sio_read"))
        return *st;
    auto &p = ports[port];
    if (!p.open)
        return SIO_BADPORT;
    // Unlike the stamped read, this one runs across stamps: 12 bytes that came at two ticks can be
    // returned together.
    int n = static_cast<int>(std::min<std::size_t>({p.input.size(), static_cast<std::size_t>(std::max(len, 0)),
                                                     static_cast<std::size_t>(maxReadChunk)}));
    return take(p, buf, n);
}

int FakeSerialLib::sio_write(int port, const char *buf, int len) {
    int st = record("sio_write", port, {len});
    auto &p = ports[port];
    if (st != SIO_OK)
        return st;
    if (!p.open)
        return SIO_BADPORT;
    // Skips copying the frame when nobody would look at it; the write still succeeds.
    if (!recordWrites && !onWrite)
        return len;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(buf);
    std::vector<std::uint8_t> frame(bytes, bytes + len);
    if (recordWrites) {
        // The two lists grow together, so one index gives a frame and the timeout in force when it
        // was written.
        p.written.push_back(frame);
        p.timeoutAtWrite.push_back(p.writeTimeout);
    }
    if (onWrite) {
        // A peer's answer comes after the request: its owner hears of it once the write is over.
        m_inWrite = true;
        onWrite(port, frame);
        m_inWrite = false;
    }
    return len;
}

int FakeSerialLib::sio_SetWriteTimeouts(int port, unsigned long timeoutMs) {
    int st = record("sio_SetWriteTimeouts", port, {static_cast<long>(timeoutMs)});
    if (st == SIO_OK)
        ports[port].writeTimeout = timeoutMs;
    return st;
}

int FakeSerialLib::sio_GetWriteTimeouts(int port, unsigned long &timeoutMs) {
    int st = record("sio_GetWriteTimeouts", port, {});
    // Filled in even when a failure is returned.
    timeoutMs = ports[port].writeTimeout;
    return st;
}

} // namespace vn47p::test
