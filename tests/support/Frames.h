#pragma once
// Frames as a test writes them: hex text, and the bytes a module would send with their CRC.
#include "codec/Codec.h"

#include <cstdint>

namespace vn47p::test {

inline ByteFrame Hex(const char *text) { return GetByteArrForHexString(text).value(); }

// The bytes given and their CRC, low byte first.
inline ByteFrame WithCrc(ByteFrame f) {
    const std::uint16_t crc = Crc16Modbus(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

// Station 1's answer to a read of one register holding value.
inline ByteFrame ReadReply(std::uint16_t value) {
    return WithCrc({0x01, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)});
}

} // namespace vn47p::test
