#pragma once
// Text as the command line and the profiles take it: strict whole numbers, and the UTF-8
// sequences a message or a JSON string may pass on as they are. Pure: no locale, no Qt.
#include <cstddef>
#include <string>

namespace vn47p::device {

// The values an operator gives, one rule each for the window and the command line: the range
// (tenths for the offset) and the words that name it, after "takes"/"needs" and after "必须是".
// The window reads a number with the user's decimal separator and rounds a fraction where a
// whole number is needed; the command line takes the exact form only. Either way a value
// outside the range is refused before anything is sent.
struct ValueRule {
    long lo, hi;
    const char *english;
    const char *chinese;
};
// The station a request goes to: 0 is the broadcast address, 248-255 are no module's.
inline constexpr ValueRule StationRule{0, 247, "a station address from 0 to 247 (0 is the broadcast address)",
                                       "0到247之间的整数 (0为广播地址)"};
// The module's own address: given 0 or one above 247, it would answer nobody.
inline constexpr ValueRule AddressRule{1, 247, "a whole number from 1 to 247", "1到247之间的整数"};
// The interval of automatic sending in tenths of a second. The module refuses 0 (exception 03):
// frames without a pause would leave the line no time for a reply.
inline constexpr ValueRule IntervalRule{1, 65535, "a whole number from 1 to 65535 (tenths of a second; the module refuses 0)",
                                        "1到65535之间的整数 (单位0.1秒, 模块不接受0)"};
// The offset in tenths: the module keeps one signed byte of them.
inline constexpr ValueRule OffsetRule{-128, 127, "a number from -12.8 to 12.7 in steps of 0.1",
                                      "-12.8到12.7之间的数 (步长0.1)"};

// Whole decimal numbers only: an optional sign and digits, nothing else; lo <= out <= hi.
bool ParseWholeText(const std::string &text, long lo, long hi, long &out);

// The length of the UTF-8 sequence at text[i] (1 for an ASCII byte), or 0 when none starts
// there: a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or cut short.
std::size_t Utf8SequenceLength(const std::string &text, std::size_t i);

} // namespace vn47p::device
