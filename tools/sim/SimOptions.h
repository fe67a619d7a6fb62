#pragma once
// Command line of vn47p-sim.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vn47p::sim {

// The module's baud-rate register holds a position in this list.
inline constexpr int BaudTable[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
inline constexpr int BaudTableSize = sizeof(BaudTable) / sizeof(BaudTable[0]);
// Position 8 ("43000") is a rate no serial port of a PC produces; the module refuses it.
inline constexpr int UnusableBaudCode = 8;

int baudCodeOf(int rate); // -1 when the rate has no usable code

struct Options {
    std::optional<int> com;   // register as comN in the ports directory
    std::string link;         // or make a symbolic link here
    int address = 1;          // the first station's
    std::vector<int> addresses{1}; // every station on the line, the first first
    int baudCode = 5;         // 9600
    int parityCode = 0;       // 0 none, 1 odd, 2 even
    int stopCode = 0;         // 0 one stop bit, 2 two stop bits
    std::optional<std::uint16_t> id;
    bool sensorError = false;
    std::optional<int> autoSendTenths; // automatic sending on from the start, at this interval
    int temperatureNoise = 0;          // +- tenths of a degree on every temperature sample
    std::optional<int> otherStation;   // another station's address on the same line
    bool noReply = false;
    int turnaroundMs = 0;     // from the end of a request to the start of its reply
    int turnaroundMaxMs = 0;  // drawn per reply from turnaroundMs to this; equal for one time
    bool late = false;        // the turnaround came from --late: its replies are logged as late
    std::optional<int> splitMs;
    int crcErrorPercent = 0;
    bool noise = false;
    int noiseEveryMs = 0;     // 0: none
    int exceptionCode = 0;    // 0: none
    bool echoMismatch = false;
    bool badEchoCrc = false;
    int floodBytes = 0;       // 0: none
    int burstBytes = 0;       // 0: none
    bool refuseBlocks = false; // a read of more than one register gets exception 02
    std::vector<std::uint16_t> missingRegisters; // registers this module's firmware lacks
    // The timer of automatic sending, as a module's crystal and firmware make it.
    int jitterPercent = 0;          // each frame within +- this share of the period of its tick
    int driftHundredths = 0;        // of a per cent: the real period is the nominal times 1 + this
    std::optional<int> realIntervalMs; // the real period, whatever 0x000B says
    // Automatic sending that does not follow 0x000A.
    enum class Rogue { None, On, Off };
    Rogue rogue = Rogue::None;
    std::optional<int> rogueAfterMs; // when it begins (On) or stops (Off), from the start
    // Each frame the module sends handed over in pieces, as a UART with a FIFO does.
    int chunksMin = 1, chunksMax = 1;
    int chunkGapMs = 4;
    std::optional<std::uint32_t> seed; // the random choices of a run; drawn when unset
    bool log = false;
    // Served over the network instead of a pseudo-terminal.
    enum class Net { None, RtuOverTcp, ModbusTcp };
    Net net = Net::None;
    std::string listenHost = "127.0.0.1"; // numeric
    int listenPort = 0;                    // 0: any free port, printed when listening
    bool listenHostGiven = false;
};

inline constexpr std::size_t MaxStations = 8;
inline constexpr std::size_t MaxMissingRegisters = 16;
inline constexpr int RogueOffDefaultMs = 3000; // when --rogue-auto-send off stops, unless told

struct ParseResult {
    Options options;
    bool help = false;
    std::string error;        // empty when the command line is good
};

ParseResult parseOptions(const std::vector<std::string> &args);
std::string usageText();

// Every long option the command line knows, for the checks that each one is documented.
std::vector<std::string> optionNames();

// `text` as a message may show it: in single quotes, at most 60 of its characters, control
// characters, invisible direction marks and bytes that are not UTF-8 written as escapes.
std::string quoted(const std::string &text);

const char *parityName(int code);   // "none", "odd", "even"
const char *stopBitsName(int code); // "1", "1.5", "2"

} // namespace vn47p::sim
