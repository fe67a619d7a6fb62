// A serial device of a POSIX host over QSerialPort: ttyS, ttyUSB, ttyACM, pseudo-terminals, and
// whatever the ports directory links a number to.
#include "PortCheck.h"
#include "PortMap.h"
#include "SerialLine.h"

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
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif

namespace vn47p {

namespace {

// What QSerialPort may hold of received bytes that nobody has read yet. A line that sends
// faster than the poll takes costs no more than this; beyond it the kernel holds the sender
// back (or, on a line without flow control, drops what its own buffer cannot take).
constexpr qint64 ReadBufferBound = 64 * 1024;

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

// Bytes may be waiting in the driver that the read notifier has not fetched yet (they came in
// during this very pass of the event loop); takes them into QSerialPort's buffer, without waiting.
void fetchPending(QSerialPort &sp) {
    pollfd p{int(sp.handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN))
        sp.waitForReadyRead(0);
}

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

class PosixSerialLine : public SerialLine {
public:
    std::unique_ptr<QSerialPort> port;
    std::string dev;  // as the system names it
    bool pty = false;
    // The device went away under us: the port stays in the table, answering SIO_BADPORT,
    // until its owner closes it, so a later open of the same number starts clean.
    bool gone = false;
    bool lossTold = false;
    SioSharing shared;
    // When each run of the bytes in QSerialPort's buffer arrived: the total count read from the
    // device by the end of that run, and its tick. taken counts what has been read out.
    std::deque<std::pair<qint64, std::uint32_t>> arrivals;
    qint64 taken = 0, stamped = 0;
    std::function<void()> notify;
    bool notifying = false;

    std::string device() const override { return dev; }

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
        const std::shared_ptr<bool> stillHere = m_alive;
        cb();
        if (*stillHere)
            notifying = outer;
    }

    bool present() override {
        if (gone)
            return false;
        if (port->isOpen() && hungUp(int(port->handle())))
            vanish();
        return !gone;
    }

    void vanish() {
        gone = true;
        // Closing drops the read notifier, which would otherwise wake the event loop
        // over and over on a hung-up descriptor.
        if (port->isOpen())
            port->close();
        // Nobody polls the port: its owner hears of the loss as of bytes, and its next read says
        // so. Not from here, which may be inside one of the owner's own calls.
        if (!lossTold) {
            lossTold = true;
            QTimer::singleShot(0, port.get(), [this] {
                if (notify && !notifying) {
                    const std::function<void()> cb = notify;
                    cb();
                }
            });
        }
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
        present();
        return false;
    }

    // Notes why a set-up routine failed and gives the status it returns.
    int refused(SioPortInfo &why, SioReason reason) {
        why.device = dev;
        why.reason = gone ? SIO_R_NODEVICE : reason;
        why.text = port->errorString().toStdString();
        return gone ? SIO_BADPORT : SIO_FAIL;
    }

    int setFormat(const LineFormat &f, SioPortInfo &why) override {
        QSerialPort::Parity parity = QSerialPort::NoParity;
        switch (f.parity) {
        case LineParity::None: parity = QSerialPort::NoParity; break;
        case LineParity::Odd: parity = QSerialPort::OddParity; break;
        case LineParity::Even: parity = QSerialPort::EvenParity; break;
        case LineParity::Mark: parity = QSerialPort::MarkParity; break;
        case LineParity::Space: parity = QSerialPort::SpaceParity; break;
        }
        const auto dataBits = static_cast<QSerialPort::DataBits>(f.dataBits);
        const auto stopBits = f.twoStopBits ? QSerialPort::TwoStop : QSerialPort::OneStop;
        QSerialPort &sp = *port;
        // Rates without a termios constant (7200) go through QSerialPort's custom-rate path.
        if (!apply([&] { return sp.setBaudRate(static_cast<qint32>(f.baud)); }, false))
            return refused(why, SIO_R_BADRATE);
        if (!apply([&] { return sp.setDataBits(dataBits); }, true) || !apply([&] { return sp.setParity(parity); }, true)
            || !apply([&] { return sp.setStopBits(stopBits); }, false))
            return refused(why, SIO_R_OTHER);
        return SIO_OK;
    }

    int setFlow(LineFlow flow, SioPortInfo &why) override {
        QSerialPort::FlowControl qf = QSerialPort::NoFlowControl;
        switch (flow) {
        case LineFlow::None: qf = QSerialPort::NoFlowControl; break;
        case LineFlow::Hardware: qf = QSerialPort::HardwareControl; break;
        case LineFlow::Software: qf = QSerialPort::SoftwareControl; break;
        }
        if (!apply([&] { return port->setFlowControl(qf); }, true))
            return refused(why, SIO_R_OTHER);
        return SIO_OK;
    }

    int setControlLine(bool on, bool (QSerialPort::*set)(bool), SioPortInfo &why) {
        if (!apply([&] { return (port.get()->*set)(on); }, true))
            return refused(why, SIO_R_OTHER);
        return SIO_OK;
    }
    int setDtr(bool on, SioPortInfo &why) override { return setControlLine(on, &QSerialPort::setDataTerminalReady, why); }
    int setRts(bool on, SioPortInfo &why) override { return setControlLine(on, &QSerialPort::setRequestToSend, why); }

    long baud() override { return port->baudRate(); }

    int read(char *buf, int len) override {
        QSerialPort &sp = *port;
        if (sp.bytesAvailable() < len) {
            fetchPending(sp);
            if (!present())
                return SIO_BADPORT;
        }
        stamp();
        const qint64 n = sp.read(buf, len);
        if (n > 0)
            consumed(n);
        return n < 0 ? SIO_FAIL : int(n);
    }

    int readStamped(char *buf, int len, std::uint32_t &tick) override {
        QSerialPort &sp = *port;
        if (sp.bytesAvailable() == 0) {
            fetchPending(sp);
            if (!present())
                return SIO_BADPORT;
        }
        stamp();
        if (len == 0 || arrivals.empty())
            return 0;
        const auto &[end, at] = arrivals.front();
        tick = at;
        const qint64 n = sp.read(buf, std::min<qint64>(len, end - taken));
        if (n > 0)
            consumed(n);
        return n < 0 ? SIO_FAIL : int(n);
    }

    void deliverPending() override {
        // What is already waiting in the driver arrived before this request: it gets its time
        // now, and its owner hears of it before the request goes.
        fetchPending(*port);
        if (!present())
            return;
        stamp();
        tell(true);
    }

    int write(const char *buf, int len) override {
        QSerialPort &sp = *port;
        sp.clearError();
        if (sp.write(buf, len) != len) {
            sp.clear(QSerialPort::Output);
            return present() ? SIO_FAIL : SIO_BADPORT;
        }
        const qint64 limit = qint64(std::min<unsigned long>(writeTimeoutMs, INT_MAX));
        QElapsedTimer clock;
        clock.start();
        do {
            const qint64 left = std::max<qint64>(limit - clock.elapsed(), 0);
            if (!sp.waitForBytesWritten(int(left)) && sp.error() != QSerialPort::TimeoutError
                && sp.error() != QSerialPort::NoError)
                break;
        } while (sp.bytesToWrite() > 0 && clock.elapsed() < limit && !gone);
        if (!present())
            return SIO_BADPORT;
        if (sp.bytesToWrite() > 0) {
            // Given up: what is left must not trickle out later in front of the next frame.
            sp.clear(QSerialPort::Output);
            return SIO_FAIL;
        }
        return len;
    }

    void setNotify(std::function<void()> onBytes) override { notify = std::move(onBytes); }

    SioSharing sharing() override {
        // A program that reads the device without a lock (cat, screen) takes bytes meant for us.
        // Looked for when asked, not at every open: the detection opens ports by the hundred,
        // and a look through /proc costs milliseconds.
        if (shared.other.pid == 0) {
            const std::vector<SioHolder> others = OthersWithDeviceOpen(QString::fromStdString(dev));
            if (!others.empty())
                shared = {true, others.front()};
        }
        return shared;
    }
};

} // namespace

int OpenDeviceLine(int port, std::unique_ptr<SerialLine> &line, SioPortInfo &why) {
    // What can be told without opening is told first: a node that is absent, out of reach or
    // held by another program is never opened, so its lines are never touched.
    why = CheckDevice(devicePathForPort(port), FileLocks::Skip);
    if (why.reason == SIO_R_NODEVICE)
        return SIO_BADPORT;
    if (why.reason != SIO_R_NONE)
        return SIO_OPENFAIL;
    // Opened under its own name, so its lock file is the one other programs look for.
    const QString device = QString::fromStdString(why.device);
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
    auto o = std::make_unique<PosixSerialLine>();
    o->dev = why.device;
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
    o->pty = isPseudoTerminal(device, int(o->port->handle()));
    PosixSerialLine *raw = o.get();
    QSerialPort *sp = raw->port.get();
    new HangupWatch(sp, [raw] { raw->vanish(); });
    QObject::connect(sp, &QSerialPort::errorOccurred, sp, [raw, sp](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::ResourceError || raw->gone)
            return;
        // EAGAIN is reported as a resource error too; only a hang-up means the device is gone.
        // Without one, the kernel said bytes were there and another reader took them first.
        if (!hungUp(int(sp->handle()))) {
            raw->shared.seen = true;
            return;
        }
        raw->gone = true;
        // Not from inside QSerialPort's own emission: closing there deletes the notifier
        // that may be delivering this very error.
        QTimer::singleShot(0, sp, [raw] { raw->vanish(); });
    });
    // Bytes get their time where they arrive, not at whichever poll reads them next.
    QObject::connect(sp, &QIODevice::readyRead, sp, [raw] {
        raw->stamp();
        raw->tell();
    });
    line = std::move(o);
    return SIO_OK;
}

std::function<SioPortInfo(int port)> DeviceProber() {
    auto lockTable = std::make_shared<std::optional<QByteArray>>();
    return [lockTable](int port) { return CheckDevice(devicePathForPort(port), FileLocks::Look, lockTable.get()); };
}

} // namespace vn47p
