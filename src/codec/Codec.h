#pragma once
// CRC-16/MODBUS, the frame check, and the spaced hex text in which frames are shown.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vn47p {

using ByteFrame = std::vector<std::uint8_t>;

// CRC of the first Nums bytes (0 or less: none, giving FF FF). Nums beyond the frame is cut to its length.
void GetCRC(const ByteFrame &Data, int Nums, std::uint8_t &crcL, std::uint8_t &crcH);
std::uint16_t Crc16Modbus(const std::uint8_t *data, std::size_t len);

// True when the last two of the first Nums bytes are the CRC of the bytes before them (low byte first).
// Fewer than 3 bytes, or a Nums beyond the frame, gives false.
bool CheckCRC(const ByteFrame &Data, int Nums);

// "01 0A FF"; an empty frame gives "".
std::string GetHEXString(const ByteFrame &bData);

// Trims spaces at both ends, splits at every Delimiter (keeping empty pieces) and reads each piece
// as a hex byte. An empty, non-hex or above-255 piece, or text empty after trimming, gives nullopt.
std::optional<ByteFrame> GetByteArrForHexString(const std::string &inHexString, const std::string &Delimiter = " ");

// "300,600" -> {300, 600}; a piece that is not a 32-bit decimal integer gives nullopt.
std::optional<std::vector<std::int32_t>> initArr_Long(const std::string &sArr);

// Nearest whole number, a half going to the even neighbour, whatever the floating-point
// rounding mode happens to be.
double RoundHalfEven(double x);

// Request hex text without CRC -> the frame with its CRC appended (low byte, then high byte).
std::optional<ByteFrame> BuildRequestFrame(const std::string &hexText);

} // namespace vn47p
