// Frame codec against libmodbus, an independent implementation of the same CRC; it runs where
// libmodbus and pseudo-terminals are (Linux), beside the codec's own cases.
#include "codec/Codec.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <unistd.h>

namespace vn47p {
namespace {

// libmodbus keeps its CRC to itself, but appends it to every frame it sends: let it send raw
// frames on a pseudo-terminal and read them back from the other side.
class LibmodbusPeer {
public:
    LibmodbusPeer() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            return;
        m_slave = slave;  // held open so the line stays up between libmodbus's writes
        m_ctx = modbus_new_rtu(name, 9600, 'N', 8, 1);
        if (m_ctx && modbus_connect(m_ctx) != 0) {
            modbus_free(m_ctx);
            m_ctx = nullptr;
        }
    }
    ~LibmodbusPeer() {
        if (m_ctx) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
        }
        if (m_slave >= 0)
            close(m_slave);
        if (m_master >= 0)
            close(m_master);
    }
    bool ready() const { return m_ctx != nullptr; }

    // The frame libmodbus put on the line for raw (slave, function, data...), CRC included.
    std::optional<ByteFrame> send(const ByteFrame &raw) {
        if (modbus_send_raw_request(m_ctx, raw.data(), static_cast<int>(raw.size())) != static_cast<int>(raw.size()) + 2)
            return std::nullopt;
        ByteFrame got(raw.size() + 2);
        std::size_t have = 0;
        while (have < got.size()) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return std::nullopt;
            const ssize_t n = ::read(m_master, got.data() + have, got.size() - have);
            if (n <= 0 && errno != EINTR)
                return std::nullopt;
            if (n > 0)
                have += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    modbus_t *m_ctx = nullptr;
};

TEST(Codec, CrcAgreesWithLibmodbusOnRandomFrames) {
    LibmodbusPeer peer;
    ASSERT_TRUE(peer.ready()) << "libmodbus could not open a pseudo-terminal";

    // libmodbus sends 2 to 254 bytes before the CRC (slave, function and up to 252 data bytes).
    constexpr std::size_t kMinRaw = 2, kMaxRaw = MODBUS_MAX_PDU_LENGTH + 1;
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<std::size_t> length(kMinRaw, kMaxRaw);
    std::uniform_int_distribution<int> byte(0, 255);

    for (int i = 0; i < 10000; ++i) {
        ByteFrame raw(i < 2 ? (i == 0 ? kMinRaw : kMaxRaw) : length(rng));
        for (auto &b : raw)
            b = static_cast<std::uint8_t>(byte(rng));
        const auto wire = peer.send(raw);
        ASSERT_TRUE(wire.has_value()) << "frame " << i;
        ASSERT_EQ(ByteFrame(wire->begin(), wire->end() - 2), raw) << "frame " << i;

        std::uint8_t lo = 0, hi = 0;
        GetCRC(raw, static_cast<int>(raw.size()), lo, hi);
        ASSERT_EQ(lo, (*wire)[raw.size()]) << GetHEXString(raw);
        ASSERT_EQ(hi, (*wire)[raw.size() + 1]) << GetHEXString(raw);
        ASSERT_TRUE(CheckCRC(*wire, static_cast<int>(wire->size())));
        ASSERT_EQ(BuildRequestFrame(GetHEXString(raw)), wire);
    }
}

} // namespace
} // namespace vn47p
