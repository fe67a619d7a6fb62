#pragma once
// Text as the command line and the profiles take it: strict whole numbers, and the UTF-8
// sequences a message or a JSON string may pass on as they are. Pure: no locale, no Qt.
#include <cstddef>
#include <string>

namespace vn47p::device {

// Whole decimal numbers only: an optional sign and digits, nothing else; lo <= out <= hi.
bool ParseWholeText(const std::string &text, long lo, long hi, long &out);

// The length of the UTF-8 sequence at text[i] (1 for an ASCII byte), or 0 when none starts
// there: a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or cut short.
std::size_t Utf8SequenceLength(const std::string &text, std::size_t i);

} // namespace vn47p::device
