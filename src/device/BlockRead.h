#pragma once
// Reading the settings a block at a time: the module's settings sit in two runs of registers
// (0x0000-0x0005 and 0x0007-0x000C) and one alone (0x0021), so three requests of function 03
// read all twelve. Requests and the decoding of their replies; pure, no port.
#include "codec/Codec.h"
#include "device/Profile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vn47p::device {

// Consecutive holding registers asked for with one request.
struct RegisterBlock {
    std::uint16_t first;
    std::uint16_t count;
    bool holds(std::uint16_t reg) const { return reg >= first && reg - first < count; }
};
inline bool operator==(const RegisterBlock &a, const RegisterBlock &b) { return a.first == b.first && a.count == b.count; }

// 0x0000-0x0005, 0x0007-0x000C and 0x0021, in that order. The first holds 0x0002, which is no
// setting: its value comes with the others and means nothing.
const std::vector<RegisterBlock> &SettingBlocks();

// The block of SettingBlocks() that holds reg; unset for a register in none of them.
std::optional<RegisterBlock> BlockOf(std::uint16_t reg);

// The blocks to ask for to read the registers regs (in any order): of each block of
// SettingBlocks() that holds at least one of them, the run from the first of them to the last,
// in SettingBlocks() order. A register in no block gets a block of its own, after them.
std::vector<RegisterBlock> BlocksFor(const std::vector<std::uint16_t> &regs);

// "SS 03 FF FF CC CC" with its CRC: read count registers from first at station.
ByteFrame BlockRequest(std::uint8_t station, RegisterBlock block);

struct BlockReply {
    enum class Kind {
        Values,     // every register of the block, in values
        Exception,  // the module refused the read: exceptionCode
        Unrelated,  // no answer to this request: another station or function, a byte count
                    // other than two per register, a bad CRC
    };
    Kind kind = Kind::Unrelated;
    RegisterValues values;
    std::uint8_t exceptionCode = 0;
};

// The reply to BlockRequest(station, block). A broadcast request (station 0) takes the reply of
// any station, as the module answers those with its own address.
BlockReply DecodeBlockReply(std::uint8_t station, RegisterBlock block, const ByteFrame &reply);

// One register of a block read, as the reply to a read of that register alone would have
// carried it ("SS 03 02 HI LO" and its CRC): so each value is decoded as its own read's reply is.
// Unset for a register the block does not hold, or a reply that is not the block's values.
std::optional<ByteFrame> RegisterReply(RegisterBlock block, const ByteFrame &reply, std::uint16_t reg);

// A module that refuses a block with illegal data address (02) or illegal data value (03) may
// still answer each register alone: the read falls back to one register at a time.
bool ReadSinglyAfter(const BlockReply &reply);

} // namespace vn47p::device
