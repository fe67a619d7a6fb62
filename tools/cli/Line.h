#pragma once
// One serial line to the module: the port through the project's serial layer (QtSerialLib under
// cComm, as the window has it), the conversation through the line engine, and an event loop
// that runs only while a command waits for something. Every wait ends at once on SIGINT,
// SIGTERM or SIGHUP.
#include "CliOptions.h"
#include "codec/Codec.h"
#include "link/Conversation.h"
#include "link/LineDriver.h"
#include "platform/QtSerialLib.h"
#include "platform/SerialLib.h"
#include "platform/TimeSource.h"
#include "serial/cComm.h"

#include <QTimer>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QEventLoop;

namespace vn47p::cli {

// Set by SIGINT, SIGTERM and SIGHUP; every wait of a Line ends when it is.
extern volatile std::sig_atomic_t g_interrupted;
// Installs the handlers of those signals and what wakes the event loop from them. Needs the
// QCoreApplication.
void CatchSignals();

// How one request ended, as the commands tell it.
struct Exchanged {
    enum class Kind {
        Reply,       // the frame that answers it
        Refused,     // an exception reply: frame[2] is its code
        Mismatch,    // a write echoed with another value: frame is the echo
        NoAnswer,    // nothing answered within the wait, each time it was asked
        Spoiled,     // bytes that failed the CRC check ended the wait
        CannotTell,  // the reply could not be told from the module's automatic frames
        PortFailed,  // the port stopped working: error says how
        Interrupted, // a signal ended the wait
    };
    Kind kind = Kind::NoAnswer;
    ByteFrame frame;
    int attempts = 0;  // how many times it went on the line
    link::Tick tick = 0;  // Reply: when its last byte arrived
    std::uint32_t roundTripMs = 0;  // Reply, Refused, Mismatch: from written to its last byte
    std::string error;
};

class Line : public link::ILineListener {
public:
    Line();
    ~Line() override;
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Opens COM port (as the port map names it) at settings; false with why. What the window
    // would see without opening (no device, no rights, another program's lock) stops it first.
    bool Open(int port, const LineSettings &settings, SioPortInfo &why);
    // Lets the port go; a request on the line is first waited out (at most its wait), so that
    // its reply does not meet whoever opens the port next. A second signal ends that wait.
    void Close();
    bool IsOpen() const { return m_comm.PortOpen(); }
    const LineSettings &Settings() const { return m_settings; }
    // Whether the engine asks a station about its automatic sending before a read whose reply
    // could be taken for an automatic frame; Open sets it to Always.
    void SetProbing(link::Conversation::Probing p) { m_driver.Engine().SetProbing(p); }
    // Lets go of what the engine knows of the line and its stations, the guard it keeps after a
    // wait that ran out among it: a late reply then meets the next request.
    void Forget();
    // Whether station sends on its own: it said so, or it was seen doing so since the port opened.
    bool Sends(int station) const {
        const link::AutoModel *m = m_driver.Model(station);
        return m && (m->state == link::AutoModel::State::On || m->seen);
    }

    // Sends request (without its CRC) when the line is free and waits for its end: waitMs after
    // it has left the wire, repeated up to retries times while the reply is missing or spoiled.
    Exchanged Exchange(const ByteFrame &request, int waitMs, int retries);

    // Lets ms pass in the event loop; false when a signal ended it first.
    bool Pause(int ms);

    // Listens without sending: sink hears of every frame and every piece of noise (noise true),
    // with the tick its last byte arrived at, until a signal, ms (-1: no end) or a lost port.
    enum class Listened { TimeUp, Interrupted, PortLost };
    using Sink = std::function<void(bool noise, const ByteFrame &, link::Tick)>;
    Listened Listen(int ms, Sink sink);
    // Lets ms pass as Listen does, but leaves bytes still arriving to be judged when they are
    // whole: the wait between a command's own requests.
    Listened Idle(int ms);
    // Hears of every frame the engine tells apart, with its role, from now on (empty: no more).
    using Watcher = std::function<void(const link::FrameInfo &)>;
    void Watch(Watcher w) { m_watch = std::move(w); }
    link::Tick Now() { return m_time.tickCount(); }
    // The last bytes that made no frame during the latest Exchange: what spoiled its reply.
    const ByteFrame &LastNoise() const { return m_lastNoise; }

    void OnSent(const link::SentInfo &s) override;
    void OnFrame(const link::FrameInfo &f) override;
    void OnNoise(const ByteFrame &bytes, link::Tick tick) override;
    void OnEnded(const link::EndInfo &e) override;
    void OnLost() override;

private:
    // Runs the event loop until done() or a signal, or for at most ms (-1: no limit).
    void RunUntil(const std::function<bool()> &done, int ms);
    // Runs it for ms (-1: no end) unless a signal or a lost port ends it first; whether the
    // time ran out.
    bool WaitOrLost(int ms);
    // How a wait of Listen or Idle ended, given whether its time ran out.
    Listened HowEnded(bool timeUp) const;
    void Wake();

    RealTimeSource m_time;
    QtSerialLib m_lib;
    std::unique_ptr<ITimer> m_poll;
    cComm m_comm;
    link::LineDriver m_driver;
    LineSettings m_settings;
    QEventLoop *m_loop = nullptr;
    // How the requests ended, by id, until the command that waits for one takes it.
    std::map<int, Exchanged> m_ends;
    int m_sentNow = 0;  // times the request under way went on the line
    Sink m_sink;
    Watcher m_watch;
    link::Tick m_replyTick = 0;
    ByteFrame m_lastNoise;
};

// Why a port would not open, in the words of the window's hint line.
std::string OpenFailureText(const SioPortInfo &why);
// The programs besides this one that have the device at path open, as "cat (pid 5005)", where
// the system tells (Linux: /proc); "" when none or unknown. One that reads the port without a
// lock takes replies from under us.
std::string OtherHolders(const std::string &path);
// Whether an open failed only because the device is not there (yet).
inline bool DeviceMissing(const SioPortInfo &why) { return why.reason == SIO_R_NODEVICE; }

} // namespace vn47p::cli
