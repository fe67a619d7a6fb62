/*
 * Converts frames between bytes and hex text, computes and checks their CRC-16/MODBUS, and parses
 * comma-separated integers. Every CRC here comes from Crc16Modbus, which reads a table built at
 * compile time; nothing mutable is shared between calls. BuildRequestFrame chains the two halves:
 * text is split and parsed into bytes, then the CRC of those bytes is appended. The text parsers
 * are all-or-nothing, so one bad piece discards the values already read.
 */
#include "codec/Codec.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace vn47p {

namespace {

// One entry per value of the low byte of the register: the eight reflected shift-and-XOR
// steps with polynomial 0xA001 done ahead of time.
constexpr std::array<std::uint16_t, 256> makeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t reg = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(reg >> 1);
        // For index 1 the eight steps run from 0xA001, 0xF001, 0xD801 on to 0xC0C1.
        table[i] = reg;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = makeCrcTable();

// Gives -1 for a non-digit, so callers must test the sign before converting to unsigned.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A byte written as hex digits, any number of leading zeros; stops early so a long piece cannot overflow.
std::optional<std::uint8_t> parseHexByte(const std::string &s, std::size_t begin, std::size_t end) {
    if (begin >= end)
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const int d = hexDigit(s[i]);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
        // Testing after each digit bounds the value: "1FF" goes 1, 31, 511 and is refused, while
        // "0001" stays at 1.
        if (value > 0xFF)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::optional<std::int32_t> parseInt32(const std::string &s, std::size_t begin, std::size_t end) {
    bool negative = false;
    if (begin < end && (s[begin] == '+' || s[begin] == '-')) {
        negative = s[begin] == '-';
        ++begin;
    }
    if (begin >= end)
        return std::nullopt;
    // Accumulate the magnitude in 64 bits and give up as soon as it leaves the 32-bit range.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    std::int64_t magnitude = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (s[i] - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    // Negated while still 64 bits wide, because 2147483648, the magnitude of INT32_MIN, does not
    // fit in 32 bits.
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

std::uint16_t Crc16Modbus(const std::uint8_t *data, std::size_t len) {
    std::uint16_t reg = 0xFFFF;
    // The low byte of the register, XORed with the data byte, picks the entry that stands for
    // eight single-bit steps; the high byte only moves down.
    for (std::size_t i = 0; i < len; ++i)
        reg = static_cast<std::uint16_t>((reg >> 8) ^ kCrcTable[(reg ^ data[i]) & 0xFFu]);
    return reg;
}

void GetCRC(const ByteFrame &Data, int Nums, std::uint8_t &crcL, std::uint8_t &crcH) {
    // Zero and below are handled before the cast, since a negative count would turn into a huge
    // one and select the whole frame.
    const std::size_t count = Nums <= 0 ? 0 : std::min(static_cast<std::size_t>(Nums), Data.size());
    const std::uint16_t crc = Crc16Modbus(Data.data(), count);
    crcL = static_cast<std::uint8_t>(crc & 0xFFu);
    crcH = static_cast<std::uint8_t>(crc >> 8);
}

bool CheckCRC(const ByteFrame &Data, int Nums) {
    // A count that claims more bytes than are there cannot be vouched for.
    if (Nums < 3 || static_cast<std::size_t>(Nums) > Data.size())
        return false;
    std::uint8_t crcL = 0, crcH = 0;
    // Nums is at least 3 here, so the CRC covers at least one byte.
    GetCRC(Data, Nums - 2, crcL, crcH);
    return crcL == Data[static_cast<std::size_t>(Nums) - 2] && crcH == Data[static_cast<std::size_t>(Nums) - 1];
}

std::string GetHEXString(const ByteFrame &bData) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (bData.empty())
        return text;
    // Two digits a byte and a space between neighbours: 3 bytes take 8 characters. An empty frame
    // must have returned already, or the subtraction would wrap.
    text.reserve(bData.size() * 3 - 1);
    for (std::size_t i = 0; i < bData.size(); ++i) {
        if (i)
            text.push_back(' ');
        text.push_back(kDigits[bData[i] >> 4]);
        text.push_back(kDigits[bData[i] & 0x0F]);
    }
    return text;
}

std::optional<ByteFrame> GetByteArrForHexString(const std::string &inHexString, const std::string &Delimiter) {
    const std::size_t first = inHexString.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    // Only spaces are trimmed, whatever the delimiter is.
    const std::string text = inHexString.substr(first, inHexString.find_last_not_of(' ') + 1 - first);

    ByteFrame frame;
    std::size_t begin = 0;
    for (;;) {
        // With no delimiter to split at, the whole text is one piece.
        const std::size_t at = Delimiter.empty() ? std::string::npos : text.find(Delimiter, begin);
        const std::size_t end = at == std::string::npos ? text.size() : at;
        auto b = parseHexByte(text, begin, end);
        if (!b)
            return std::nullopt;
        frame.push_back(*b);
        if (at == std::string::npos)
            break;
        // After a trailing delimiter this equals the text's length, so the next round sees an
        // empty piece and fails; two delimiters in a row do the same.
        begin = at + Delimiter.size();
    }
    return frame;
}

std::optional<std::vector<std::int32_t>> initArr_Long(const std::string &sArr) {
    std::vector<std::int32_t> values;
    std::size_t begin = 0;
    for (;;) {
        std::size_t at = sArr.find(',', begin);
        const std::size_t end = at == std::string::npos ? sArr.size() : at;
        // Spaces are not skipped: "300, 600" fails at its second piece.
        auto v = parseInt32(sArr, begin, end);
        if (!v)
            return std::nullopt;
        values.push_back(*v);
        if (at == std::string::npos)
            break;
        begin = at + 1;
    }
    return values;
}

double RoundHalfEven(double x) {
    double r = std::floor(x);
    const double frac = x - r;  // exact for every finite double
    // 2.5 stays at 2, 3.5 goes up to 4, and -2.5 has floor -3, which is odd, so it becomes -2.
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0))
        r += 1.0;
    return r;
}

std::optional<ByteFrame> BuildRequestFrame(const std::string &hexText) {
    auto frame = GetByteArrForHexString(hexText, " ");
    if (!frame)
        return std::nullopt;
    const std::size_t n = frame->size();
    // The old length is kept in n so that the CRC leaves out the two bytes added here. Resizing
    // may move the storage, so the data pointer is taken afterwards.
    frame->resize(n + 2);
    const std::uint16_t crc = Crc16Modbus(frame->data(), n);
    (*frame)[n] = static_cast<std::uint8_t>(crc & 0xFFu);
    (*frame)[n + 1] = static_cast<std::uint8_t>(crc >> 8);
    return frame;
}

} // namespace vn47p
