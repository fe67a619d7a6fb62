#pragma once
// One serial line driven for the conversation engine: the window and vn47p-cli alike.
//
// The driver takes the port's bytes with their arrival ticks as soon as the serial layer tells of
// them, lets the engine's due time pass on one timer, judges held bytes when the line goes quiet,
// writes the engine's requests through the port, and tells its host what the engine saw. The
// host only submits requests and shows or prints what it hears of; it never feeds the engine.
//
// The driver is in one of two modes. Talking, it carries the host's requests through the engine.
// Detecting, the port belongs to the detector (cAutoComm), which probes it by itself: the driver
// leaves the port's signals and bytes alone and keeps its timer still, and when detection ends
// nothing the probes left behind reaches the engine.
#include "link/Conversation.h"
#include "link/InFlightRecord.h"
#include "platform/TimeSource.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace vn47p {
class cComm;
}

namespace vn47p::link {

// What the driver tells its host, in the order the engine saw it.
class ILineListener {
public:
    virtual ~ILineListener() = default;
    virtual void OnSent(const SentInfo &) {}
    virtual void OnFrame(const FrameInfo &) {}
    virtual void OnNoise(const ByteFrame &, Tick) {}
    virtual void OnEnded(const EndInfo &) {}
    // The port's device went away. Told before the driver lets go of what is queued, so the host
    // can still say how much was.
    virtual void OnLost() {}
};

class LineDriver : private IHost {
public:
    LineDriver(ITimeSource &time, ILineListener &listener);
    ~LineDriver() override;
    LineDriver(const LineDriver &) = delete;
    LineDriver &operator=(const LineDriver &) = delete;

    // The port the driver works: its signals are connected here, in the order the host calls this
    // among its own connections (listeners of one signal run in connection order).
    void Attach(cComm &comm);
    void Detach();
    cComm *Port() const { return m_comm; }
    bool PortOpen() const;

    enum class Mode { Talking, Detecting };
    Mode CurrentMode() const { return m_mode; }
    // The detector takes the port: what is queued or awaited ends as dropped, and until
    // EndDetection no bytes are taken, no idle judged, no timer armed.
    void BeginDetection();
    // The detector let the port go: what it left in the port answers a probe, not whatever is
    // asked next, and the engine starts afresh on the line as the detector left it.
    void EndDetection(const LineTiming &line);
    // Whether the port's idle signal (a burst ended by 100 ms of silence) judges held bytes at
    // once; a host that judges them on a timer of its own turns it off and calls Quiet itself.
    void SetFlushOnIdle(bool on) { m_flushOnIdle = on; }

    // Keeps, per port, until when an answer to this program's last request may still come (in
    // dir; empty: the user's runtime folder), and reads what the run before kept at each open.
    void UseRecords(const QString &dir = {});
    // The port was opened: nothing of an earlier opening carries over. With settle, the first
    // request waits until a reply to whoever had the port before has passed: until the moment
    // that run kept, then for a line quiet for a Modbus silence; where nothing could be kept,
    // until the line has been quiet long enough for any reply (bounded).
    void Opened(const LineTiming &line, bool settle);
    // Requests go when the engine lets them; gives the id that OnEnded will tell.
    int Submit(const Request &r);
    // Everything queued and awaited ends as dropped; bytes held are let go.
    void Reset();
    void DropQueued();
    // The line is quiet: what is held and makes no frame yet is judged as one burst.
    void Quiet();
    // Takes what the port gathered and lets due time pass now.
    void Poll();
    // Gives the engine what the port gathered, and no more.
    void TakeArrivals();
    // What the port's news of bytes does: they go to the engine at once, and the timer follows.
    void Arrived();

    // Lets the exchange on the line end (at most its wait, and never past capMs) before the host
    // lets the port go; requests not gone yet are dropped. Events run one batch at a time rather
    // than in a nested event loop (a loop started while the program ends returns at once). A clock
    // that does not move by itself (a test's) has nothing to wait for.
    void WaitOut(int capMs = MaxWaitOutMs);
    static constexpr int MaxWaitOutMs = 1100;

    bool Busy() const { return m_conv.Busy(); }
    bool Lost() const { return m_lost; }
    std::size_t Queued() const { return m_conv.Queued(); }
    const device::LineStats &Stats() const { return m_conv.Stats(); }
    void ClearStats() { m_conv.ClearStats(); }
    const AutoModel *Model(int station) const { return m_conv.Model(station); }
    std::optional<int> LastStation() const { return m_conv.LastStation(); }
    // The engine itself, for its settings and what it knows; feed it through the driver only.
    Conversation &Engine() { return m_conv; }
    const Conversation &Engine() const { return m_conv; }
    Tick Now() { return m_time.tickCount(); }
    // Whether a request now would still wait for the quiet listened for after the open.
    bool Settling() { return m_conv.Settling(Now()); }

private:
    bool Write(const ByteFrame &frame) override;
    void OnWriting(Tick answerBy) override;
    void OnSent(const SentInfo &s) override { m_listener.OnSent(s); }
    void OnFrame(const FrameInfo &f) override { m_listener.OnFrame(f); }
    void OnNoise(const ByteFrame &bytes, Tick tick) override { m_listener.OnNoise(bytes, tick); }
    void OnEnded(const EndInfo &e) override;

    bool Held() const { return m_mode == Mode::Detecting; }
    void Arm();
    void Due();
    void Idle();
    void PortLost();

    ITimeSource &m_time;
    ILineListener &m_listener;
    Conversation m_conv;
    std::unique_ptr<ITimer> m_due;
    cComm *m_comm = nullptr;
    // The context of the connections to the port: they go when the driver does.
    std::unique_ptr<QObject> m_conns;
    Mode m_mode = Mode::Talking;
    bool m_flushOnIdle = true;
    bool m_lost = false;
    std::unique_ptr<InFlightRecord> m_record;
};

} // namespace vn47p::link
