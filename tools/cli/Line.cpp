#include "Line.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "device/Device.h"
#include "platform/PortCheck.h"

#include <QString>

#ifndef _WIN32
#include <sys/file.h>
#include <sys/ioctl.h>
#endif

namespace vn47p::cli {

namespace {

using Clock = std::chrono::steady_clock;

char ParityChar(Parity p) {
    switch (p) {
    case Parity::Odd: return 'O';
    case Parity::Even: return 'E';
    case Parity::None: break;
    }
    return 'N';
}

// The length libmodbus read for a reply of the module's three shapes: a function-03 reply,
// a function-06 echo and an exception; 0 for any other function.
std::size_t ShapeLength(const std::uint8_t *f) {
    if (f[1] & 0x80)
        return 5;
    if (f[1] == MODBUS_FC_READ_HOLDING_REGISTERS)
        return 5u + f[2];
    if (f[1] == MODBUS_FC_WRITE_SINGLE_REGISTER)
        return 8;
    return 0;
}

} // namespace

std::unique_ptr<Line> Line::Open(const std::string &path, const LineSettings &settings, SioPortInfo &why) {
    // libmodbus would quietly use 9600 for a rate it has no constant for.
    if (!IsPcRate(settings.baud)) {
        why = SioPortInfo{};
        why.reason = SIO_R_BADRATE;
        return nullptr;
    }
    why = CheckDevice(QString::fromStdString(path));
    if (why.reason != SIO_R_NONE)
        return nullptr;
    // The device under its own name, as the window opens it.
    const std::string device = why.device.empty() ? path : why.device;
    modbus_t *ctx = modbus_new_rtu(device.c_str(), settings.baud, ParityChar(settings.parity), 8, settings.stopBits);
    if (!ctx) {
        why = OpenFailure(errno);
        return nullptr;
    }
    errno = 0;
    if (modbus_connect(ctx) != 0) {
        why = OpenFailure(errno ? errno : EIO);
        modbus_free(ctx);
        return nullptr;
    }
#ifndef _WIN32
    // The line is ours while we talk: a second program's requests would take our replies. The
    // lock is one the window looks for before it opens a port (it lists the device as busy),
    // and the exclusive claim is the one its serial layer makes, so each sees the other.
    if (::flock(modbus_get_socket(ctx), LOCK_EX | LOCK_NB) != 0) {
        why = OpenFailure(EBUSY);
        modbus_close(ctx);
        modbus_free(ctx);
        return nullptr;
    }
#if defined(TIOCEXCL)
    ::ioctl(modbus_get_socket(ctx), TIOCEXCL);
#endif
#endif
    return std::unique_ptr<Line>(new Line(ctx, settings));
}

Line::~Line() {
#if defined(TIOCNXCL)
    ::ioctl(modbus_get_socket(m_ctx), TIOCNXCL);
#endif
    modbus_close(m_ctx);
    modbus_free(m_ctx);
}

Outcome Line::Exchange(const ByteFrame &request, int waitMs, const std::function<int(const ByteFrame &)> &doubt,
                       int graceMs) {
    Outcome out;
    std::optional<ByteFrame> kept;  // the least doubtful answer so far
    int keptDoubt = 0;
    // Whatever arrived before this request (unasked frames, the tail of an earlier spoiled
    // reply) cannot answer it.
    modbus_flush(m_ctx);
    modbus_set_slave(m_ctx, request[0]);
    if (modbus_send_raw_request(m_ctx, request.data(), static_cast<int>(request.size())) < 0) {
        out.kind = Outcome::Kind::PortFailed;
        out.err = errno;
        return out;
    }
    const auto sent = Clock::now();
    auto deadline = sent + std::chrono::milliseconds(waitMs);
    // No answer can be whole before the request and the shortest answer (an exception, 5 bytes)
    // have had their time on the line: a frame complete sooner was under way before the request
    // went out, such as one the module sends unasked. Taking it would also put the next request
    // on the line while the module still receives this one.
    const auto earliest = sent + std::chrono::microseconds(static_cast<long long>(request.size() + 2 + 5) *
                                                           BitsPerChar(m_settings) * 1000000 / m_settings.baud);
    std::uint8_t buf[MODBUS_MAX_ADU_LENGTH];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        modbus_set_response_timeout(m_ctx, static_cast<std::uint32_t>(left / 1000000),
                                    static_cast<std::uint32_t>(left % 1000000));
        std::memset(buf, 0, 3);
        const int rc = modbus_receive_confirmation(m_ctx, buf);
        if (rc < 0) {
            const int e = errno;
            if (e == ETIMEDOUT)
                break;
            if (kept)
                break;  // what follows the kept answer is not a better one
            if (e == EMBBADCRC || e == EMBBADDATA) {
                out.kind = Outcome::Kind::Garbled;
            } else {
                out.kind = Outcome::Kind::PortFailed;
                out.err = e;
            }
            return out;
        }
        // 0 is libmodbus passing over another station's frame unchecked (as it does for every
        // reply to a broadcast): its length follows from its function code, its CRC is ours to check.
        const std::size_t len = rc > 0 ? static_cast<std::size_t>(rc) : ShapeLength(buf);
        if (len < 5 || len > sizeof buf)
            continue;
        ByteFrame frame(buf, buf + len);
        if (rc == 0 && !CheckCRC(frame, static_cast<int>(len))) {
            if (kept)
                break;
            out.kind = Outcome::Kind::Garbled;
            return out;
        }
        if (Clock::now() < earliest)
            continue;
        switch (device::FitOfReply(request, frame)) {
        case device::ReplyFit::Answer:
            if (const int d = doubt ? doubt(frame) : 0; d > 0) {
                if (!kept)
                    deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(graceMs));
                if (!kept || d < keptDoubt) {
                    kept = std::move(frame);
                    keptDoubt = d;
                }
                break;
            }
            out.kind = Outcome::Kind::Reply;
            out.frame = std::move(frame);
            return out;
        case device::ReplyFit::Refusal:
            out.kind = Outcome::Kind::Exception;
            out.exceptionCode = frame[2];
            out.frame = std::move(frame);
            return out;
        case device::ReplyFit::Unrelated:
            break;
        }
    }
    if (kept) {
        out.kind = Outcome::Kind::Reply;
        out.frame = std::move(*kept);
    } else {
        out.kind = Outcome::Kind::NoAnswer;
    }
    return out;
}

SioPortInfo OpenFailure(int err) {
    SioPortInfo why;
    switch (err) {
    case EACCES:
    case EPERM:
        why.reason = SIO_R_NOACCESS;
        break;
    case EBUSY:
    case EWOULDBLOCK:
        why.reason = SIO_R_BUSY;
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        why.reason = SIO_R_NODEVICE;
        break;
    case ENOTTY:
        why.reason = SIO_R_OTHER;
        why.text = "not a serial port";
        break;
    default:
        why.reason = SIO_R_OTHER;
        why.text = std::strerror(err);
        break;
    }
    return why;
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
    case SIO_R_BUSY: return "the device is busy (another program holds it)";
    case SIO_R_NODEVICE: return "no such device";
    case SIO_R_BADRATE: return "the baud rate is not supported";
    default: return why.text.empty() ? "unknown error" : why.text;
    }
}

} // namespace vn47p::cli
