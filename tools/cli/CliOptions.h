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
    bool help = false;             // with a command: that command's help
    bool version = false;
    std::optional<int> com;
    std::string device;
    LineSettings line;
    bool lineGiven = false;        // --baud, --parity or --stop was given
    int address = 1;
    std::optional<int> timeoutMs;  // the wait for a reply; unset: the window's own
    std::optional<int> retries;    // repeats of a request left without a reply or with a spoiled one
    std::string command;           // read, write, restart, reset, scan, monitor, log, apply
    std::vector<std::string> operands;
    bool json = false;             // read, scan, log
    bool csv = false;              // log
    int waitMs = 10000;            // reset: how long it tries; scan --bus: the module's turnaround
    int firstPort = 1, lastPort = 16;  // scan
    bool bus = false;                  // scan: every address on one port, not ports and rates
    int firstAddress = 1, lastAddress = 247;  // scan --bus
    std::optional<int> secondsMs;  // monitor, log
    std::optional<int> everyMs;    // log: the period of its reads of the temperature
    std::vector<std::string> sets; // apply: NAME=VALUE over the profile's values, in order
    std::string report;            // apply: the file a line of JSON is appended to per run
    bool yes = false;              // write, apply: a baud rate or parity goes through a network port
};

struct ParseResult {
    Invocation inv;
    std::string error;  // one line naming the option; empty when the command line is good
};

ParseResult ParseCommandLine(const std::vector<std::string> &args);

// "vn47p-cli 1.1.0" and a line for what it is.
std::string VersionText();
// What `vn47p-cli COMMAND --help` prints: the command's usage, what it does and the options it
// takes; empty for a command without a help of its own (the general one is shown then).
std::string CommandHelp(const std::string &command);
// The range --timeout takes, in milliseconds.
inline constexpr long MinTimeoutMs = 10, MaxTimeoutMs = 600000;

const char *ParityName(Parity p);  // "none", "odd", "even"
// "9600 bit/s, parity none, 1 stop bit"
std::string LineText(const LineSettings &line);
// Start, data, parity and stop bits of one character.
int BitsPerChar(const LineSettings &line);

// How often a request is repeated when its reply is missing or spoiled, unless --retries says.
inline constexpr int DefaultRetries = 1;
inline constexpr int MaxRetries = 10;
// What scan --bus allows the module to start its reply in, unless --wait says.
inline constexpr int DefaultTurnaroundMs = 50;
inline constexpr long MaxTurnaroundMs = 10000;

// Whether --device names a network port (tcp://HOST:PORT, modbus-tcp://HOST:PORT) rather than
// a serial device.
bool IsNetworkDevice(const std::string &device);

// The period of log's reads, as the window's continuous reading takes it.
inline constexpr long MinEveryMs = 200, MaxEveryMs = 3600000;

// The repeats a command makes: scan probes each rate once, as the window's detection does.
int RetriesFor(const Invocation &inv);

// An argument as a message quotes it: at most QuotedChars characters, control characters and
// bytes that are not UTF-8 written as escapes, so that nothing typed (or pasted) reaches the
// terminal as a command to it. Echo gives it bare, Quote between single quotes.
inline constexpr std::size_t QuotedChars = 60;
std::string Echo(const std::string &arg);
std::string Quote(const std::string &arg);

// A decimal number of seconds ("1.5", "10") as milliseconds, at most three decimals.
bool ParseSecondsMs(const std::string &text, long maxMs, long &out);

} // namespace vn47p::cli
