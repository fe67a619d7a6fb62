#include "Line.h"

#include "platform/PortCheck.h"
#include "platform/PortText.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vn47p::cli {

volatile std::sig_atomic_t g_interrupted = 0;

namespace {

// What wakes a waiting event loop when a signal came: the read end of a pipe the handler
// writes to, or where there is none a look at the flag every 50 ms.
QObject *g_waker = nullptr;

#ifdef Q_OS_UNIX
int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
    g_interrupted = 1;
    const int saved = errno;
    if (g_pipe[1] >= 0 && ::write(g_pipe[1], "!", 1) < 0) {
        // A full pipe already holds a wake-up.
    }
    errno = saved;
}
#else
extern "C" void OnSignal(int) { g_interrupted = 1; }
#endif

QMetaObject::Connection WakeOnSignal(QEventLoop &loop) {
#ifdef Q_OS_UNIX
    if (auto *n = qobject_cast<QSocketNotifier *>(g_waker))
        return QObject::connect(n, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
#else
    if (auto *t = qobject_cast<QTimer *>(g_waker))
        return QObject::connect(t, &QTimer::timeout, &loop, [&loop] {
            if (g_interrupted)
                loop.quit();
        });
#endif
    return {};
}

ByteFrame WithCrc(ByteFrame body) {
    const std::uint16_t crc = Crc16Modbus(body.data(), body.size());
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

int ParityIndex(Parity p) {
    switch (p) {
    case Parity::Odd: return 1;
    case Parity::Even: return 2;
    case Parity::None: break;
    }
    return 0;
}

Exchanged::Kind KindOf(link::Outcome o) {
    switch (o) {
    case link::Outcome::Reply: return Exchanged::Kind::Reply;
    case link::Outcome::Refused: return Exchanged::Kind::Refused;
    case link::Outcome::Mismatch: return Exchanged::Kind::Mismatch;
    case link::Outcome::NoReply: return Exchanged::Kind::NoAnswer;
    case link::Outcome::Spoiled: return Exchanged::Kind::Spoiled;
    case link::Outcome::CannotTell: return Exchanged::Kind::CannotTell;
    case link::Outcome::NotSent:
    case link::Outcome::Dropped: break;
    }
    return Exchanged::Kind::PortFailed;
}

} // namespace

void CatchSignals() {
#ifdef Q_OS_UNIX
    if (::pipe(g_pipe) == 0) {
        for (int fd : g_pipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        auto *n = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(n, &QSocketNotifier::activated, n, [] {
            char buf[16];
            while (::read(g_pipe[0], buf, sizeof buf) > 0) {
            }
        });
        g_waker = n;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // A second Ctrl+C ends the program at once, should the first not be enough.
    sa.sa_flags = SA_RESETHAND;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &sa, nullptr);
    // A reader that goes away (`| head -1`) must not kill us with the port still held.
    ::signal(SIGPIPE, SIG_IGN);
#else
    auto *t = new QTimer(QCoreApplication::instance());
    t->start(50);
    g_waker = t;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
#endif
}

Line::Line() : m_poll(m_time.createTimer()), m_comm(m_lib, m_time), m_driver(m_time, *this) {
    m_driver.Attach(m_comm);
    // The next run waits for what this one may leave on the line, and this one for the last's.
    m_driver.UseRecords();
    m_comm.InitObject(m_poll.get());
}

Line::~Line() { Close(); }

bool Line::Open(int port, const LineSettings &settings, SioPortInfo &why) {
    Close();
    why = SioPortInfo{};
    const int status = m_comm.OpenComm(port, settings.baud, settings.stopBits == 2 ? 1 : 0, ParityIndex(settings.parity));
    if (status == 3) {
        why.reason = SIO_R_BADRATE;
        return false;
    }
    if (status != 0) {
        why = m_comm.OpenError();
        return false;
    }
    m_settings = settings;
    link::Conversation &engine = m_driver.Engine();
    // A run starts knowing nothing of the module: before the first read whose reply looks like
    // an automatic frame, it asks whether the module sends on its own, and how often.
    engine.SetProbing(link::Conversation::Probing::Always);
    // A read of one register goes as a read of two, whose reply no automatic frame can pass for,
    // unless the module said it does not send and none of its frames has been seen: the lone
    // read of the hardware ID after the blocks then stays one exchange.
    engine.SetPairing(link::Conversation::Pairing::UnlessOff);
    // An answer to the run before (one killed before it could wait it out) passes before the
    // first request, and so do bytes already under way.
    m_driver.Opened({settings.baud, BitsPerChar(settings)}, true);
    why.reason = SIO_R_NONE;
    return true;
}

void Line::Forget() {
    m_driver.TakeArrivals();
    m_driver.Reset();
    m_ends.clear();
}

void Line::Close() {
    // A wait the user made endless is cut to the longest a module has been seen to answer in.
    m_driver.WaitOut();
    // Whatever is still queued or awaited ends here, as dropped.
    m_driver.Reset();
    if (m_comm.PortOpen())
        m_comm.CloseComm();
    m_ends.clear();
}

Exchanged Line::Exchange(const ByteFrame &request, int waitMs, int retries) {
    Exchanged out;
    if (g_interrupted) {
        out.kind = Exchanged::Kind::Interrupted;
        return out;
    }
    if (!IsOpen() || m_driver.Lost()) {
        out.kind = Exchanged::Kind::PortFailed;
        out.error = "the device went away";
        return out;
    }
    m_lastNoise.clear();
    link::Request r;
    r.frame = WithCrc(request);
    r.waitMs = waitMs;
    r.retries = retries;
    m_sentNow = 0;
    // The engine may end it at once (a write the serial layer refused), before Submit returns.
    const int id = m_driver.Submit(r);
    RunUntil([&] { return m_ends.count(id) > 0 || m_driver.Lost(); }, -1);
    const auto it = m_ends.find(id);
    if (it == m_ends.end()) {
        out.kind = m_driver.Lost() ? Exchanged::Kind::PortFailed : Exchanged::Kind::Interrupted;
        out.error = "the device went away";
        out.attempts = m_sentNow;
        return out;
    }
    out = std::move(it->second);
    m_ends.erase(it);
    return out;
}

bool Line::Pause(int ms) {
    const link::Tick until = Now() + static_cast<link::Tick>(std::max(ms, 0));
    RunUntil([&] { return static_cast<std::int32_t>(Now() - until) >= 0; }, ms);
    return !g_interrupted;
}

bool Line::WaitOrLost(int ms) {
    bool timeUp = false;
    const link::Tick until = Now() + static_cast<link::Tick>(std::max(ms, 0));
    RunUntil(
        [&] {
            timeUp = ms >= 0 && static_cast<std::int32_t>(Now() - until) >= 0;
            return timeUp || m_driver.Lost();
        },
        ms);
    return timeUp;
}

Line::Listened Line::HowEnded(bool timeUp) const {
    if (m_driver.Lost())
        return Listened::PortLost;
    return g_interrupted && !timeUp ? Listened::Interrupted : Listened::TimeUp;
}

Line::Listened Line::Idle(int ms) { return HowEnded(WaitOrLost(ms)); }

Line::Listened Line::Listen(int ms, Sink sink) {
    m_sink = std::move(sink);
    const bool timeUp = WaitOrLost(ms);
    // What is held and makes no frame yet is told before the end.
    if (!m_driver.Lost())
        m_driver.Quiet();
    m_sink = {};
    return HowEnded(timeUp);
}

void Line::OnSent(const link::SentInfo &s) {
    if (!s.probe)
        ++m_sentNow;
}

void Line::OnFrame(const link::FrameInfo &f) {
    if (f.role == link::Role::Reply)
        m_replyTick = f.tick;
    if (m_watch)
        m_watch(f);
    if (m_sink && f.role != link::Role::Reply && f.role != link::Role::Probe)
        m_sink(false, f.frame, f.tick);
}

void Line::OnNoise(const ByteFrame &bytes, link::Tick tick) {
    m_lastNoise = bytes;
    if (m_sink)
        m_sink(true, bytes, tick);
}

void Line::OnEnded(const link::EndInfo &e) {
    Exchanged x;
    x.kind = KindOf(e.outcome);
    x.frame = e.reply;
    x.attempts = e.attempts;
    if (e.outcome == link::Outcome::Reply)
        x.tick = m_replyTick;
    x.roundTripMs = e.roundTripMs;
    if (e.outcome == link::Outcome::NotSent)
        x.error = "the request could not be written";
    else if (e.outcome == link::Outcome::Dropped)
        x.error = "the device went away";
    m_ends[e.id] = std::move(x);
    Wake();
}

void Line::OnLost() { Wake(); }

void Line::Wake() {
    if (m_loop)
        m_loop->quit();
}

void Line::RunUntil(const std::function<bool()> &done, int ms) {
    if (done() || g_interrupted)
        return;
    QEventLoop loop;
    QEventLoop *outer = m_loop;
    m_loop = &loop;
    bool timeUp = false;
    QTimer limit;
    if (ms >= 0) {
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
            timeUp = true;
            loop.quit();
        });
        limit.start(ms);
    }
    const QMetaObject::Connection woken = WakeOnSignal(loop);
    while (!done() && !g_interrupted && !timeUp)
        loop.exec();
    QObject::disconnect(woken);
    m_loop = outer;
}

std::string OpenFailureText(const SioPortInfo &why) {
    switch (why.reason) {
    case SIO_R_NOACCESS: {
        // Debian's serial devices belong to dialout; a node of another group with read and
        // write for it names that group.
        const std::string g = why.group.empty() ? "dialout" : why.group;
        return "permission denied; add the user to the " + g + " group: sudo adduser $USER " + g +
               ", then log in again";
    }
    case SIO_R_BUSY: return BusyText(why);
    case SIO_R_BADURL: return BadUrlText(why);
    case SIO_R_NODEVICE: return "no such device";
    case SIO_R_BADRATE: return "the baud rate is not supported";
    default: break;
    }
    if (why.text == std::strerror(ENOTTY))
        return "not a serial port";
    // A program that reads the device without a lock (cat, a shell redirection) takes the bytes
    // from under us, and the system says only this.
    if (why.text == std::strerror(EAGAIN))
        return why.text + " (another program may be reading the port)";
    return why.text.empty() ? "unknown error" : why.text;
}

std::string OtherHolders(const std::string &path) {
    std::string out;
    for (const SioHolder &h : OthersWithDeviceOpen(QString::fromStdString(path)))
        out += (out.empty() ? "" : ", ") + (h.name.empty() ? std::string("?") : Echo(h.name)) + " (pid " +
               std::to_string(h.pid) + ")";
    return out;
}

} // namespace vn47p::cli
