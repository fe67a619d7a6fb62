#include "QtSerialLib.h"

#include "NetworkLine.h"
#include "PortMap.h"
#include "SerialLine.h"

#include <optional>

namespace vn47p {

namespace {

constexpr int ModeParityMask = P_ODD | P_EVEN | P_MARK | P_SPACE;
constexpr int ModeDataMask = BIT_5 | BIT_6 | BIT_7 | BIT_8, ModeStopMask = STOP_1 | STOP_2;
constexpr int ModeKnownBits = ModeParityMask | ModeDataMask | ModeStopMask;

std::optional<LineParity> parityOfMode(int mode) {
    switch (mode & ModeParityMask) {
    case P_NONE: return LineParity::None;
    case P_ODD: return LineParity::Odd;
    case P_EVEN: return LineParity::Even;
    case P_MARK: return LineParity::Mark;
    case P_SPACE: return LineParity::Space;
    default: return std::nullopt;
    }
}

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

QtSerialLib::QtSerialLib() = default;
QtSerialLib::~QtSerialLib() = default;

SerialLine *QtSerialLib::find(int port) {
    auto it = m_lines.find(port);
    return it == m_lines.end() ? nullptr : it->second.get();
}

SerialLine *QtSerialLib::present(int port) {
    SerialLine *line = find(port);
    return line && line->present() ? line : nullptr;
}

int QtSerialLib::sio_open(int port) {
    SioPortInfo &why = m_lastError[port];
    if (SerialLine *held = find(port)) {
        why = SioPortInfo{};
        why.reason = SIO_R_BUSY;
        why.device = held->device();
        why.network = held->network();
        return SIO_OPENFAIL;
    }
    const PortEntry entry = portEntryFor(port);
    if (entry.kind == PortEntry::Kind::Bad) {
        why = BadEntry(entry);
        return SIO_OPENFAIL;
    }
    if (entry.kind == PortEntry::Kind::Network) {
        std::unique_ptr<NetworkLine> line = NetworkLine::For(entry.address);
        if (!line->open(NetworkConnectWaitMs, why))
            return SIO_OPENFAIL;
        m_lines[port] = std::move(line);
        return SIO_OK;
    }
    std::unique_ptr<SerialLine> line;
    const int status = OpenDeviceLine(port, line, why);
    if (status == SIO_OK)
        m_lines[port] = std::move(line);
    return status;
}

void QtSerialLib::sio_notify(int port, std::function<void()> onBytes) {
    if (SerialLine *line = find(port))
        line->setNotify(std::move(onBytes));
}

SioPortInfo QtSerialLib::sio_probe(int port) { return sio_probe_ports(port, port).front(); }

std::vector<SioPortInfo> QtSerialLib::sio_probe_ports(int first, int last) {
    std::function<SioPortInfo(int)> device;
    std::vector<SioPortInfo> out;
    for (int port = first; port <= last; ++port) {
        // A network port is listed without connecting: a device server may serve one client
        // only, and a connection is the server's to count.
        const PortEntry entry = portEntryFor(port);
        if (entry.kind == PortEntry::Kind::Bad) {
            out.push_back(BadEntry(entry));
            continue;
        }
        if (entry.kind == PortEntry::Kind::Network) {
            SioPortInfo info;
            info.reason = find(port) ? SIO_R_BUSY : SIO_R_NONE;
            info.device = entry.address.url;
            info.network = true;
            out.push_back(info);
            continue;
        }
        if (!device)
            device = DeviceProber();
        SioPortInfo info = device(port);
        if (find(port) && info.reason == SIO_R_NONE)
            info.reason = SIO_R_BUSY;  // held here
        out.push_back(info);
    }
    return out;
}

SioSharing QtSerialLib::sio_sharing(int port) {
    SerialLine *line = find(port);
    return line ? line->sharing() : SioSharing{};
}

SioPortInfo QtSerialLib::sio_lasterror(int port) {
    auto it = m_lastError.find(port);
    return it == m_lastError.end() ? SioPortInfo{} : it->second;
}

int QtSerialLib::sio_close(int port) { return m_lines.erase(port) ? SIO_OK : SIO_BADPORT; }

int QtSerialLib::sio_ioctl(int port, int baud, int mode) {
    const std::optional<LineParity> parity = parityOfMode(mode);
    SerialLine *line = present(port);
    if (!line)
        return SIO_BADPORT;
    if (baud < 0 || baud >= SioBaudCodeCount || (mode & ~ModeKnownBits) || !parity)
        return SIO_BADPARM;
    LineFormat f;
    f.baud = SioBaudRate(baud);
    f.dataBits = 5 + (mode & ModeDataMask);
    f.parity = *parity;
    f.twoStopBits = (mode & ModeStopMask) != 0;
    return line->setFormat(f, m_lastError[port]);
}

int QtSerialLib::sio_flowctrl(int port, int mode) {
    SerialLine *line = present(port);
    if (!line)
        return SIO_BADPORT;
    LineFlow flow;
    switch (mode) {
    case SIO_FLOW_NONE: flow = LineFlow::None; break;
    case SIO_FLOW_HW: flow = LineFlow::Hardware; break;
    case SIO_FLOW_SW: flow = LineFlow::Software; break;
    default: return SIO_BADPARM;  // no mixed or one-sided flow control
    }
    return line->setFlow(flow, m_lastError[port]);
}

int QtSerialLib::sio_DTR(int port, int state) { return setControlLine(port, state, false); }

int QtSerialLib::sio_RTS(int port, int state) { return setControlLine(port, state, true); }

int QtSerialLib::setControlLine(int port, int state, bool rts) {
    SerialLine *line = present(port);
    if (!line)
        return SIO_BADPORT;
    if (state != 0 && state != 1)
        return SIO_BADPARM;
    return rts ? line->setRts(state == 1, m_lastError[port]) : line->setDtr(state == 1, m_lastError[port]);
}

long QtSerialLib::sio_getbaud(int port) {
    SerialLine *line = present(port);
    return line ? line->baud() : long(SIO_BADPORT);
}

int QtSerialLib::sio_read(int port, char *buf, int len) {
    SerialLine *line = present(port);
    if (!line)
        return SIO_BADPORT;
    if (!buf || len < 0)
        return SIO_BADPARM;
    return len == 0 ? 0 : line->read(buf, len);
}

int QtSerialLib::sio_read_stamped(int port, char *buf, int len, std::uint32_t &tick) {
    SerialLine *line = present(port);
    if (!line)
        return SIO_BADPORT;
    if (!buf || len < 0)
        return SIO_BADPARM;
    return line->readStamped(buf, len, tick);
}

int QtSerialLib::sio_write(int port, const char *buf, int len) {
    SerialLine *line = find(port);
    if (!line || !line->writable())
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    if (len == 0)
        return 0;
    // As what has come already is told before the request goes, its owner may close the port.
    line->deliverPending();
    line = find(port);
    if (!line || !line->writable())
        return SIO_BADPORT;
    return line->write(buf, len);
}

int QtSerialLib::sio_SetWriteTimeouts(int port, unsigned long timeoutMs) {
    SerialLine *line = find(port);
    if (!line)
        return SIO_BADPORT;
    line->writeTimeoutMs = timeoutMs;
    return SIO_OK;
}

int QtSerialLib::sio_GetWriteTimeouts(int port, unsigned long &timeoutMs) {
    SerialLine *line = find(port);
    if (!line)
        return SIO_BADPORT;
    timeoutMs = line->writeTimeoutMs;
    return SIO_OK;
}

} // namespace vn47p
