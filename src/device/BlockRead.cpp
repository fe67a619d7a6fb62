#include "device/BlockRead.h"

#include "device/Device.h"

#include <algorithm>

namespace vn47p::device {

const std::vector<RegisterBlock> &SettingBlocks() {
    static const std::vector<RegisterBlock> blocks{{RegTemperature, 6}, {RegSensor, 6}, {RegHardwareId, 1}};
    return blocks;
}

std::optional<RegisterBlock> BlockOf(std::uint16_t reg) {
    for (const RegisterBlock &b : SettingBlocks())
        if (b.holds(reg))
            return b;
    return std::nullopt;
}

std::vector<RegisterBlock> BlocksFor(const std::vector<std::uint16_t> &regs) {
    std::vector<RegisterBlock> out;
    for (const RegisterBlock &b : SettingBlocks()) {
        // Only the run of the block from the first register wanted to the last: a register more
        // is two more characters each way on the line.
        std::optional<std::uint16_t> lo, hi;
        for (std::uint16_t r : regs)
            if (b.holds(r)) {
                lo = std::min(lo.value_or(r), r);
                hi = std::max(hi.value_or(r), r);
            }
        if (lo)
            out.push_back({*lo, static_cast<std::uint16_t>(*hi - *lo + 1)});
    }
    for (std::uint16_t r : regs) {
        const RegisterBlock alone{r, 1};
        if (!BlockOf(r) && std::find(out.begin(), out.end(), alone) == out.end())
            out.push_back(alone);
    }
    return out;
}

ByteFrame BlockRequest(std::uint8_t station, RegisterBlock block) {
    ByteFrame f{station,
                0x03,
                static_cast<std::uint8_t>(block.first >> 8),
                static_cast<std::uint8_t>(block.first & 0xFF),
                static_cast<std::uint8_t>(block.count >> 8),
                static_cast<std::uint8_t>(block.count & 0xFF)};
    const std::uint16_t crc = Crc16Modbus(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

BlockReply DecodeBlockReply(std::uint8_t station, RegisterBlock block, const ByteFrame &reply) {
    BlockReply out;
    if (reply.size() < 5 || reply.size() > 256 || !CheckCRC(reply, static_cast<int>(reply.size())))
        return out;
    switch (FitOfReply(BlockRequest(station, block), reply)) {
    case ReplyFit::Refusal:
        out.kind = BlockReply::Kind::Exception;
        out.exceptionCode = reply[2];
        return out;
    case ReplyFit::Answer:
        break;
    case ReplyFit::Unrelated:
        return out;
    }
    out.kind = BlockReply::Kind::Values;
    for (std::uint16_t i = 0; i < block.count; ++i)
        out.values[static_cast<std::uint16_t>(block.first + i)] =
            static_cast<std::uint16_t>(reply[3 + 2 * i] << 8 | reply[4 + 2 * i]);
    return out;
}

std::optional<ByteFrame> RegisterReply(RegisterBlock block, const ByteFrame &reply, std::uint16_t reg) {
    if (!block.holds(reg) || reply.empty())
        return std::nullopt;
    const BlockReply decoded = DecodeBlockReply(reply[0], block, reply);
    const auto it = decoded.values.find(reg);
    if (decoded.kind != BlockReply::Kind::Values || it == decoded.values.end())
        return std::nullopt;
    ByteFrame f{reply[0], 0x03, 0x02, static_cast<std::uint8_t>(it->second >> 8), static_cast<std::uint8_t>(it->second & 0xFF)};
    const std::uint16_t crc = Crc16Modbus(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

bool ReadSinglyAfter(const BlockReply &reply) {
    return reply.kind == BlockReply::Kind::Exception && (reply.exceptionCode == 0x02 || reply.exceptionCode == 0x03);
}

} // namespace vn47p::device
