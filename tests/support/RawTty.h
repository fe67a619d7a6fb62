#pragma once
// A plain descriptor on one end of a pseudo-terminal, for what a test must see beside the
// serial layer: the line settings of the device and the bytes that cross it. Linux only.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vn47p::test {

// The kernel's termios2, read with TCGETS2 so a rate without a B-constant shows as itself.
struct KTermios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
#define VN47P_TCGETS2 _IOR('T', 0x2A, ::vn47p::test::KTermios2)

class RawTty {
public:
    explicit RawTty(const QString &path) { m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~RawTty() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawTty(const RawTty &) = delete;
    RawTty &operator=(const RawTty &) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    std::optional<KTermios2> settings() const {
        KTermios2 t{};
        if (::ioctl(m_fd, VN47P_TCGETS2, &t) != 0)
            return std::nullopt;
        return t;
    }
    bool write(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }
    bool write(const std::vector<std::uint8_t> &bytes) {
        return ::write(m_fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    QByteArray readAvailable() {
        QByteArray out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
            out.append(buf, int(n));
        return out;
    }
    std::vector<std::uint8_t> readAvailableBytes() {
        const QByteArray got = readAvailable();
        return std::vector<std::uint8_t>(got.begin(), got.end());
    }
    // Waits for input in the device's queue without taking it.
    bool waitReadable(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
    }

private:
    int m_fd = -1;
};

} // namespace vn47p::test
