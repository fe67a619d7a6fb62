#pragma once
// An in-memory serial library: the test decides which ports open, which calls fail, and which
// bytes arrive at which read.
#include "link/Fifo.h"
#include "platform/SerialLib.h"
#include "platform/TimeSource.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vn47p::test {

// Bytes waiting on a line, oldest first. A flood is queued and read by the block: a byte-wise
// queue made the fake layer the dearest part of every test and fuzz run that floods.
class ByteQueue {
public:
    bool empty() const { return m_head == m_bytes.size(); }
    std::size_t size() const { return m_bytes.size() - m_head; }
    void clear();
    void append(const std::uint8_t *data, std::size_t n);
    // Moves the n oldest bytes (n <= size()) to out.
    void take(char *out, std::size_t n);

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_head = 0;  // bytes before it were read already
};

class FakeSerialLib;

// Routine name ("sio_ioctl", ...) -> status it gives instead of success. A map, but a status
// set through [] on "sio_read" is news to the owners of the open ports of a layer that tells of
// its bytes, as the device going away is on the real one: they read, and find it gone.
class FailureMap : public std::map<std::string, int, std::less<>> {
public:
    class Entry {
    public:
        Entry &operator=(int status);
        operator int() const { return m_slot; }

    private:
        friend class FailureMap;
        Entry(FailureMap &map, const std::string &fn, int &slot) : m_map(map), m_fn(fn), m_slot(slot) {}
        FailureMap &m_map;
        std::string m_fn;
        int &m_slot;
    };
    Entry operator[](const std::string &fn) { return Entry(*this, fn, std::map<std::string, int, std::less<>>::operator[](fn)); }

private:
    friend class FakeSerialLib;
    std::function<void(const std::string &fn)> m_onSet;
};

class FakeSerialLib : public ISerialLib {
public:
    struct Call {
        std::string fn;
        int port;
        std::vector<long> args;
    };
    struct PortState {
        bool open = false;
        int baudCode = -1;
        int mode = -1;
        int flow = -1;
        int dtr = -1;
        int rts = -1;
        unsigned long writeTimeout = 0;
        ByteQueue input;                                 // what the next reads return
        link::Fifo<std::pair<std::size_t, std::uint32_t>> stamps;  // per arrival: bytes left in it, tick
        std::vector<std::vector<std::uint8_t>> written;  // every sio_write, in order
        std::vector<unsigned long> timeoutAtWrite;       // the write time-out in force at each write
        // As a port no call has touched.
        void Reset();
    };

    // Ports that sio_open accepts.
    std::set<int> openable;
    // Routine name ("sio_ioctl", ...) -> status it gives instead of success.
    FailureMap failWith;
    // When set, sio_getbaud gives this instead of the rate of the baud code.
    std::optional<long> getbaudOverride;
    // Largest count a single sio_read returns (the test can make data trickle in).
    int maxReadChunk = 1 << 30;
    // The device each port number names (sio_probe, sio_lasterror); none unless given.
    std::map<int, std::string> devices;
    // What stands in the way of a port, as sio_probe tells it and sio_open then refuses it
    // (device filled in from devices). Ports without an entry: free when openable, else absent.
    std::map<int, SioPortInfo> refuse;
    // Why a routine that failWith makes fail failed, as sio_lasterror tells it afterwards.
    SioPortInfo failInfo = {SIO_R_OTHER, {}, {}, {}, "Input/output error"};
    // The tick an arrival is stamped with (the test's virtual clock); 0 when unset.
    std::function<std::uint32_t()> clock;
    // Whether arrive() tells the port's owner at once, as the real layer's notification does.
    bool notifyOnArrive = true;
    // With notifyOnArrive, the time source in which what arrives during a write is told of once
    // the write is over (a zero-length timer: the next event), as the real layer's event loop
    // does. Only with one does the layer claim to tell of every arrival (sio_notifies), so its
    // owner need not poll; without one, bytes a peer puts on the line from onWrite wait for a
    // poll. The fake keeps a timer of that source: give nullptr before the source goes.
    void TellIn(ITimeSource *time);
    // The call log costs more than the rest together; fuzz targets and benchmarks turn it off.
    bool recordCalls = true;
    // Whether each write is kept in its port's written and timeoutAtWrite: a copy or two a
    // write, which a fuzz target that never looks at them turns off as well.
    bool recordWrites = true;
    // What sio_sharing tells of an open port.
    std::map<int, SioSharing> sharing;
    // Called after each sio_write, e.g. to queue a reply as a peer would.
    std::function<void(int port, const std::vector<std::uint8_t> &frame)> onWrite;

    std::vector<Call> calls;
    std::map<int, PortState> ports;

    // As a new library is, to every call: for a fuzz target that keeps one from run to run.
    // What it knew of a port, an error or a listener is reset in place, so a later run makes no
    // map entries again. A member added here is set back there too.
    void Reset();

    // Bytes that arrive on the line of a port; they wait for the next sio_read.
    void arrive(int port, const std::vector<std::uint8_t> &bytes);
    // The same, stamped with the given tick instead of the clock's.
    void arrive(int port, const std::vector<std::uint8_t> &bytes, std::uint32_t tick);
    // The same from a buffer of the caller's, which need not be a vector.
    void arrive(int port, const std::uint8_t *data, std::size_t n);
    void arrive(int port, const std::uint8_t *data, std::size_t n, std::uint32_t tick);
    const std::vector<std::vector<std::uint8_t>> &written(int port) { return ports[port].written; }
    bool isOpen(int port) { return ports[port].open; }
    std::vector<std::string> callNames() const;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    long sio_getbaud(int port) override;
    int sio_read(int port, char *buf, int len) override;
    int sio_write(int port, const char *buf, int len) override;
    int sio_read_stamped(int port, char *buf, int len, std::uint32_t &tick) override;
    void sio_notify(int port, std::function<void()> onBytes) override;
    bool sio_notifies() const override { return notifyOnArrive && m_time; }
    int sio_SetWriteTimeouts(int port, unsigned long timeoutMs) override;
    int sio_GetWriteTimeouts(int port, unsigned long &timeoutMs) override;
    SioPortInfo sio_probe(int port) override;
    SioPortInfo sio_lasterror(int port) override;
    SioSharing sio_sharing(int port) override;

private:
    int record(const char *fn, int port, std::initializer_list<long> args = {});
    std::optional<int> failure(const char *fn) const;
    SioPortInfo infoOf(int port, SioReason reason);
    std::map<int, SioPortInfo> m_lastError;
    std::map<int, std::function<void()>> m_notify;
    bool m_inWrite = false;
    // Ports that had bytes during a write, told of at the next event of time.
    std::set<int> m_told;
    ITimeSource *m_time = nullptr;
    std::unique_ptr<ITimer> m_later;
    void tell(int port);
    void tellLater(int port);
    int take(PortState &p, char *buf, int n);

public:
    FakeSerialLib();
    ~FakeSerialLib() override;
    FakeSerialLib(const FakeSerialLib &) = delete;
    FakeSerialLib &operator=(const FakeSerialLib &) = delete;
};

} // namespace vn47p::test
