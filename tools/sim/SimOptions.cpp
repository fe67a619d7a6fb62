/*
 * Turns the simulator's command line into an Options value or a single error message, and supplies
 * the help text and the names of parity and stop bit codes. parseOptions() walks the arguments
 * once: it separates name from value, looks the name up in three tables (whole numbers, ranges,
 * decimal fractions) and handles the remaining names in a chain of branches. A table entry carries
 * its bounds, its wording for the error and the function that stores the result. The text helpers
 * report bad input by returning false, and parseOptions() words the message, passing user text
 * through quoted(). Conflicts between options are judged after the last argument, so their order
 * does not matter there.
 */
#include "SimOptions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <functional>
#include <optional>

namespace vn47p::sim {

// The code is the rate's index in BaudTable. The unusable entry is passed over even if its rate
// matches, so -1 means either an unknown rate or one that may not be chosen. parseOptions() uses
// this both to check --baud and to store its code.
int baudCodeOf(int rate) {
    for (int i = 0; i < BaudTableSize; ++i)
        if (BaudTable[i] == rate && i != UnusableBaudCode)
            return i;
    return -1;
}

// The codes are the ones --parity stores, so the two must change together. Any other value gives
// "?" instead of failing.
const char *parityName(int code) {
    switch (code) {
    case 0: return "none";
    case 1: return "odd";
    case 2: return "even";
    default: return "?";
    }
}

// Code 1 has a name here although --stop can only produce 0 or 2. The code is therefore not the
// number of stop bits: two stop bits are code 2, but one stop bit is code 0.
const char *stopBitsName(int code) {
    switch (code) {
    case 0: return "1";
    case 1: return "1.5";
    case 2: return "2";
    default: return "?";
    }
}

namespace {

// How many characters of the user's text quoted() shows before it cuts. It counts characters of
// the input, not bytes and not the length of the escapes they turn into.
constexpr std::size_t QuotedChars = 60;

// The length of the UTF-8 sequence at s[i] and its code point; 0 when the bytes there are not
// a well-formed sequence (overlong forms and surrogates included).
std::size_t utf8At(const std::string &s, std::size_t i, char32_t &cp) {
    // Plain char may be signed, in which case a byte such as 0xC3 would compare as negative and c
    // < 0x80 would take it for ASCII. Each byte is therefore read as unsigned.
    const auto b = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // The lead byte gives the length n, the first bits of the code point, and min, the smallest
    // code point that needs that many bytes. A continuation byte (0x80 to 0xBF) cannot lead and
    // ends in the last branch.
    std::size_t n = 0;
    char32_t min = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is refused here, before the loop reads its
    // remaining bytes.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. For C3 A9 the lead leaves 0x03, and 0x03 << 6 |
        // 0x29 is 0xE9, which is at least 0x80 and so is accepted as two bytes.
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // This is where the overlong forms fall out: C0 80 decodes to 0, below the 0x80 that two bytes
    // must reach. By now cp has been written, so a caller may use it only when the result is not
    // 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Characters a terminal does not show as themselves: C0 and C1 controls, and the format marks
// that reorder or hide what follows them on the line.
bool unseen(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

// Whole decimal numbers only, inside [lo, hi]: "010" is ten, as a user typing it means, and
// "0x10" is no number at all.
bool toInt(const std::string &text, long lo, long hi, long &out) {
    // Without this an empty string would pass the loop untouched and be read as 0 wherever lo is 0
    // or less.
    if (text.empty())
        return false;
    long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // The limit is tested after every digit, not once at the end, so v is never more than ten
        // times hi plus 9 and a very long run of digits cannot overflow it. Leading zeros do no
        // harm: "010" goes 0, 1, 10.
        if (v > hi)
            return false;
    }
    if (v < lo)
        return false;
    // out is written only on success, so a refused value leaves the caller's variable as it was.
    out = v;
    return true;
}

// One option that takes a whole number.
struct NumberOption {
    // The name must match the argument exactly, dashes included, once any "=value" has been taken
    // off.
    const char *name;
    // Both bounds are allowed values. They also appear in the error message, so they need no
    // separate wording there.
    long lo, hi;
    const char *needs; // what the message says it needs, before the range
    // Called only with a number already inside [lo, hi]. The setters narrow it without a check of
    // their own, so hi must fit the field: 65535 for the 16-bit id, 4294967295 for the 32-bit
    // seed.
    std::function<void(Options &, long)> set;
};

// The table is built at the first call and lives until the program ends, so parseOptions() can
// keep a pointer to an entry. A new whole-number option needs a row here and its lines in
// usageText(); parsing and optionNames() pick it up from the table.
const std::vector<NumberOption> &numberOptions() {
    static const std::vector<NumberOption> table = {
        {"--com", 1, 100, "a port number", [](Options &o, long n) { o.com = static_cast<int>(n); }},
        {"--id", 0, 65535, "a number", [](Options &o, long n) { o.id = static_cast<std::uint16_t>(n); }},
        {"--auto-send", 1, 65535, "an interval in tenths of a second",
         [](Options &o, long n) { o.autoSendTenths = static_cast<int>(n); }},
        {"--temperature-noise", 0, 1000, "tenths of a degree",
         [](Options &o, long n) { o.temperatureNoise = static_cast<int>(n); }},
        {"--other-station", 1, 247, "a station address",
         [](Options &o, long n) { o.otherStation = static_cast<int>(n); }},
        {"--split", 0, 600000, "milliseconds", [](Options &o, long n) { o.splitMs = static_cast<int>(n); }},
        {"--crc-errors", 0, 100, "a percentage", [](Options &o, long n) { o.crcErrorPercent = static_cast<int>(n); }},
        {"--noise-every", 1, 600000, "milliseconds", [](Options &o, long n) { o.noiseEveryMs = static_cast<int>(n); }},
        {"--exception", 1, 11, "a Modbus exception code",
         [](Options &o, long n) { o.exceptionCode = static_cast<int>(n); }},
        {"--flood", 1, 1000000, "a byte count", [](Options &o, long n) { o.floodBytes = static_cast<int>(n); }},
        {"--burst", 1, 1000000, "a byte count", [](Options &o, long n) { o.burstBytes = static_cast<int>(n); }},
        {"--jitter", 0, 25, "a percentage", [](Options &o, long n) { o.jitterPercent = static_cast<int>(n); }},
        {"--chunk-gap", 0, 50, "milliseconds", [](Options &o, long n) { o.chunkGapMs = static_cast<int>(n); }},
        {"--seed", 0, 4294967295L, "a number", [](Options &o, long n) { o.seed = static_cast<std::uint32_t>(n); }},
    };
    return table;
}

// One option that takes a whole number or a range of them, MIN-MAX, drawn from anew each time.
struct RangeOption {
    const char *name;
    // The bounds hold for each end of the range, not for the distance between them.
    long lo, hi;
    const char *needs;
    // Receives the low and the high end. They are equal when the user gave a single number, so a
    // setter does not need to tell the two forms apart.
    std::function<void(Options &, long, long)> set;
};

const std::vector<RangeOption> &rangeOptions() {
    // Three option names share this setter because they fill the same two fields. It cannot see
    // which name was used, so parseOptions() records that itself, to refuse a mix of names and to
    // set o.late.
    static const auto turnaround = [](Options &o, long a, long b) {
        o.turnaroundMs = static_cast<int>(a);
        o.turnaroundMaxMs = static_cast<int>(b);
    };
    static const std::vector<RangeOption> table = {
        {"--turnaround", 0, 600000, "milliseconds", turnaround},
        {"--delay", 0, 600000, "milliseconds", turnaround},
        {"--late", 0, 600000, "milliseconds", turnaround},
        {"--chunks", 1, 8, "a number of pieces",
         [](Options &o, long a, long b) {
             o.chunksMin = static_cast<int>(a);
             o.chunksMax = static_cast<int>(b);
         }},
    };
    return table;
}

// One option that takes a decimal fraction: at most `decimals` digits after the point, kept as
// a whole number of 10^-decimals.
struct DecimalOption {
    const char *name;
    // With 2 decimals the 2000 of --drift stands for 20 percent; with 3 decimals the 6553500 of
    // --real-interval stands for 6553.5 seconds. A negative lo is also what allows a minus sign in
    // the value.
    long lo, hi; // scaled
    // Must agree with the unit of the field the setter fills: 2 for hundredths, 3 for milliseconds
    // when the user types seconds.
    int decimals;
    const char *needs;
    std::function<void(Options &, long)> set;
};

// Since the scaling is done by toDecimal(), the setters store the number unchanged: "--rogue-after
// 2.5" arrives as 2500 milliseconds.
const std::vector<DecimalOption> &decimalOptions() {
    static const std::vector<DecimalOption> table = {
        {"--drift", -2000, 2000, 2, "a percentage", [](Options &o, long n) { o.driftHundredths = static_cast<int>(n); }},
        {"--real-interval", 1, 6553500, 3, "seconds",
         [](Options &o, long n) { o.realIntervalMs = static_cast<int>(n); }},
        {"--rogue-after", 0, 86400000, 3, "seconds", [](Options &o, long n) { o.rogueAfterMs = static_cast<int>(n); }},
    };
    return table;
}

// parseOptions() uses this list to refuse a value attached to a flag, as in "--log=1". Being
// listed is not enough to be accepted: each flag also needs its own branch in parseOptions(), or
// it is reported as an unknown option.
const char *const FlagNames[] = {"--help",          "--sensor-error", "--no-reply",     "--noise",
                                 "--echo-mismatch", "--bad-echo-crc", "--refuse-blocks", "--log"};
// Options whose values have a form of their own. The list only feeds optionNames(); the parsing is
// in the branches of parseOptions(), so a name has to be added in both places.
const char *const WordOptions[] = {"--link", "--address", "--baud",       "--parity",           "--stop",
                                   "--tcp",  "--modbus-tcp", "--rogue-auto-send", "--missing-register"};

// "N" or "MIN-MAX", each inside [lo, hi], MIN at most MAX.
bool toRange(const std::string &text, long lo, long hi, long &a, long &b) {
    // The first dash is taken as the separator, which works because neither end can be negative.
    // "-5" splits into an empty low end and "5", and toInt() refuses the empty part.
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!toInt(text, lo, hi, a))
            return false;
        b = a;
        return true;
    }
    // "5-80" gives a = 5 and b = 80, while "80-5" fails on the last test. Unlike toInt(), this may
    // already have written a or b when it returns false, so callers must not use them then.
    return toInt(text.substr(0, dash), lo, hi, a) && toInt(text.substr(dash + 1), lo, hi, b) && a <= b;
}

// "-2.5", "0.3", "7": a sign only where lo is below 0, then digits, then at most `decimals`
// of them after a point; scaled to a whole number of 10^-decimals inside [lo, hi].
bool toDecimal(const std::string &text, long lo, long hi, int decimals, long &out) {
    std::size_t i = 0;
    const bool negative = lo < 0 && !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    long whole = 0, frac = 0;
    // The digits are counted apart from their values because the values alone cannot tell "0" from
    // nothing, or "0.5" from "0.05".
    int wholeDigits = 0, fracDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++wholeDigits) {
        whole = whole * 10 + (text[i] - '0');
        // Stops a long number before it can overflow, and leaves room for the multiplication by
        // scale below. The real limit of the option is tested at the end.
        if (whole > 100000000L)
            return false;
    }
    // Refuses ".5", "-" and the empty string: at least one digit has to stand before the point.
    if (wholeDigits == 0)
        return false;
    if (i < text.size()) {
        if (text[i] != '.')
            return false;
        // A digit beyond the allowed number is an error and is not rounded away, so the user never
        // gets a value other than the one typed.
        for (++i; i < text.size(); ++i, ++fracDigits) {
            if (text[i] < '0' || text[i] > '9' || fracDigits == decimals)
                return false;
            frac = frac * 10 + (text[i] - '0');
        }
        // Refuses a point with nothing after it, as in "3.".
        if (fracDigits == 0)
            return false;
    }
    long scale = 1;
    for (int k = 0; k < decimals; ++k)
        scale *= 10;
    // Pads the fraction to full width so that it can be added to the scaled whole part. "-1.5" at
    // 2 decimals has whole 1 and frac 5; frac becomes 50, v becomes 150 and then -150.
    for (int k = fracDigits; k < decimals; ++k)
        frac *= 10;
    long v = whole * scale + frac;
    // The sign is applied to the finished sum. Applied to the whole part alone it would be lost
    // for "-0.5", where that part is 0.
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// A scaled number written back as the user would type it: 6553500 at 3 decimals is "6553.5".
std::string decimalText(long v, int decimals) {
    // decimals must be at least 1: the padding below subtracts the length of the remainder, which
    // has at least one digit, from it in unsigned arithmetic.
    long scale = 1;
    for (int k = 0; k < decimals; ++k)
        scale *= 10;
    std::string s = v < 0 ? "-" : "";
    // Works on the absolute value because / and % on a negative number would give a negative
    // remainder, and with it a second minus sign after the point.
    const long a = v < 0 ? -v : v;
    s += std::to_string(a / scale);
    std::string frac = std::to_string(a % scale);
    // Puts back the zeros that to_string() drops: 1 at 3 decimals has the remainder "1", which
    // becomes "001" and gives "0.001". Without them it would read "0.1".
    frac.insert(0, static_cast<std::size_t>(decimals) - frac.size(), '0');
    // Trailing zeros are dropped and, if nothing is left, the point too: -2000 at 2 decimals is
    // "-20".
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    return frac.empty() ? s : s + "." + frac;
}

// "R" or "R,S,...": register addresses, decimal or with 0x in hexadecimal, as the map names them.
bool toRegisters(const std::string &text, std::vector<std::uint16_t> &out, std::string &why) {
    // Collected in a local list so that out changes only when the whole text is good.
    std::vector<std::uint16_t> list;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        long n = 0;
        // "0x" alone is too short for this branch and fails in toInt(), as do the empty parts left
        // by a doubled or trailing comma.
        if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            // The prefix and at most four digits, so n cannot pass 0xFFFF and the cast to 16 bits
            // below loses nothing.
            if (part.size() > 6)
                return false;
            for (std::size_t k = 2; k < part.size(); ++k) {
                const char c = part[k];
                const int d = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
                if (d < 0)
                    return false;
                n = n * 16 + d;
            }
        } else if (!toInt(part, 0, 65535, n)) {
            return false;
        }
        // The same register given twice is kept once, without an error, and the comparison is on
        // the number: "0x0021,33" yields a single entry. Only distinct registers count towards the
        // limit.
        const auto r = static_cast<std::uint16_t>(n);
        if (std::find(list.begin(), list.end(), r) == list.end())
            list.push_back(r);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    // The one failure that fills why. For the others it stays empty, and parseOptions() then gives
    // its general message about the form of the value.
    if (list.size() > MaxMissingRegisters) {
        why = "--missing-register takes at most " + std::to_string(MaxMissingRegisters) + " registers, not " +
              std::to_string(list.size());
        return false;
    }
    // Replaces what out held, so when the option is repeated the last list counts and the lists
    // are not joined.
    out = list;
    return true;
}

// "A" or "A,B,C": distinct station addresses, at most MaxStations of them.
bool toAddresses(const std::string &text, std::vector<int> &out, std::string &why) {
    std::vector<int> list;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string part = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        long n = 0;
        if (!toInt(part, 1, 247, n))
            return false;
        // A repeated station is an error here, whereas toRegisters() drops a repeated register.
        if (std::find(list.begin(), list.end(), static_cast<int>(n)) != list.end()) {
            why = "--address lists station " + std::to_string(n) + " twice";
            return false;
        }
        // The order typed is kept, because parseOptions() takes the first entry as the main
        // address.
        list.push_back(static_cast<int>(n));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (list.size() > MaxStations) {
        why = "--address takes at most " + std::to_string(MaxStations) + " stations, not " + std::to_string(list.size());
        return false;
    }
    // Reached only with at least one address in the list, since an empty text has already failed
    // in toInt(). parseOptions() relies on this when it calls front().
    out = list;
    return true;
}

// "[ADDR:]PORT" with a numeric IPv4 or bracketed IPv6 address, or "localhost".
bool toListen(const std::string &text, std::string &host, int &port, bool &hostGiven) {
    // Starts from the assumption that the text is a port alone; h stays empty unless an address is
    // found in front of it.
    std::string h, p = text;
    if (!text.empty() && text[0] == '[') {
        // For "[::1]:5020" the match is at 4, so h is "::1" and p is "5020". Brackets around
        // something without a colon, such as an IPv4 address, are refused below.
        const std::size_t close = text.find("]:");
        if (close == std::string::npos)
            return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
        if (h.find(':') == std::string::npos)
            return false;
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        // Splits at the last colon. If a colon remains in h, as with "::1:5020", the text is an
        // IPv6 address without brackets, where the port cannot be told from the address, and it is
        // refused. So is ":5020", with its empty address.
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.empty() || h.find(':') != std::string::npos)
            return false;
    }
    long n = 0;
    if (!toInt(p, 0, 65535, n))
        return false;
    // With a port alone, host and hostGiven are left untouched, so the caller's default address
    // stands.
    if (!h.empty()) {
        if (h == "localhost")
            h = "127.0.0.1";
        // Room for an IPv6 address, the larger of the two kinds. The bytes are not used:
        // inet_pton() serves as the check that the address is numeric and well formed, and host
        // keeps the text.
        unsigned char buf[16];
        if (inet_pton(h.find(':') == std::string::npos ? AF_INET : AF_INET6, h.c_str(), buf) != 1)
            return false;
        host = h;
        hostGiven = true;
    }
    // Written last, after the address has passed too, so a refused text changes none of the three
    // results.
    port = static_cast<int>(n);
    return true;
}

} // namespace

// Makes user text fit for a one-line message: control characters, invisible marks and bytes that
// are not UTF-8 appear as escapes. The backslash and the quote are escaped as well, so a typed
// backslash followed by n cannot be mistaken for a real line break.
std::string quoted(const std::string &text) {
    std::string out = "'";
    std::size_t shown = 0, i = 0;
    char buf[16];
    while (i < text.size() && shown < QuotedChars) {
        char32_t cp = 0;
        const std::size_t n = utf8At(text, i, cp);
        if (n == 0) {
            // Only the one bad byte is consumed, and decoding starts again at the next, so a stray
            // byte does not swallow the good characters after it.
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[i]));
            out += buf;
            ++i;
        } else {
            if (cp == '\n')
                out += "\\n";
            else if (cp == '\t')
                out += "\\t";
            else if (cp == '\r')
                out += "\\r";
            else if (cp == '\\' || cp == '\'')
                out += std::string("\\") + static_cast<char>(cp);
            else if (cp < 0x80 && unseen(cp))
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp)), out += buf;
            else if (unseen(cp))
                std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp)), out += buf;
            else
                out.append(text, i, n);
            // Moves past the whole sequence, so the cut at QuotedChars never falls inside a
            // character.
            i += n;
        }
        ++shown;
    }
    out += "'";
    // Input is left over only when the limit ended the loop. The dots go outside the closing quote
    // so that they cannot be read as part of the text.
    if (i < text.size())
        out += "...";
    return out;
}

// Gathers the names from the same tables and lists the parser uses. The short form -h is not among
// them, as it exists only inside parseOptions().
std::vector<std::string> optionNames() {
    std::vector<std::string> names;
    for (const auto &o : numberOptions())
        names.emplace_back(o.name);
    for (const auto &o : rangeOptions())
        names.emplace_back(o.name);
    for (const auto &o : decimalOptions())
        names.emplace_back(o.name);
    names.insert(names.end(), std::begin(FlagNames), std::end(FlagNames));
    names.insert(names.end(), std::begin(WordOptions), std::end(WordOptions));
    return names;
}

// The text is fixed, so nothing keeps it in step with the parser. A changed bound, default, baud
// rate, MaxStations or MaxMissingRegisters has to be carried over here by hand.
std::string usageText() {
    return "Usage: vn47p-sim [--com N | --link PATH] [options]\n"
           "       vn47p-sim (--tcp | --modbus-tcp) [ADDR:]PORT [options]\n"
           "Serves a VN47-P temperature transmitter module, or several on one line, on a\n"
           "pseudo-terminal or a TCP port.\n"
           "Numbers are decimal: 010 is ten.\n"
           "\n"
           "Where it listens:\n"
           "  --com N           register the port as COM N (1-100): the entry comN in\n"
           "                    $VN47P_PORTS_DIR, else $XDG_CONFIG_HOME/vn47p-debug/ports\n"
           "                    (~/.config/vn47p-debug/ports when that is unset),\n"
           "                    removed again on exit\n"
           "  --link PATH       make a symbolic link to the port at PATH instead\n"
           "  --tcp [ADDR:]PORT serve RTU frames over TCP, as a serial device server in\n"
           "                    transparent mode does, instead of a pseudo-terminal; ADDR\n"
           "                    numeric (default 127.0.0.1, the loopback), PORT 0-65535,\n"
           "                    0 for any free one; one client at a time, others are\n"
           "                    disconnected at once\n"
           "  --modbus-tcp [ADDR:]PORT\n"
           "                    serve Modbus TCP (MBAP header, unit id = station address)\n"
           "                    instead, likewise; unit ids 0 and 255 reach the first\n"
           "                    station; only replies are passed on, not automatic frames\n"
           "                    or stray bytes\n"
           "                    Over TCP the line settings are the server's: the tool's\n"
           "                    are not checked. An address other than the loopback's is\n"
           "                    taken, with a warning: whoever reaches it can write.\n"
           "\n"
           "The module:\n"
           "  --address A[,B...]\n"
           "                    station address, 1-247 (default 1); up to 8 distinct ones\n"
           "                    apart by commas put that many modules on the line, each\n"
           "                    with its own registers, answering its own address; they\n"
           "                    share the line settings; a broadcast (address 0) is\n"
           "                    answered by the first alone, and only the first sends\n"
           "                    automatically\n"
           "  --baud RATE       the module's baud rate (default 9600): 300 600 1200 2400\n"
           "                    4800 9600 19200 38400 56000 57600 115200\n"
           "  --parity P        none, odd or even (default none)\n"
           "  --stop N          stop bits, 1 or 2 (default 1)\n"
           "  --id N            hardware ID, 0-65535 (default: random at each start);\n"
           "                    further stations get N+1, N+2, ... (without it, random\n"
           "                    distinct ones)\n"
           "  --sensor-error    the sensor is broken: the temperature reads -2048\n"
           "  --auto-send T     start with automatic sending on, every T tenths of a\n"
           "                    second (1-65535); the first frame one interval after start\n"
           "  --turnaround MS   the module's processing time: its reply starts MS\n"
           "                    milliseconds (0-600000, default 0) after the end of the\n"
           "                    request; MIN-MAX (e.g. 5-80) draws it anew for each\n"
           "                    reply, uniformly; automatic frames keep their own times\n"
           "  --jitter P        each automatic frame goes at a moment drawn uniformly\n"
           "                    within +-P percent (0-25) of the period around its tick;\n"
           "                    the ticks themselves keep their pace\n"
           "  --drift P         the timer runs slow (or, below 0, fast) by P percent\n"
           "                    (-20 to 20, e.g. 3 or -1.5): its real period is the\n"
           "                    interval of 0x000B times 1 + P/100\n"
           "  --real-interval S the timer's real period is S seconds (0.001-6553.5),\n"
           "                    whatever 0x000B says or is written; not with --drift\n"
           "  --rogue-auto-send on|off\n"
           "                    automatic sending that does not follow 0x000A: on sends\n"
           "                    although it reads 0 (and goes on after a write of 0);\n"
           "                    off starts with it at 1 (the interval of --auto-send,\n"
           "                    else 1 s) and then stops sending for good while it still\n"
           "                    reads 1\n"
           "  --rogue-after S   when that begins, in seconds from the start (0-86400):\n"
           "                    on starts its timer then, the first frame one period\n"
           "                    later (default 0); off sends nothing from then on\n"
           "                    (default 3); alone it means --rogue-auto-send on\n"
           "  --missing-register R[,S...]\n"
           "                    the firmware lacks these registers (decimal, or hex as\n"
           "                    0x0021; up to 16): a read of one, alone or in a block,\n"
           "                    and a write of one get exception 02\n"
           "  --temperature-noise T\n"
           "                    add uniform noise of up to T tenths of a degree (0-1000)\n"
           "                    either way to every temperature sample, read or sent\n"
           "\n"
           "The line:\n"
           "  --other-station A another station at address A (1-247, not the module's)\n"
           "                    sends its own temperature unasked at the module's interval,\n"
           "                    half an interval out of step; it answers nothing\n"
           "  --noise-every MS  a burst of 1-3 stray bytes every MS milliseconds\n"
           "                    (1-600000), wherever the module's frames are\n"
           "  --burst BYTES     when the tool first opens the port, BYTES stray bytes\n"
           "                    (1-1000000) at the line's rate, then without a gap the\n"
           "                    automatic frames, when they are on\n"
           "\n"
           "Faults:\n"
           "  --no-reply        ignore every request\n"
           "  --delay MS        the older name of --turnaround\n"
           "  --late MS         --turnaround MS with the replies logged as late: past the\n"
           "                    tool's wait (about 1032 ms at 9600), e.g. 1100\n"
           "  --split MS        send each reply in two parts, MS milliseconds apart\n"
           "                    (0-600000)\n"
           "  --chunks N        hand each reply and automatic frame over in N pieces\n"
           "                    (1-8), cut at random places, as a UART with a FIFO does;\n"
           "                    MIN-MAX (e.g. 2-3) draws the count for each frame;\n"
           "                    not with --split\n"
           "  --chunk-gap MS    the pause between those pieces (0-50, default 4); alone\n"
           "                    it means --chunks 2-3\n"
           "  --crc-errors P    corrupt the CRC of P percent of the frames sent (0-100)\n"
           "  --noise           send stray bytes between frames, kept 600 ms away from\n"
           "                    the module's own\n"
           "  --exception CODE  answer every request with Modbus exception CODE (1-11)\n"
           "  --echo-mismatch   answer every write with an echo of another value (the\n"
           "                    register's own) and do not carry it out\n"
           "  --bad-echo-crc    carry out every write but spoil the CRC of its echo\n"
           "  --flood BYTES     follow the first reply with BYTES stray bytes\n"
           "                    (1-1000000), sent without a pause at the line's rate\n"
           "  --refuse-blocks   answer a read of more than one register with exception 02\n"
           "                    (illegal data address), as a firmware without block reads;\n"
           "                    reads of one register are answered as usual\n"
           "\n"
           "  --log             print each frame received and sent, with a time stamp and\n"
           "                    what it is: reply, late reply, auto-send, other station,\n"
           "                    noise, burst, flood; after it, what a reply or an\n"
           "                    automatic frame carried and when it went (see the manual)\n"
           "  --seed N          the seed of every random choice (0-4294967295), so that a\n"
           "                    run can be repeated; without it one is drawn, and --log\n"
           "                    prints it\n"
           "  --help            show this text\n"
           "Every option that takes a value also takes it as --option=VALUE. The options\n"
           "combine, except that --turnaround, --delay and --late set the same time,\n"
           "--drift and --real-interval the same period, and --split and --chunks each\n"
           "cut frames their own way.\n"
           "\n"
           "The module answers only while the tool's side of the port is set to the\n"
           "module's baud rate and stop bits, with 8 data bits. A pseudo-terminal does\n"
           "not carry parity, so parity is stored and reported but cannot be checked.\n"
           "SIGINT, SIGTERM and SIGHUP end it, removing its port entry.\n"
           "It says where it listens in one line starting 'vn47p-sim listening on ': the\n"
           "port's path, or tcp://ADDR:PORT or modbus-tcp://ADDR:PORT with the port it got.\n";
}

// args must not include the program name, which would be refused as an unexpected argument. The
// first error ends the parsing. --help does not: it only sets a flag, and a mistake after it is
// still reported, with help set as well.
ParseResult parseOptions(const std::vector<std::string> &args) {
    ParseResult r;
    Options &o = r.options;
    // Returns a copy of r as it stands, including the options read so far, so a caller has to look
    // at error before it uses options.
    auto fail = [&r](const std::string &msg) {
        r.error = msg;
        return r;
    };
    std::string turnaroundBy; // which of --turnaround, --delay and --late gave the time
    // Whether the user gave these cannot be told from the values in Options afterwards, so it is
    // remembered for the checks after the loop.
    bool chunksGiven = false, chunkGapGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // "--name=value" and "--name value" are the same option.
        std::string a = args[i];
        std::optional<std::string> attached;
        if (a.rfind("--", 0) == 0) {
            // Only the first '=' separates, so "--link=a=b" has the path "a=b". "--link=" has an
            // attached but empty value, which is not the same as having none: the next argument is
            // not taken instead.
            if (const std::size_t eq = a.find('='); eq != std::string::npos) {
                attached = a.substr(eq + 1);
                a.erase(eq);
            }
        }
        // Yields the option's value, attached or taken from the next argument. In the second case
        // it moves i on so that the loop does not read the value as an option, which is why it may
        // be called only once per option. A leading dash is not looked at, or "--drift -1.5" would
        // not work.
        auto value = [&](std::string &out) {
            if (attached) {
                out = *attached;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        if (a == "-h")
            a = "--help";
        bool isFlag = false;
        // Has to come before the branches, because those for flags never look at attached and
        // would silently ignore it.
        for (const char *f : FlagNames)
            isFlag = isFlag || a == f;
        if (isFlag && attached)
            return fail(a + " takes no value");
        std::string v;
        // No name is in more than one table, so at most one of these three pointers is set. They
        // point into the static tables and stay valid.
        const NumberOption *number = nullptr;
        for (const auto &n : numberOptions())
            if (a == n.name)
                number = &n;
        const RangeOption *range = nullptr;
        for (const auto &n : rangeOptions())
            if (a == n.name)
                range = &n;
        const DecimalOption *decimal = nullptr;
        for (const auto &n : decimalOptions())
            if (a == n.name)
                decimal = &n;
        if (number) {
            // Kept for the message, which quotes the value only if there was one: "--com" at the
            // end of the line ends in "from 1 to 100", while "--com 101" adds ", not '101'".
            const bool given = value(v);
            long n = 0;
            if (!given || !toInt(v, number->lo, number->hi, n))
                return fail(a + " needs " + number->needs + " from " + std::to_string(number->lo) + " to " +
                            std::to_string(number->hi) + (given ? ", not " + quoted(v) : std::string()));
            number->set(o, n);
            if (a == "--chunk-gap")
                chunkGapGiven = true;
        } else if (range) {
            const bool given = value(v);
            long lo = 0, hi = 0;
            if (!given || !toRange(v, range->lo, range->hi, lo, hi))
                return fail(a + " needs " + range->needs + " from " + std::to_string(range->lo) + " to " +
                            std::to_string(range->hi) + ", or a range of them as MIN-MAX with MIN at most MAX" +
                            (given ? ", not " + quoted(v) : std::string()));
            range->set(o, lo, hi);
            if (a == "--turnaround" || a == "--delay" || a == "--late") {
                // Repeating the same name is allowed and the last value counts; two different
                // names are refused, as with "--delay 5 --late 1100".
                if (!turnaroundBy.empty() && turnaroundBy != a)
                    return fail(turnaroundBy + " and " + a + " set the same time before a reply: give one of them");
                turnaroundBy = a;
                // The time is stored alike for all three names; this is the one thing that sets
                // --late apart.
                o.late = a == "--late";
            } else if (a == "--chunks") {
                chunksGiven = true;
            }
        } else if (decimal) {
            const bool given = value(v);
            long n = 0;
            if (!given || !toDecimal(v, decimal->lo, decimal->hi, decimal->decimals, n))
                return fail(a + " needs " + decimal->needs + " from " + decimalText(decimal->lo, decimal->decimals) +
                            " to " + decimalText(decimal->hi, decimal->decimals) + ", with at most " +
                            std::to_string(decimal->decimals) + " decimals" +
                            (given ? ", not " + quoted(v) : std::string()));
            decimal->set(o, n);
        } else if (a == "--rogue-auto-send") {
            const bool given = value(v);
            if (given && v == "on")
                o.rogue = Options::Rogue::On;
            else if (given && v == "off")
                o.rogue = Options::Rogue::Off;
            else
                return fail("--rogue-auto-send needs on or off" + (given ? ", not " + quoted(v) : std::string()));
        } else if (a == "--missing-register") {
            const bool given = value(v);
            std::string why;
            if (!given || !toRegisters(v, o.missingRegisters, why))
                return fail(!why.empty() ? why
                                         : "--missing-register needs register addresses from 0 to 65535 (or 0x0000 "
                                           "to 0xFFFF), apart by commas" +
                                               (given ? ", not " + quoted(v) : std::string()));
        } else if (a == "--help") {
            r.help = true;
        } else if (a == "--link") {
            // An empty path is refused because the checks after the loop read an empty o.link as
            // "no --link given".
            if (!value(v) || v.empty())
                return fail("--link needs a path");
            o.link = v;
        } else if (a == "--address") {
            const bool given = value(v);
            std::string why;
            if (!given || !toAddresses(v, o.addresses, why))
                return fail(!why.empty() ? why
                                         : "--address needs a station address from 1 to 247, or several apart by commas" +
                                               (given ? ", not " + quoted(v) : std::string()));
            // Keeps the single address in step with the list: "--address 7,3" makes 7 the main
            // one.
            o.address = o.addresses.front();
        } else if (a == "--tcp" || a == "--modbus-tcp") {
            const bool given = value(v);
            if (!given || !toListen(v, o.listenHost, o.listenPort, o.listenHostGiven))
                return fail(a + " needs [ADDRESS:]PORT: a port from 0 to 65535, after a numeric address" +
                            (given ? ", not " + quoted(v) : std::string()));
            // Giving the same option again is accepted and the later address and port win. Only a
            // change from one kind to the other is an error.
            const auto net = a == "--tcp" ? Options::Net::RtuOverTcp : Options::Net::ModbusTcp;
            if (o.net != Options::Net::None && o.net != net)
                return fail("use either --tcp or --modbus-tcp, not both");
            o.net = net;
        } else if (a == "--baud") {
            const bool given = value(v);
            long n = 0;
            // The wide range is there so that the number fits an int before it is cast;
            // baudCodeOf() then decides whether it is a rate the module has.
            if (!given || !toInt(v, 1, 1000000, n) || baudCodeOf(static_cast<int>(n)) < 0)
                return fail("--baud needs one of 300 600 1200 2400 4800 9600 19200 38400 56000 57600 115200" +
                            (given ? ", not " + quoted(v) : std::string()));
            o.baudCode = baudCodeOf(static_cast<int>(n));
        } else if (a == "--parity") {
            const bool given = value(v);
            if (given && v == "none")
                o.parityCode = 0;
            else if (given && v == "odd")
                o.parityCode = 1;
            else if (given && v == "even")
                o.parityCode = 2;
            else
                return fail("--parity needs none, odd or even" + (given ? ", not " + quoted(v) : std::string()));
        } else if (a == "--stop") {
            const bool given = value(v);
            if (!given || (v != "1" && v != "2"))
                return fail("--stop needs 1 or 2" + (given ? ", not " + quoted(v) : std::string()));
            // Codes as stopBitsName() reads them, where 1 would mean one and a half stop bits.
            o.stopCode = v == "1" ? 0 : 2;
        } else if (a == "--sensor-error") {
            o.sensorError = true;
        } else if (a == "--no-reply") {
            o.noReply = true;
        } else if (a == "--noise") {
            o.noise = true;
        } else if (a == "--echo-mismatch") {
            o.echoMismatch = true;
        } else if (a == "--bad-echo-crc") {
            o.badEchoCrc = true;
        } else if (a == "--refuse-blocks") {
            o.refuseBlocks = true;
        } else if (a == "--log") {
            o.log = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // Any "=value" has been taken off by now, so the message names just the option. A lone
            // "-" is too short for this branch and counts as an unexpected argument.
            return fail("unknown option " + quoted(a));
        } else {
            return fail("unexpected argument " + quoted(a));
        }
    }
    if (o.com && !o.link.empty())
        return fail("use either --com or --link, not both");
    if (o.net != Options::Net::None && (o.com || !o.link.empty()))
        return fail(std::string(o.net == Options::Net::RtuOverTcp ? "--tcp" : "--modbus-tcp") +
                    " serves over the network instead of a pseudo-terminal: leave out --com and --link");
    // A drift of 0 is the same as no drift, so "--drift 0" is accepted beside --real-interval.
    if (o.driftHundredths != 0 && o.realIntervalMs)
        return fail("--drift and --real-interval both set the real period of automatic sending: give one of them");
    // Either alone says what is meant: a gap asks for chunks, a time for a rogue timer.
    if (chunkGapGiven && !chunksGiven)
        o.chunksMin = 2, o.chunksMax = 3;
    // Comes after the default for --chunk-gap above, so that "--chunk-gap 10 --split 50" is
    // refused too. "--chunks 1" cuts nothing and passes.
    if (o.splitMs && o.chunksMax > 1)
        return fail("--split and --chunks both cut each frame into pieces: give one of them");
    // An explicit choice stays: with "--rogue-auto-send off --rogue-after 5" the mode remains Off,
    // and the time only says when it begins.
    if (o.rogueAfterMs && o.rogue == Options::Rogue::None)
        o.rogue = Options::Rogue::On;
    // Compared with every station on the line, not just the first: "--address 1,2 --other-station
    // 2" is refused, since two stations would share an address.
    if (o.otherStation &&
        std::find(o.addresses.begin(), o.addresses.end(), *o.otherStation) != o.addresses.end())
        return fail("--other-station needs an address other than the module's own (" + std::to_string(*o.otherStation) +
                    ")");
    return r;
}

} // namespace vn47p::sim
