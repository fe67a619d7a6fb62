#include "QtSerialLib.h"

#include "NetworkLine.h"
#include "PortCheck.h"
#include "PortMap.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <climits>
#include <deque>
#include <functional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif

namespace vn47p {

namespace {

constexpr int ModeParityMask = P_ODD | P_EVEN | P_MARK | P_SPACE;
constexpr int ModeDataMask = BIT_5 | BIT_6 | BIT_7 | BIT_8, ModeStopMask = STOP_1 | STOP_2;
constexpr int ModeKnownBits = ModeParityMask | ModeDataMask | ModeStopMask;
// Until someone sets one, a write may take this long; cComm sets its own right after opening.
constexpr unsigned long DefaultWriteTimeoutMs = 1000;

bool parityOfMode(int mode, QSerialPort::Parity &out) {
    switch (mode & ModeParityMask) {
    case P_NONE: out = QSerialPort::NoParity; return true;
    case P_ODD: out = QSerialPort::OddParity; return true;
    case P_EVEN: out = QSerialPort::EvenParity; return true;
    case P_MARK: out = QSerialPort::MarkParity; return true;
    case P_SPACE: out = QSerialPort::SpaceParity; return true;
    default: return false;
    }
}

#ifdef Q_OS_UNIX
// On Linux, Unix98 pseudo-terminal slaves live on majors 136-143, the old BSD ones on major 3.
bool isPseudoTerminal(const QString &device, int fd) {
    if (device.startsWith(QLatin1String("/dev/pts/")))
        return true;
#ifdef Q_OS_LINUX
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned maj = major(st.st_rdev);
    return (maj >= 136 && maj <= 143) || maj == 3;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

// A hung-up terminal (adapter unplugged, pseudo-terminal master closed) polls as HUP/ERR forever.
bool hungUp(int fd) {
    if (fd < 0)
        return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
#endif

} // namespace

#ifdef Q_OS_UNIX
// QSerialPort reads nothing from a hung-up terminal and reports no error, while the descriptor
// stays readable: its read notifier would wake the event loop without pause until the next
// sio_read noticed. This watches the port's notifiers and closes the port at the first such wake.
class HangupWatch : public QObject {
public:
    HangupWatch(QSerialPort *port, std::function<void()> onHangup)
        : QObject(port), m_port(port), m_onHangup(std::move(onHangup)) {
        for (QSocketNotifier *n : port->findChildren<QSocketNotifier *>())
            n->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::SockAct || !hungUp(int(m_port->handle())))
            return QObject::eventFilter(watched, event);
        if (!m_pending) {
            m_pending = true;
            // Closing deletes the notifier that is delivering this event, so not from here.
            QTimer::singleShot(0, this, [this] { m_onHangup(); });
        }
        return true;
    }

private:
    QSerialPort *m_port;
    std::function<void()> m_onHangup;
    bool m_pending = false;
};
#endif

struct QtSerialLib::Open {
    std::unique_ptr<QSerialPort> port;
    std::string device;  // as the system names it
    bool pty = false;
    // The device went away under us: the port stays in the table, answering SIO_BADPORT,
    // until its owner closes it, so a later open of the same number starts clean.
    bool gone = false;
    SioSharing sharing;
    unsigned long writeTimeoutMs = DefaultWriteTimeoutMs;
    // When each run of the bytes in QSerialPort's buffer arrived: the total count read from the
    // device by the end of that run, and its tick. taken counts what has been read out.
    std::deque<std::pair<qint64, std::uint32_t>> arrivals;
    qint64 taken = 0, stamped = 0;
    std::function<void()> notify;
    bool notifying = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~Open() { *alive = false; }

    // Whatever QSerialPort holds that has no time yet arrived now.
    void stamp() {
        const qint64 total = taken + port->bytesAvailable();
        if (total > stamped) {
            arrivals.emplace_back(total, MonotonicTick());
            stamped = total;
        }
    }
    void consumed(qint64 n) {
        taken += n;
        while (!arrivals.empty() && arrivals.front().first <= taken)
            arrivals.pop_front();
    }
    // nested: also from inside a notification (a write its owner makes while it hears of bytes).
    void tell(bool nested = false) {
        if (!notify || (notifying && !nested) || taken >= stamped)
            return;
        const bool outer = notifying;
        notifying = true;
        // The callback may close the port, and this object with it.
        const std::function<void()> cb = notify;
        const std::shared_ptr<bool> stillHere = alive;
        cb();
        if (*stillHere)
            notifying = outer;
    }

    bool devicePresent() {
        if (gone)
            return false;
#ifdef Q_OS_UNIX
        if (port->isOpen() && hungUp(int(port->handle())))
            vanish();
#endif
        return !gone;
    }

    void vanish() {
        gone = true;
        // Closing drops the read notifier, which would otherwise wake the event loop
        // over and over on a hung-up descriptor.
        if (port->isOpen())
            port->close();
    }

    // Runs one QSerialPort setter. On a pseudo-terminal, what it has no line for (modem
    // control, parity, character size) is refused with ENOTTY or EINVAL; that counts as applied.
    template <typename F>
    bool apply(F &&setter, bool ptyMayRefuse) {
        port->clearError();
        if (setter())
            return true;
        if (ptyMayRefuse && pty && port->error() == QSerialPort::UnsupportedOperationError)
            return true;
        devicePresent();
        return false;
    }
};

QtSerialLib::QtSerialLib() = default;
QtSerialLib::~QtSerialLib() = default;

QtSerialLib::Open *QtSerialLib::find(int port) {
    auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.get();
}

NetworkLine *QtSerialLib::findNet(int port) {
    auto it = m_net.find(port);
    return it == m_net.end() ? nullptr : it->second.get();
}

int QtSerialLib::netSetting(NetworkLine *n, bool argsOk) {
    if (n->gone())
        return SIO_BADPORT;
    return argsOk ? SIO_OK : SIO_BADPARM;
}

namespace {

// What the listing and a failed open say of an entry that holds no usable URL.
SioPortInfo BadEntry(const PortEntry &e) {
    SioPortInfo info;
    info.reason = SIO_R_BADURL;
    info.device = e.path.toStdString();
    info.badUrl = e.urlError;
    info.text = e.why;
    return info;
}

} // namespace

int QtSerialLib::sio_open(int port) {
    SioPortInfo &why = m_lastError[port];
    if (Open *held = find(port)) {
        why = SioPortInfo{};
        why.reason = SIO_R_BUSY;
        why.device = held->device;
        return SIO_OPENFAIL;
    }
    if (NetworkLine *held = findNet(port)) {
        why = SioPortInfo{};
        why.reason = SIO_R_BUSY;
        why.device = held->address().url;
        why.network = true;
        return SIO_OPENFAIL;
    }
    const PortEntry entry = portEntryFor(port);
    if (entry.kind == PortEntry::Kind::Bad) {
        why = BadEntry(entry);
        return SIO_OPENFAIL;
    }
    if (entry.kind == PortEntry::Kind::Network) {
        auto line = std::make_unique<NetworkLine>(entry.address);
        if (!line->open(NetworkConnectWaitMs, why))
            return SIO_OPENFAIL;
        m_net[port] = std::move(line);
        return SIO_OK;
    }
    // What can be told without opening is told first: a node that is absent, out of reach or
    // held by another program is never opened, so its lines are never touched.
    why = CheckDevice(devicePathForPort(port), FileLocks::Skip);
    if (why.reason == SIO_R_NODEVICE)
        return SIO_BADPORT;
    if (why.reason != SIO_R_NONE)
        return SIO_OPENFAIL;
    // Opened under its own name, so its lock file is the one other programs look for.
    const QString device = QString::fromStdString(why.device);
#ifdef Q_OS_UNIX
    // Another program's flock or fcntl lock is asked of a descriptor of our own, opened before
    // QSerialPort sets the line up, so a held port keeps its settings. Held open until
    // QSerialPort has its own, this open is never the last one: closing it drops no DTR.
    const int probe = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const auto closeProbe = qScopeGuard([probe] {
        if (probe >= 0)
            ::close(probe);
    });
    if (probe >= 0 && LockedByAnother(probe)) {
        why = CheckDevice(device);  // for the holder's name
        if (why.reason != SIO_R_NONE)
            return why.reason == SIO_R_NODEVICE ? SIO_BADPORT : SIO_OPENFAIL;
    }
#endif
    auto o = std::make_unique<Open>();
    o->device = why.device;
    o->port = std::make_unique<QSerialPort>();
    o->port->setPortName(device);
    o->port->setReadBufferSize(ReadBufferBound);
    if (!o->port->open(QIODevice::ReadWrite)) {
        switch (o->port->error()) {
        case QSerialPort::DeviceNotFoundError: why.reason = SIO_R_NODEVICE; return SIO_BADPORT;
        // Access was checked above, so this is the exclusive claim (EBUSY) of another open or
        // a lock file that appeared since.
        case QSerialPort::PermissionError: {
            const SioPortInfo again = CheckDevice(device);
            if (again.reason == SIO_R_BUSY) {
                why = again;
            } else {
                why.reason = SIO_R_BUSY;
                // A claim leaves no lock to read; whoever alone has the device open made it.
                const std::vector<SioHolder> others = OthersWithDeviceOpen(device);
                if (others.size() == 1) {
                    why.holderPid = others.front().pid;
                    why.holderName = others.front().name;
                }
            }
            return SIO_OPENFAIL;
        }
        default:
            why.reason = SIO_R_OTHER;
            why.text = o->port->errorString().toStdString();
            return SIO_OPENFAIL;
        }
    }
#ifdef Q_OS_UNIX
    o->pty = isPseudoTerminal(device, int(o->port->handle()));
#endif
    Open *raw = o.get();
    QSerialPort *sp = raw->port.get();
#ifdef Q_OS_UNIX
    new HangupWatch(sp, [raw] { raw->vanish(); });
#endif
    QObject::connect(sp, &QSerialPort::errorOccurred, sp, [raw, sp](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::ResourceError || raw->gone)
            return;
#ifdef Q_OS_UNIX
        // EAGAIN is reported as a resource error too; only a hang-up means the device is gone.
        // Without one, the kernel said bytes were there and another reader took them first.
        if (!hungUp(int(sp->handle()))) {
            raw->sharing.seen = true;
            return;
        }
#endif
        raw->gone = true;
        // Not from inside QSerialPort's own emission: closing there deletes the notifier
        // that may be delivering this very error.
        QTimer::singleShot(0, sp, [raw] { raw->vanish(); });
    });
    // Bytes get their time where they arrive, not at whichever poll reads them next.
    QObject::connect(sp, &QIODevice::readyRead, sp, [this, port, raw] {
        raw->stamp();
        if (find(port) == raw)
            raw->tell();
    });
    m_ports[port] = std::move(o);
    return SIO_OK;
}

void QtSerialLib::sio_notify(int port, std::function<void()> onBytes) {
    if (Open *o = find(port))
        o->notify = std::move(onBytes);
    else if (NetworkLine *n = findNet(port))
        n->setNotify(std::move(onBytes));
}

SioPortInfo QtSerialLib::sio_probe(int port) { return probe(port, nullptr); }

std::vector<SioPortInfo> QtSerialLib::sio_probe_ports(int first, int last) {
    std::optional<QByteArray> lockTable;
    std::vector<SioPortInfo> out;
    for (int port = first; port <= last; ++port)
        out.push_back(probe(port, &lockTable));
    return out;
}

SioPortInfo QtSerialLib::probe(int port, std::optional<QByteArray> *lockTable) {
    // A network port is listed without connecting: a device server may serve one client only,
    // and a connection is the server's to count.
    const PortEntry entry = portEntryFor(port);
    if (entry.kind == PortEntry::Kind::Bad)
        return BadEntry(entry);
    if (entry.kind == PortEntry::Kind::Network) {
        SioPortInfo info;
        info.reason = find(port) || findNet(port) ? SIO_R_BUSY : SIO_R_NONE;
        info.device = entry.address.url;
        info.network = true;
        return info;
    }
    SioPortInfo info = CheckDevice(devicePathForPort(port), FileLocks::Look, lockTable);
    if (find(port) && info.reason == SIO_R_NONE)
        info.reason = SIO_R_BUSY;  // held here
    return info;
}

SioSharing QtSerialLib::sio_sharing(int port) {
    // A TCP connection is this program's own: nobody else reads from it.
    Open *o = find(port);
    if (!o)
        return {};
    // A program that reads the device without a lock (cat, screen) takes bytes meant for us.
    // Looked for when asked, not at every open: the detection opens ports by the hundred, and
    // a look through /proc costs milliseconds.
    if (o->sharing.other.pid == 0) {
        const std::vector<SioHolder> others = OthersWithDeviceOpen(QString::fromStdString(o->device));
        if (!others.empty())
            o->sharing = {true, others.front()};
    }
    return o->sharing;
}

SioPortInfo QtSerialLib::sio_lasterror(int port) {
    auto it = m_lastError.find(port);
    return it == m_lastError.end() ? SioPortInfo{} : it->second;
}

int QtSerialLib::refused(int port, Open *o, SioReason reason) {
    SioPortInfo &why = m_lastError[port];
    why.device = o->device;
    why.reason = o->gone ? SIO_R_NODEVICE : reason;
    why.text = o->port->errorString().toStdString();
    return o->gone ? SIO_BADPORT : SIO_FAIL;
}

int QtSerialLib::sio_close(int port) {
    return m_ports.erase(port) || m_net.erase(port) ? SIO_OK : SIO_BADPORT;
}

int QtSerialLib::sio_ioctl(int port, int baud, int mode) {
    QSerialPort::Parity parity = QSerialPort::NoParity;
    const bool argsOk = baud >= 0 && baud < SioBaudCodeCount && !(mode & ~ModeKnownBits) && parityOfMode(mode, parity);
    if (NetworkLine *n = findNet(port))
        return netSetting(n, argsOk);
    Open *o = find(port);
    if (!o || !o->devicePresent())
        return SIO_BADPORT;
    if (!argsOk)
        return SIO_BADPARM;
    const auto dataBits = static_cast<QSerialPort::DataBits>(QSerialPort::Data5 + (mode & ModeDataMask));
    const auto stopBits = (mode & ModeStopMask) ? QSerialPort::TwoStop : QSerialPort::OneStop;
    QSerialPort &sp = *o->port;
    // Rates without a termios constant (7200) go through QSerialPort's custom-rate path.
    if (!o->apply([&] { return sp.setBaudRate(static_cast<qint32>(SioBaudRate(baud))); }, false))
        return refused(port, o, SIO_R_BADRATE);
    if (!o->apply([&] { return sp.setDataBits(dataBits); }, true)
        || !o->apply([&] { return sp.setParity(parity); }, true)
        || !o->apply([&] { return sp.setStopBits(stopBits); }, false))
        return refused(port, o, SIO_R_OTHER);
    return SIO_OK;
}

int QtSerialLib::sio_flowctrl(int port, int mode) {
    if (NetworkLine *n = findNet(port))
        return netSetting(n, mode == SIO_FLOW_NONE || mode == SIO_FLOW_HW || mode == SIO_FLOW_SW);
    Open *o = find(port);
    if (!o || !o->devicePresent())
        return SIO_BADPORT;
    QSerialPort::FlowControl flow;
    switch (mode) {
    case SIO_FLOW_NONE: flow = QSerialPort::NoFlowControl; break;
    case SIO_FLOW_HW: flow = QSerialPort::HardwareControl; break;
    case SIO_FLOW_SW: flow = QSerialPort::SoftwareControl; break;
    default: return SIO_BADPARM;  // QSerialPort has no mixed or one-sided flow control
    }
    if (!o->apply([&] { return o->port->setFlowControl(flow); }, true))
        return refused(port, o, SIO_R_OTHER);
    return SIO_OK;
}

int QtSerialLib::sio_DTR(int port, int state) {
    return setControlLine(port, state, &QSerialPort::setDataTerminalReady);
}

int QtSerialLib::sio_RTS(int port, int state) {
    return setControlLine(port, state, &QSerialPort::setRequestToSend);
}

int QtSerialLib::setControlLine(int port, int state, bool (QSerialPort::*set)(bool)) {
    if (NetworkLine *n = findNet(port))
        return netSetting(n, state == 0 || state == 1);
    Open *o = find(port);
    if (!o || !o->devicePresent())
        return SIO_BADPORT;
    if (state != 0 && state != 1)
        return SIO_BADPARM;
    if (!o->apply([&] { return (o->port.get()->*set)(state == 1); }, true))
        return refused(port, o, SIO_R_OTHER);
    return SIO_OK;
}

long QtSerialLib::sio_getbaud(int port) {
    if (NetworkLine *n = findNet(port))
        return n->gone() ? SIO_BADPORT : 0;
    Open *o = find(port);
    if (!o || !o->devicePresent())
        return SIO_BADPORT;
    return o->port->baudRate();
}

namespace {

// Bytes may be waiting in the driver that the read notifier has not fetched yet (they came in
// during this very pass of the event loop); takes them into QSerialPort's buffer, without waiting.
void fetchPending(QSerialPort &sp) {
#ifdef Q_OS_UNIX
    pollfd p{int(sp.handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN))
        sp.waitForReadyRead(0);
#else
    sp.waitForReadyRead(0);
#endif
}

} // namespace

int QtSerialLib::sio_read(int port, char *buf, int len) {
    if (NetworkLine *n = findNet(port)) {
        if (n->gone())
            return SIO_BADPORT;
        if (!buf || len < 0)
            return SIO_BADPARM;
        return len == 0 ? 0 : n->read(buf, len);
    }
    Open *o = find(port);
    if (!o || !o->devicePresent())
        return SIO_BADPORT;
    if (!buf || len < 0)
        return SIO_BADPARM;
    if (len == 0)
        return 0;
    QSerialPort &sp = *o->port;
    if (sp.bytesAvailable() < len) {
        fetchPending(sp);
        if (!o->devicePresent())
            return SIO_BADPORT;
    }
    o->stamp();
    const qint64 n = sp.read(buf, len);
    if (n > 0)
        o->consumed(n);
    return n < 0 ? SIO_FAIL : int(n);
}

int QtSerialLib::sio_read_stamped(int port, char *buf, int len, std::uint32_t &tick) {
    if (NetworkLine *n = findNet(port)) {
        if (n->gone())
            return SIO_BADPORT;
        if (!buf || len < 0)
            return SIO_BADPARM;
        return n->readStamped(buf, len, tick);
    }
    Open *o = find(port);
    if (!o || !o->devicePresent())
        return SIO_BADPORT;
    if (!buf || len < 0)
        return SIO_BADPARM;
    QSerialPort &sp = *o->port;
    if (sp.bytesAvailable() == 0) {
        fetchPending(sp);
        if (!o->devicePresent())
            return SIO_BADPORT;
    }
    o->stamp();
    if (len == 0 || o->arrivals.empty())
        return 0;
    const auto &[end, at] = o->arrivals.front();
    tick = at;
    const qint64 n = sp.read(buf, std::min<qint64>(len, end - o->taken));
    if (n > 0)
        o->consumed(n);
    return n < 0 ? SIO_FAIL : int(n);
}

int QtSerialLib::sio_write(int port, const char *buf, int len) {
    if (NetworkLine *n = findNet(port)) {
        if (n->closed())
            return SIO_BADPORT;
        if (len < 0 || (len > 0 && !buf))
            return SIO_BADPARM;
        if (len == 0)
            return 0;
        // As on a serial port: what has come already is told before the request goes.
        n->deliverPending(n->aliveFlag());
        n = findNet(port);
        if (!n || n->closed())
            return SIO_BADPORT;
        return n->write(buf, len);
    }
    Open *o = find(port);
    if (!o || !o->devicePresent())
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    if (len == 0)
        return 0;
    // What is already waiting in the driver arrived before this request: it gets its time now,
    // and its owner hears of it before the request goes, so it can never pass for the reply.
    fetchPending(*o->port);
    if (!o->devicePresent())
        return SIO_BADPORT;
    o->stamp();
    o->tell(true);
    o = find(port);
    if (!o || !o->devicePresent())
        return SIO_BADPORT;
    QSerialPort &sp = *o->port;
    sp.clearError();
    if (sp.write(buf, len) != len) {
        sp.clear(QSerialPort::Output);
        return o->devicePresent() ? SIO_FAIL : SIO_BADPORT;
    }
    const qint64 limit = qint64(std::min<unsigned long>(o->writeTimeoutMs, INT_MAX));
    QElapsedTimer clock;
    clock.start();
    do {
        const qint64 left = std::max<qint64>(limit - clock.elapsed(), 0);
        if (!sp.waitForBytesWritten(int(left)) && sp.error() != QSerialPort::TimeoutError
            && sp.error() != QSerialPort::NoError)
            break;
    } while (sp.bytesToWrite() > 0 && clock.elapsed() < limit && !o->gone);
    if (!o->devicePresent())
        return SIO_BADPORT;
    if (sp.bytesToWrite() > 0) {
        // Given up: what is left must not trickle out later in front of the next frame.
        sp.clear(QSerialPort::Output);
        return SIO_FAIL;
    }
    return len;
}

int QtSerialLib::sio_SetWriteTimeouts(int port, unsigned long timeoutMs) {
    if (NetworkLine *n = findNet(port)) {
        n->writeTimeoutMs = timeoutMs;
        return SIO_OK;
    }
    Open *o = find(port);
    if (!o)
        return SIO_BADPORT;
    o->writeTimeoutMs = timeoutMs;
    return SIO_OK;
}

int QtSerialLib::sio_GetWriteTimeouts(int port, unsigned long &timeoutMs) {
    if (NetworkLine *n = findNet(port)) {
        timeoutMs = n->writeTimeoutMs;
        return SIO_OK;
    }
    Open *o = find(port);
    if (!o)
        return SIO_BADPORT;
    timeoutMs = o->writeTimeoutMs;
    return SIO_OK;
}

} // namespace vn47p
