#pragma once
// The module as the window's tests play it: what each register holds, and the answer it gives to
// a request as that went on the line. A test scripts the values the module holds, never a reply
// of one fixed shape, so a read of one register asked as a read of two is answered as the module
// answers it: the word of each register at its own place.
#include "codec/Codec.h"
#include "support/Frames.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vn47p::test {

class FakeModule {
public:
    std::uint8_t address = 1;
    // A module as it may leave the factory, every neighbour a value of its own: a word taken
    // from the wrong place of a reply shows as a wrong value. 0x0002 is no setting but is read
    // with its block; 0x0022 stands beside the hardware ID.
    std::map<std::uint16_t, std::uint16_t> regs{
        {0x0000, 253}, {0x0001, 1},  {0x0002, 0},  {0x0003, 5},  {0x0004, 0},  {0x0005, 300}, {0x0007, 0},
        {0x0008, 0},   {0x0009, 0},  {0x000A, 0},  {0x000B, 10}, {0x000C, 0},  {0x0021, 4660}, {0x0022, 0x5A17}};
    // Answers a read of more than one register with exception 02, as a module that knows no
    // block reads does.
    bool refusesBlocks = false;
    // Every answer it gave, in order.
    std::vector<ByteFrame> answered;

    // Its answer to request (with its CRC), or none: a request for another station, or spoiled.
    // A read of a register it does not hold is refused with exception 02; a write is echoed.
    std::optional<ByteFrame> Answer(const ByteFrame &request) {
        if (request.size() != 8 || Crc16Modbus(request.data(), 6) != (request[6] | request[7] << 8))
            return std::nullopt;
        if (request[0] != 0 && request[0] != address)
            return std::nullopt;
        const std::uint8_t fn = request[1];
        const auto reg = static_cast<std::uint16_t>(request[2] << 8 | request[3]);
        const auto word = static_cast<std::uint16_t>(request[4] << 8 | request[5]);
        ByteFrame reply;
        if (fn == 0x03) {
            if (word == 0 || (word > 1 && refusesBlocks))
                reply = Refusal(fn, 0x02);
            else {
                reply = {address, fn, static_cast<std::uint8_t>(2 * word)};
                for (std::uint16_t i = 0; i < word && !reply.empty(); ++i) {
                    const auto it = regs.find(static_cast<std::uint16_t>(reg + i));
                    if (it == regs.end()) {
                        reply.clear();
                        break;
                    }
                    reply.push_back(static_cast<std::uint8_t>(it->second >> 8));
                    reply.push_back(static_cast<std::uint8_t>(it->second & 0xFF));
                }
                reply = reply.empty() ? Refusal(fn, 0x02) : WithCrc(reply);
            }
        } else if (fn == 0x06) {
            if (regs.count(reg))
                regs[reg] = word;
            reply = request;
            reply[0] = address;
            reply = WithCrc(ByteFrame(reply.begin(), reply.begin() + 6));
        } else {
            reply = Refusal(fn, 0x01);
        }
        answered.push_back(reply);
        return reply;
    }

    ByteFrame Refusal(std::uint8_t fn, std::uint8_t code) const {
        return WithCrc({address, static_cast<std::uint8_t>(fn | 0x80), code});
    }
};

// A read of the two registers from first: how a read of one register goes on the line, asked
// with its neighbour after it, or before it where it ends its run of registers (0x0005, 0x000C).
inline ByteFrame PairRead(std::uint8_t station, std::uint16_t first) {
    return WithCrc({station, 0x03, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first & 0xFF), 0x00,
                    0x02});
}
// The read of one register, as the window composes it and as it goes after a refused pair.
inline ByteFrame SingleRead(std::uint8_t station, std::uint16_t reg) {
    return WithCrc({station, 0x03, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg & 0xFF), 0x00,
                    0x01});
}

} // namespace vn47p::test
