#pragma once
// Command line of vn47p-cli: where the module is, the PC's side of the line, and one command.
#include <optional>
#include <string>
#include <vector>

namespace vn47p::cli {

enum class Parity { None, Odd, Even };

// The PC's side of the line; always 8 data bits.
struct LineSettings {
    int baud = 9600;
    Parity parity = Parity::None;
    int stopBits = 1;  // 1 or 2: with 8 data bits a PC port has no 1.5
};

bool operator==(const LineSettings &a, const LineSettings &b);
inline bool operator!=(const LineSettings &a, const LineSettings &b) { return !(a == b); }

struct Invocation {
    bool help = false;
    std::optional<int> com;
    std::string device;
    LineSettings line;
    int address = 1;
    std::optional<int> timeoutMs;  // the wait for a reply; unset: the window's own
    std::string command;           // read, write, restart, reset, scan, monitor
    std::vector<std::string> operands;
    bool json = false;             // read, scan
    int waitMs = 10000;            // reset
    int firstPort = 1, lastPort = 16;  // scan
    std::optional<int> secondsMs;  // monitor
};

struct ParseResult {
    Invocation inv;
    std::string error;  // one line naming the option; empty when the command line is good
};

ParseResult ParseCommandLine(const std::vector<std::string> &args);

// Rates this program can set a PC port to, in the order of the window's list: the window's
// rates without 43000 and 56000, for which the serial layer has no setting.
const std::vector<int> &PcRates();
bool IsPcRate(int rate);
std::string PcRatesText();  // "300 600 ... 115200"

const char *ParityName(Parity p);  // "none", "odd", "even"
// "9600 bit/s, parity none, 1 stop bit"
std::string LineText(const LineSettings &line);
// Start, data, parity and stop bits of one character.
int BitsPerChar(const LineSettings &line);

// Whole decimal numbers only: an optional sign and digits, nothing else.
bool ParseWhole(const std::string &text, long lo, long hi, long &out);
// A decimal number of seconds ("1.5", "10") as milliseconds, at most three decimals.
bool ParseSecondsMs(const std::string &text, long maxMs, long &out);

} // namespace vn47p::cli
