// A COM port of Windows through the Win32 calls, polled: what the driver holds is taken with
// ClearCommError and a ReadFile that never waits, at each read of the engine's poll and at a
// short watch of the line's own, so bytes get a time close to their arrival. No event of the
// driver is waited for: Wine's WaitCommEvent on a pseudo-terminal returns at once with none, and
// the same polling serves a real port as well.
#include "ArrivalQueue.h"
#include "PortCheck.h"
#include "PortMap.h"
#include "SerialLine.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <set>

#include <windows.h>

namespace vn47p {

namespace {

// What the line holds of received bytes nobody has read yet; beyond it the driver's own buffer
// holds the rest, and flow control (where there is any) the sender.
constexpr qint64 ReadBufferBound = 64 * 1024;
// How often the line looks for bytes between the engine's polls.
constexpr int WatchIntervalMs = 5;

std::string systemText(DWORD error) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString s = n && text ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(error);
    if (text)
        LocalFree(text);
    return s.toStdString();
}

// The answers of a driver (or of Wine on a pseudo-terminal) that has no such line or setting.
bool unsupported(DWORD error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_BAD_COMMAND;
}

QString plainName(int port) { return QStringLiteral("COM%1").arg(port); }

// Under Wine a COM port may stand for a pseudo-terminal of the host (HKLM\Software\Wine\Ports
// maps it so, as the tests reach the simulator), which has no parity and no modem lines, as on
// Linux: what it cannot hold counts as applied there. Windows itself has no such ports.
bool wineMapsToPseudoTerminal(int port) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        return false;
    wchar_t target[MAX_PATH] = {};
    DWORD size = sizeof target - sizeof(wchar_t);
    const std::wstring name = plainName(port).toStdWString();
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Wine\\Ports", name.c_str(), RRF_RT_REG_SZ, nullptr, target, &size)
        != ERROR_SUCCESS)
        return false;
    const QString device = QString::fromWCharArray(target);
    return device.startsWith(QLatin1String("/dev/pts/")) || device.startsWith(QLatin1String("/dev/pty"));
}

class WinSerialLine : public SerialLine {
public:
    WinSerialLine(HANDLE handle, std::string name, bool pty) : m_handle(handle), m_name(std::move(name)), m_pty(pty) {
        m_watch.setTimerType(Qt::PreciseTimer);
        m_watch.setInterval(WatchIntervalMs);
        QObject::connect(&m_watch, &QTimer::timeout, [this] {
            if (take()) {
                tell(false);
            } else if (m_gone) {
                // Its owner polls for nothing: it hears of the loss as of bytes, once, and its
                // next read says so. The callback may close the port, deleting this line.
                m_watch.stop();
                if (m_notify && !m_notifying) {
                    const std::function<void()> cb = m_notify;
                    cb();
                }
            }
        });
        m_watch.start();
    }
    ~WinSerialLine() override {
        m_watch.stop();
        CloseHandle(m_handle);
    }

    // Sets the line up as this layer needs it, before its first use.
    bool start(SioPortInfo &why) {
        SetupComm(m_handle, 4096, 4096);
        m_dcb.DCBlength = sizeof m_dcb;
        if (!GetCommState(m_handle, &m_dcb) || !applyTimeouts()) {
            why.reason = SIO_R_OTHER;
            why.text = systemText(GetLastError());
            return false;
        }
        m_dcb.fBinary = TRUE;
        m_dcb.fAbortOnError = FALSE;  // an error of the line must not stop every read after it
        m_dcb.fOutxDsrFlow = FALSE;
        m_dcb.fDsrSensitivity = FALSE;
        m_dcb.fNull = FALSE;
        m_dcb.fErrorChar = FALSE;
        // Software flow control takes its characters from here; a driver's defaults may leave
        // them equal, which SetCommState refuses. The limits stay inside the 4096-byte buffer.
        m_dcb.XonChar = 0x11;
        m_dcb.XoffChar = 0x13;
        m_dcb.XonLim = 2048;
        m_dcb.XoffLim = 512;
        // Bytes that came while nobody had the port open are lost, as on a line without a listener.
        PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return true;
    }

    std::string device() const override { return m_name; }
    bool present() override { return !m_gone; }

    int setFormat(const LineFormat &f, SioPortInfo &why) override {
        DCB next = m_dcb;
        next.BaudRate = DWORD(f.baud);
        if (!commit(next))
            return refused(why, SIO_R_BADRATE);
        next.ByteSize = BYTE(f.dataBits);
        switch (f.parity) {
        case LineParity::None: next.Parity = NOPARITY; break;
        case LineParity::Odd: next.Parity = ODDPARITY; break;
        case LineParity::Even: next.Parity = EVENPARITY; break;
        case LineParity::Mark: next.Parity = MARKPARITY; break;
        case LineParity::Space: next.Parity = SPACEPARITY; break;
        }
        next.fParity = f.parity != LineParity::None;
        next.StopBits = f.twoStopBits ? TWOSTOPBITS : ONESTOPBIT;
        if (!commit(next))
            return refused(why, SIO_R_OTHER);
        return SIO_OK;
    }

    int setFlow(LineFlow flow, SioPortInfo &why) override {
        DCB next = m_dcb;
        m_flow = flow;
        next.fOutxCtsFlow = flow == LineFlow::Hardware;
        next.fOutX = next.fInX = flow == LineFlow::Software;
        controlLines(next);
        if (!commit(next))
            return refused(why, SIO_R_OTHER);
        return SIO_OK;
    }

    int setDtr(bool on, SioPortInfo &why) override {
        m_dtr = on;
        controlLines(m_dcb);
        return modemLine(on ? SETDTR : CLRDTR, why);
    }
    int setRts(bool on, SioPortInfo &why) override {
        m_rts = on;
        controlLines(m_dcb);
        // Under hardware flow control the driver drives RTS itself.
        return m_flow == LineFlow::Hardware ? SIO_OK : modemLine(on ? SETRTS : CLRRTS, why);
    }

    long baud() override { return long(m_dcb.BaudRate); }

    int read(char *buf, int len) override {
        take();
        if (m_gone && m_in.empty())
            return SIO_BADPORT;
        return m_in.take(buf, len);
    }

    int readStamped(char *buf, int len, std::uint32_t &tick) override {
        if (m_in.empty())
            take();
        if (m_in.empty())
            return m_gone ? SIO_BADPORT : 0;
        if (len == 0)
            return 0;
        tick = m_in.frontTick();
        return m_in.takeFront(buf, len);
    }

    void deliverPending() override {
        take();
        tell(true);
    }

    int write(const char *buf, int len) override {
        if (m_timeoutsFor != writeTimeoutMs && !applyTimeouts())
            return lostOr(SIO_FAIL);
        DWORD written = 0;
        const BOOL ok = WriteFile(m_handle, buf, DWORD(len), &written, nullptr);
        if (!ok || int(written) != len) {
            // Given up: what is left must not trickle out later in front of the next frame.
            PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR);
            return lostOr(SIO_FAIL);
        }
        return len;
    }

    void setNotify(std::function<void()> onBytes) override { m_notify = std::move(onBytes); }

private:
    // The line's own modem control, kept in the state SetCommState writes, so that a later
    // setting does not undo it.
    void controlLines(DCB &d) const {
        d.fDtrControl = m_dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        d.fRtsControl = m_flow == LineFlow::Hardware ? RTS_CONTROL_HANDSHAKE
                                                     : (m_rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
    }

    bool commit(const DCB &next) {
        DCB d = next;
        if (SetCommState(m_handle, &d)) {
            m_dcb = next;
            return true;
        }
        m_error = GetLastError();
        if (!m_pty || !unsupported(m_error) || (next.Parity == NOPARITY && next.ByteSize == 8))
            return false;
        // A pseudo-terminal takes parity and a character size at one setting and refuses them at
        // the next (the kernel drops them meanwhile): what it cannot hold counts as applied, and
        // the rest of the setting still goes.
        DCB held = next;
        held.Parity = NOPARITY;
        held.fParity = FALSE;
        held.ByteSize = 8;
        d = held;
        if (!SetCommState(m_handle, &d)) {
            m_error = GetLastError();
            return false;
        }
        m_dcb = next;
        return true;
    }

    // A port without modem lines (a pseudo-terminal under Wine, some USB adapters' drivers)
    // refuses them as not supported: counted as applied, as the line has none to set.
    int modemLine(DWORD function, SioPortInfo &why) {
        if (EscapeCommFunction(m_handle, function))
            return SIO_OK;
        m_error = GetLastError();
        if (unsupported(m_error) && !lost())
            return SIO_OK;
        return refused(why, SIO_R_OTHER);
    }

    bool applyTimeouts() {
        // Reads never wait: they take what the driver holds. A write waits as long as its
        // time-out says, then gives up.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        // 0 would mean no time-out at all: a write that never ends.
        t.WriteTotalTimeoutConstant = DWORD(std::clamp<unsigned long>(writeTimeoutMs, 1, MAXDWORD - 1));
        if (!SetCommTimeouts(m_handle, &t))
            return false;
        m_timeoutsFor = writeTimeoutMs;
        return true;
    }

    // The device went away (an adapter unplugged): the driver then refuses every call, the
    // one that every serial driver answers included.
    bool lost() {
        if (m_gone)
            return true;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(m_handle, &errors, &stat))
            m_gone = true;
        return m_gone;
    }

    int lostOr(int status) { return lost() ? SIO_BADPORT : status; }

    int refused(SioPortInfo &why, SioReason reason) {
        why.device = m_name;
        why.reason = lost() ? SIO_R_NODEVICE : reason;
        why.text = systemText(m_error);
        return m_gone ? SIO_BADPORT : SIO_FAIL;
    }

    // Takes what the driver holds, up to the line's bound. True when anything came.
    bool take() {
        if (m_gone)
            return false;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(m_handle, &errors, &stat)) {
            m_gone = true;
            return false;
        }
        const qint64 room = ReadBufferBound - m_in.held();
        const DWORD want = DWORD(std::min<qint64>(room, stat.cbInQue));
        if (want == 0)
            return false;
        QByteArray bytes(int(want), Qt::Uninitialized);
        DWORD got = 0;
        if (!ReadFile(m_handle, bytes.data(), want, &got, nullptr)) {
            lost();
            return false;
        }
        if (got == 0)
            return false;
        bytes.truncate(int(got));
        m_in.push(std::move(bytes), MonotonicTick());
        return true;
    }

    // nested: also from inside a notification (a write its owner makes while it hears of bytes).
    void tell(bool nested) {
        if (!m_notify || m_in.empty() || (m_notifying && !nested))
            return;
        const bool outer = m_notifying;
        m_notifying = true;
        // The callback may close the port, and this object with it.
        const std::function<void()> cb = m_notify;
        const std::shared_ptr<bool> stillHere = m_alive;
        cb();
        if (*stillHere)
            m_notifying = outer;
    }

    HANDLE m_handle;
    std::string m_name;
    DCB m_dcb{};
    DWORD m_error = 0;
    bool m_pty;
    bool m_gone = false, m_dtr = true, m_rts = true, m_notifying = false;
    LineFlow m_flow = LineFlow::None;
    unsigned long m_timeoutsFor = ULONG_MAX;
    ArrivalQueue m_in;
    std::function<void()> m_notify;
    QTimer m_watch;
};

} // namespace

int OpenDeviceLine(int port, std::unique_ptr<SerialLine> &line, SioPortInfo &why) {
    why = SioPortInfo{};
    why.device = plainName(port).toStdString();
    if (port < 1 || port > 100)
        return SIO_BADPORT;
    // The device namespace's name opens every number, COM1-COM9 as well.
    const std::wstring path = (QStringLiteral("\\\\.\\") + plainName(port)).toStdWString();
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: why.reason = SIO_R_NODEVICE; return SIO_BADPORT;
        // A serial port opens for one program at a time; the system does not say which has it.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: why.reason = SIO_R_BUSY; return SIO_OPENFAIL;
        default:
            why.reason = SIO_R_OTHER;
            why.text = systemText(error);
            return SIO_OPENFAIL;
        }
    }
    auto l = std::make_unique<WinSerialLine>(h, why.device, wineMapsToPseudoTerminal(port));
    if (!l->start(why))
        return SIO_OPENFAIL;
    why.reason = SIO_R_NONE;
    line = std::move(l);
    return SIO_OK;
}

std::function<SioPortInfo(int port)> DeviceProber() {
    // The system's list, taken once for the whole listing.
    auto listed = std::make_shared<std::set<QString>>();
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts())
        listed->insert(p.portName().toUpper());
    return [listed](int port) {
        SioPortInfo info;
        info.device = plainName(port).toStdString();
        if (port >= 1 && port <= 100 && listed->count(plainName(port)))
            info.reason = SIO_R_NONE;
        return info;
    };
}

} // namespace vn47p
