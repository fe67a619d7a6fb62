#include "Line.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#ifndef _WIN32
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

Fit Classify(const ByteFrame &request, const ByteFrame &frame) {
    if (request.size() < 2 || frame.size() < 5)
        return Fit::Unrelated;
    // A broadcast is answered by the module with its own address.
    if (request[0] != 0 && frame[0] != request[0])
        return Fit::Unrelated;
    if (frame[1] == (request[1] | 0x80))
        return frame.size() == 5 ? Fit::Refusal : Fit::Unrelated;
    if (frame[1] != request[1] || request.size() < 6)
        return Fit::Unrelated;
    if (request[1] == MODBUS_FC_READ_HOLDING_REGISTERS) {
        const std::size_t bytes = 2u * (request[4] << 8 | request[5]);
        return frame[2] == bytes && frame.size() == 5 + bytes ? Fit::Answer : Fit::Unrelated;
    }
    if (request[1] == MODBUS_FC_WRITE_SINGLE_REGISTER)
        // The value is the caller's to compare: an echo of another value is still this echo.
        return frame.size() == 8 && frame[2] == request[2] && frame[3] == request[3] ? Fit::Answer : Fit::Unrelated;
    return Fit::Unrelated;
}

std::unique_ptr<Line> Line::Open(const std::string &path, const LineSettings &settings, int &err) {
    // libmodbus would quietly use 9600 for a rate it has no constant for.
    if (!IsPcRate(settings.baud)) {
        err = EINVAL;
        return nullptr;
    }
    modbus_t *ctx = modbus_new_rtu(path.c_str(), settings.baud, ParityChar(settings.parity), 8, settings.stopBits);
    if (!ctx) {
        err = errno;
        return nullptr;
    }
    errno = 0;
    if (modbus_connect(ctx) != 0) {
        err = errno ? errno : EIO;
        modbus_free(ctx);
        return nullptr;
    }
#if defined(TIOCEXCL)
    // The line is ours while we talk: a second program's requests would take our replies. The
    // window's serial layer claims its port the same way, so each sees the other as busy.
    ::ioctl(modbus_get_socket(ctx), TIOCEXCL);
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
        switch (Classify(request, frame)) {
        case Fit::Answer:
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
        case Fit::Refusal:
            out.kind = Outcome::Kind::Exception;
            out.exceptionCode = frame[2];
            out.frame = std::move(frame);
            return out;
        case Fit::Unrelated:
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

std::string OpenFailureText(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return "permission denied; add the user to the dialout group: sudo adduser $USER dialout, then log in again";
    case EBUSY:
        return "the device is busy (another program holds it)";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no such device";
    case ENOTTY:
        return "not a serial port";
    default:
        return std::strerror(err);
    }
}

bool DeviceMissing(int err) { return err == ENOENT || err == ENODEV || err == ENXIO; }

} // namespace vn47p::cli
