/*
 * Two independent checks that report failure by return value: one parses a whole string as a
 * bounded number, the other decodes one UTF-8 sequence to validate it.
 */
#include "device/TextForms.h"

#include <charconv>
#include <cstdint>

namespace vn47p::device {

bool ParseWholeText(const std::string &text, long lo, long hi, long &out) {
    const char *b = text.data();
    const char *e = b + text.size();
    if (b != e && *b == '+')
        ++b;
    // from_chars takes a minus but no plus, and never a blank: exactly the strict form wanted.
    if (b == e || *b == '+' || (b != text.data() && *b == '-'))
        return false;
    long v = 0;
    const auto r = std::from_chars(b, e, v);
    // For "12x" parsing stops at the x, so r.ptr falls short of e; overflow sets r.ec.
    if (r.ec != std::errc() || r.ptr != e || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

std::size_t Utf8SequenceLength(const std::string &text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // Needs i below text.size(): at the end, the terminating null would count as an ASCII byte.
    const unsigned char c = b(i);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Lead bytes alone cannot exclude these: E0 80 80 decodes to 0, ED A0 80 to U+D800, F4 90 80
    // 80 to U+110000.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace vn47p::device
