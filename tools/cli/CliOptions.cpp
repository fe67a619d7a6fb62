/*
 * Turns the words of a command line into an Invocation the commands run on, or into one refusal
 * text, without opening a port or printing anything. ParseCommandLine walks the arguments once
 * from left to right, storing values and noting which options were typed; what depends on the
 * command or on two options together is judged after that walk, since options may stand before or
 * after the command. Small parsers for seconds and ranges do the conversions. The help texts come
 * from a table looked up by command name, and Echo and Quote prepare what the user typed for a
 * message.
 */
#include "CliOptions.h"

#include "device/NamedSettings.h"
#include "device/TextForms.h"

#include <algorithm>
#include <cstdio>

namespace vn47p::cli {

using device::ParseWholeText;

bool operator==(const LineSettings &a, const LineSettings &b) {
    return a.baud == b.baud && a.parity == b.parity && a.stopBits == b.stopBits;
}

const char *ParityName(Parity p) {
    switch (p) {
    case Parity::None: return "none";
    case Parity::Odd: return "odd";
    case Parity::Even: return "even";
    }
    // Reached only by a Parity value outside the three names above. The switch has no default, so
    // that a compiler that warns about unhandled enumerators can point here when one is added.
    return "none";
}

// For messages: 19200 baud, even parity and two stop bits give "19200 bit/s, parity even, 2 stop
// bits".
std::string LineText(const LineSettings &line) {
    return std::to_string(line.baud) + " bit/s, parity " + ParityName(line.parity) + ", " +
           std::to_string(line.stopBits) + (line.stopBits == 1 ? " stop bit" : " stop bits");
}

// Bits one byte takes on the wire: a start bit, eight data bits, the parity bit if there is one,
// and the stop bits. No parity with one stop bit gives 10, even parity with two gives 12. Eight
// data bits are fixed here, so line times worked out from this hold for no other width.
int BitsPerChar(const LineSettings &line) { return 1 + 8 + (line.parity == Parity::None ? 0 : 1) + line.stopBits; }

// Reads seconds with up to three decimals into whole milliseconds: "2" gives 2000, ".5" gives 500.
// False leaves out as it was. Only the upper limit, which is itself allowed, is checked here; zero
// is accepted, so a caller with a lower limit tests it afterwards.
bool ParseSecondsMs(const std::string &text, long maxMs, long &out) {
    // By hand rather than strtod, whose decimal separator follows the user's locale.
    const std::size_t dot = text.find('.');
    // Without a point, dot is npos and this takes the whole text.
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // A fourth decimal is refused rather than rounded: it would be less than a millisecond, and
    // the scale below would have reached 0 and dropped it without a word.
    if ((whole.empty() && frac.empty()) || frac.size() > 3 || whole.size() > 7)
        return false;
    // Signs, spaces and exponents fail the digit test, and so does a second point, which lands in
    // frac: "1.2.3" leaves "2.3" there. An empty frac passes all_of, so "5." needs the last
    // condition of its own.
    if (!std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !std::all_of(frac.begin(), frac.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (dot != std::string::npos && frac.empty()))
        return false;
    long ms = 0;
    for (char c : whole)
        ms = ms * 10 + (c - '0');
    ms *= 1000;
    // The first decimal is worth 100 ms, the next 10, the last 1: "1.25" adds 200 and 50 to 1000
    // and gives 1250. Missing decimals count as zeros.
    long scale = 100;
    for (char c : frac) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    if (ms > maxMs)
        return false;
    out = ms;
    return true;
}

namespace {

// Takes an unsigned char on purpose: a byte above 0x7F held in a signed char would be widened to a
// negative int and print as more than two hex digits. The longest result is four characters, which
// fits buf with its terminator.
std::string Escape(unsigned char c) {
    switch (c) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    default: break;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    return buf;
}

// A word outside this list is refused as a command. A new command needs its name here, a row in
// CommandHelps, and a look at the option table and the port and operand checks at the end of
// ParseCommandLine.
const char *const Commands[] = {"read", "write", "restart", "reset", "scan", "monitor", "log", "apply", "diagnose"};

bool IsCommand(const std::string &s) {
    return std::find(std::begin(Commands), std::end(Commands), s) != std::end(Commands);
}

// "A-B", or "A" alone for A-A: whole numbers from lo to hi, A not above B. first and last are
// left as they were when the text is refused.
bool ParseRange(const std::string &text, long lo, long hi, int &first, int &last) {
    // The comma expression copies a into b and yields true, so a single number passes through the
    // same test as a range: "5" gives 5 to 5, "5-9" gives 5 to 9, and "9-5" parses but is refused
    // by a > b. Both numbers stay in locals until everything has passed.
    long a = 0, b = 0;
    const std::size_t d = text.find('-');
    const bool ok = d == std::string::npos ? ParseWholeText(text, lo, hi, a) && (b = a, true)
                                           : ParseWholeText(text.substr(0, d), lo, hi, a) &&
                                                 ParseWholeText(text.substr(d + 1), lo, hi, b);
    if (!ok || a > b)
        return false;
    first = static_cast<int>(a);
    last = static_cast<int>(b);
    return true;
}

// Options that only one or two commands take, with the commands that take them.
struct CommandOption {
    const char *name;
    std::vector<std::string> commands;
};

} // namespace

std::string VersionText() {
    return std::string("vn47p-cli ") + VN47P_VERSION +
           "\nThe command line of vn47p-debug, for the VN47-P temperature transmitter.\n";
}

namespace {

// Each command's own help. The port options and the settings are the same for all of them and
// stand in the general help.
struct CommandHelpRow {
    const char *command;
    const char *text;
};

// Looked up by name, so the order of the rows is free. The ranges and defaults in these texts are
// typed by hand, while ParseCommandLine checks against constants such as MaxRetries and against
// literals of its own; a limit changed there has to be changed here too.
const CommandHelpRow CommandHelps[] = {
    {"read",
     "Usage: vn47p-cli [PORT OPTIONS] read [SETTING ...] [--json]\n"
     "Reads the settings named (all of them without a name) and prints one\n"
     "'name: value' a line, in the order of the settings; with --json one JSON object,\n"
     "a profile that apply takes.\n"
     "  --json          one JSON object; a setting the module refused is null\n"
     "  --retries N     ask again up to N times (0-10, default 1)\n"},
    {"write",
     "Usage: vn47p-cli [PORT OPTIONS] write NAME=VALUE ...\n"
     "Checks every value first (nothing is sent if one is refused), then writes each\n"
     "and reads it back; address, baud, parity and stop_bits go last, each read back\n"
     "at the new setting. A run that stops midway says what was written, perhaps\n"
     "written and not written.\n"
     "  --retries N     ask again up to N times (0-10, default 1)\n"
     "Example: vn47p-cli --com 3 write offset=-0.5 interval=50 auto_send=off\n"},
    {"apply",
     "Usage: vn47p-cli [PORT OPTIONS] apply FILE [--set NAME=VALUE ...] [--report FILE]\n"
     "Gives the module the profile FILE (what read --json prints): reads the module,\n"
     "then writes each writable setting that differs, as write does.\n"
     "  --set NAME=VALUE  a value over the profile's (typically the address); checked\n"
     "                    as write checks it\n"
     "  --report FILE   append one JSON line per run: time, port, hardware ID, before,\n"
     "                  after, result\n"
     "  --retries N     ask again up to N times (0-10, default 1)\n"},
    {"restart",
     "Usage: vn47p-cli [PORT OPTIONS] restart\n"
     "Restarts the module (a write of the restart value to register 0x0025).\n"
     "  --retries N     ask again up to N times (0-10, default 1)\n"},
    {"reset",
     "Usage: vn47p-cli [PORT OPTIONS] reset [--wait S]\n"
     "Resets the module's line settings to 9600 bit/s, parity none, 1 stop bit and\n"
     "address 1. The module takes it only within 2 s of power-up, so the request is\n"
     "repeated until it is taken or S seconds pass: start it, then power the module.\n"
     "  --wait S        seconds to keep trying, 0-3600 (default 10)\n"},
    {"scan",
     "Usage: vn47p-cli scan [--ports A-B] [--json] [--timeout MS]\n"
     "       vn47p-cli --com N|--device PATH [LINE OPTIONS] scan --bus\n"
     "                 [--addresses A-B] [--wait MS] [--json]\n"
     "Without --bus: looks for a module on COMA-COMB at the rates the window's\n"
     "detection tries, with the broadcast address (no line options; a minute or so\n"
     "for 16 ports); a progress line on standard error when it is a terminal.\n"
     "With --bus: asks every address A-B on one port, at its line settings, for its\n"
     "hardware ID.\n"
     "  --ports A-B     port numbers, 1-100 (default 1-16)\n"
     "  --addresses A-B station addresses, 1-247 (default 1-247)\n"
     "  --wait MS       the module's turnaround for --bus, 0-10000 ms (default 50)\n"
     "  --json          one JSON array\n"
     "  --retries N     ask again up to N times (0-10, default 0)\n"},
    {"monitor",
     "Usage: vn47p-cli [PORT OPTIONS] monitor [--seconds S]\n"
     "Prints every frame on the line with a time stamp, sending nothing, until\n"
     "Ctrl+C (exit 0) or S seconds.\n"
     "  --seconds S     stop after S seconds (at most 86400)\n"},
    {"log",
     "Usage: vn47p-cli [PORT OPTIONS] log [--every S] [--seconds S] [--csv | --json]\n"
     "One line per temperature (time, degrees C, source): the module's automatic\n"
     "frames, and with --every a read every S seconds; until Ctrl+C (exit 0) or S\n"
     "seconds.\n"
     "  --every S       read the temperature every S seconds, 0.2-3600\n"
     "  --seconds S     stop after S seconds (at most 86400)\n"
     "  --csv           the columns of the window's CSV export, with a header\n"
     "  --json          one JSON object a line\n"
     "  --retries N     ask again up to N times (0-10, default 1)\n"},
    {"diagnose",
     "Usage: vn47p-cli [PORT OPTIONS] diagnose [--seconds S] [--json]\n"
     "Listens to the line for the first 40% of S seconds (default 6) without sending,\n"
     "then reads 0x000A-0x000B and the temperature again and again, and prints one\n"
     "report: per station its turnaround (min, median, max), the period it really\n"
     "sends at against what 0x000B says, its jitter, its unanswered requests, CRC\n"
     "errors, replies that cannot be told and echo faults; for the line, CRC errors,\n"
     "stray bytes and noise while idle; and a line of advice where something is off.\n"
     "  --seconds S     how long it listens and reads\n"
     "  --json          one JSON object\n"},
};

} // namespace

// The row's text followed by the port options, which are kept once here instead of in each row;
// the timeout limits are filled in from the constants that the parser checks against. An unknown
// command gives an empty string.
std::string CommandHelp(const std::string &command) {
    for (const CommandHelpRow &row : CommandHelps)
        if (command == row.command)
            return std::string(row.text) +
                   "\nPORT OPTIONS: --com N | --device PATH|URL, --baud RATE, --parity P, --stop N,\n"
                   "--address A, --timeout MS (" +
                   std::to_string(MinTimeoutMs) + "-" + std::to_string(MaxTimeoutMs) +
                   "); 'vn47p-cli --help' tells them, and the settings.\n";
    return {};
}

// Rewrites text from the user for one line of a message: control characters and bytes that are no
// valid UTF-8 become visible escapes, and the text is cut after QuotedChars characters. An escape
// counts as one character, or one for a two-byte control, however many it prints, so the result
// can be longer than that limit.
std::string Echo(const std::string &arg) {
    std::string out;
    std::size_t chars = 0, i = 0;
    for (; i < arg.size() && chars < QuotedChars; ++chars) {
        // A length of 0 is taken as a byte that starts no valid sequence. It is escaped alone and
        // i moves on by one; appending n bytes for it would never advance i.
        const std::size_t n = device::Utf8SequenceLength(arg, i);
        const auto c = static_cast<unsigned char>(arg[i]);
        if (n == 0 || c < 0x20 || c == 0x7F) {
            out += Escape(c);
            ++i;
            continue;
        }
        // U+0080-U+009F are control characters too: a terminal may take U+009B for CSI.
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(arg[i + 1]) < 0xA0) {
            // Both bytes are escaped and skipped together, so U+009B comes out as \xC2\x9B.
            out += Escape(c) + Escape(static_cast<unsigned char>(arg[i + 1]));
            i += 2;
            continue;
        }
        // Copied as a whole sequence, so the cut at QuotedChars never falls inside a multi-byte
        // character.
        out.append(arg, i, n);
        i += n;
    }
    // i stops short of the end only when the limit ended the loop; a text of exactly QuotedChars
    // characters gets no dots.
    if (i < arg.size())
        out += "...";
    return out;
}

std::string Quote(const std::string &arg) { return "'" + Echo(arg) + "'"; }

// rfind from position 0 can match only at the start, which makes it a prefix test. The match is
// case-sensitive, and any other text counts as a local device path.
bool IsNetworkDevice(const std::string &device) {
    return device.rfind("tcp://", 0) == 0 || device.rfind("modbus-tcp://", 0) == 0;
}

// A count given on the command line wins, 0 included. A scan defaults to none because each retry
// would cost every silent address or port its full wait again.
int RetriesFor(const Invocation &inv) {
    if (inv.retries)
        return *inv.retries;
    return inv.command == "scan" ? 0 : DefaultRetries;
}

// Stops at the first refusal and returns its text in error. inv then holds whatever was read up to
// that point, so a caller has to look at error before using it.
ParseResult ParseCommandLine(const std::vector<std::string> &args) {
    ParseResult r;
    Invocation &inv = r.inv;
    auto fail = [&r](const std::string &msg) {
        r.error = msg;
        return r;
    };
    std::vector<std::string> given;  // options seen, for the checks against the command
    // Unset means --wait was not given; an empty text means it was given without a value, which is
    // refused once the text is read in the unit of the command.
    std::optional<std::string> waitText;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Taken before options are split and recorded, so repeating it is no error, while
        // "--help=x" falls through and is refused as an unknown option.
        if (a == "--help" || a == "-h") {
            inv.help = true;
            continue;
        }
        if (a == "--version") {
            inv.version = true;
            continue;
        }
        // The length test comes first because a[1] is read after it; an empty argument or a lone
        // dash therefore counts as a word, not an option.
        if (a.size() < 2 || a[0] != '-' || (a[1] >= '0' && a[1] <= '9')) {
            // Not an option: the command, then its operands (a negative offset such as
            // offset=-1.5 never starts with a dash, but a bare "-1" would, and is an operand).
            if (inv.command.empty()) {
                if (!IsCommand(a))
                    return fail("unknown command " + Quote(a));
                inv.command = a;
            } else {
                inv.operands.push_back(a);
            }
            continue;
        }
        // Split at the first equals sign only: "--set=offset=-0.5" gives the name "--set" and the
        // value "offset=-0.5".
        std::string name = a, value;
        bool hasValue = false;
        if (const std::size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        // Uses the value after the equals sign or else the next argument, whatever that looks
        // like: "--com --json" hands "--json" to the number check, which refuses it. It moves i
        // past the argument it takes, so each option may call it only once.
        auto takeValue = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        // --set is the one option given once for each value it overrides.
        if (name != "--set" && std::find(given.begin(), given.end(), name) != given.end())
            return fail(Echo(name) + " is given twice");
        given.push_back(name);
        long n = 0;
        if (name == "--json") {
            if (hasValue)
                return fail("--json takes no value");
            inv.json = true;
        } else if (name == "--csv") {
            if (hasValue)
                return fail("--csv takes no value");
            inv.csv = true;
        } else if (name == "--every") {
            // The order of the tests matters: n holds the parsed value only after ParseSecondsMs
            // succeeds, and only then can the lower limit be compared.
            if (!takeValue() || !ParseSecondsMs(value, MaxEveryMs, n) || n < MinEveryMs)
                return fail("--every needs a number of seconds from 0.2 to 3600");
            inv.everyMs = static_cast<int>(n);
        } else if (name == "--com") {
            if (!takeValue() || !ParseWholeText(value, 1, 100, n))
                return fail("--com needs a port number from 1 to 100");
            inv.com = static_cast<int>(n);
        } else if (name == "--device") {
            if (!takeValue() || value.empty())
                return fail("--device needs the path of a serial device");
            inv.device = value;
        } else if (name == "--baud") {
            // The bounds keep n within an int before the cast; which rates are really accepted is
            // for IsPcRate to say.
            if (!takeValue() || !ParseWholeText(value, 1, 100000000, n) || !device::IsPcRate(static_cast<int>(n)))
                return fail("--baud needs one of " + device::PcRatesText());
            inv.line.baud = static_cast<int>(n);
        } else if (name == "--parity") {
            if (!takeValue())
                return fail("--parity needs none, odd or even");
            if (value == "none")
                inv.line.parity = Parity::None;
            else if (value == "odd")
                inv.line.parity = Parity::Odd;
            else if (value == "even")
                inv.line.parity = Parity::Even;
            else
                return fail("--parity needs none, odd or even");
        } else if (name == "--stop") {
            if (!takeValue() || (value != "1" && value != "2"))
                return fail("--stop needs 1 or 2 (a PC port has no 1.5 stop bits with 8 data bits)");
            inv.line.stopBits = value == "1" ? 1 : 2;
        } else if (name == "--address") {
            if (!takeValue() || !ParseWholeText(value, device::StationRule.lo, device::StationRule.hi, n))
                return fail(std::string("--address needs ") + device::StationRule.english);
            inv.address = static_cast<int>(n);
        } else if (name == "--timeout") {
            if (!takeValue() || !ParseWholeText(value, MinTimeoutMs, MaxTimeoutMs, n))
                return fail("--timeout needs milliseconds from " + std::to_string(MinTimeoutMs) + " to " +
                            std::to_string(MaxTimeoutMs));
            inv.timeoutMs = static_cast<int>(n);
        } else if (name == "--retries") {
            if (!takeValue() || !ParseWholeText(value, 0, MaxRetries, n))
                return fail("--retries needs a count from 0 to " + std::to_string(MaxRetries));
            inv.retries = static_cast<int>(n);
        } else if (name == "--wait") {
            // Seconds for reset, milliseconds for scan --bus: read once the command is known.
            if (!takeValue())
                value.clear();
            waitText = value;
        } else if (name == "--set") {
            if (!takeValue() || value.find('=') == std::string::npos)
                return fail("--set needs NAME=VALUE");
            // Judged here, so that its refusal names the option rather than the profile.
            const std::string setting = value.substr(0, value.find('='));
            const device::NamedSetting *s = device::FindNamedSetting(setting);
            if (!s)
                return fail("--set " + Echo(value) + ": unknown setting " + Quote(setting) + "; the settings are " +
                            device::NamedSettingList());
            if (!s->writable)
                return fail("--set " + Echo(value) + ": " + s->name + " cannot be written: it is read only");
            for (const std::string &earlier : inv.sets)
                if (earlier.substr(0, earlier.find('=')) == setting)
                    return fail("--set " + Echo(value) + ": " + s->name + " is given twice");
            // The value is everything after the first equals sign. The result serves only to judge
            // it; what is kept is the NAME=VALUE text, which apply later lays over the profile.
            const device::ParsedValue parsed = device::ParseNamedWrite(*s, value.substr(value.find('=') + 1));
            if (!parsed.value)
                return fail("--set " + Echo(value) + ": " + parsed.reason);
            inv.sets.push_back(value);
        } else if (name == "--report") {
            if (!takeValue() || value.empty())
                return fail("--report needs the path of a file to append to");
            inv.report = value;
        } else if (name == "--yes") {
            if (hasValue)
                return fail("--yes takes no value");
            inv.yes = true;
        } else if (name == "--bus") {
            if (hasValue)
                return fail("--bus takes no value");
            inv.bus = true;
        } else if (name == "--addresses") {
            if (!takeValue())
                value.clear();
            if (!ParseRange(value, 1, 247, inv.firstAddress, inv.lastAddress))
                return fail("--addresses needs a range of station addresses from 1 to 247 such as 1-32");
        } else if (name == "--ports") {
            if (!takeValue())
                return fail("--ports needs a range of port numbers such as 1-16");
            if (!ParseRange(value, 1, 100, inv.firstPort, inv.lastPort))
                return fail("--ports needs a range of port numbers from 1 to 100 such as 1-16");
        } else if (name == "--seconds") {
            // "0" and "0.000" parse as valid seconds, so a run of no length is refused here.
            if (!takeValue() || !ParseSecondsMs(value, 86400000, n) || n == 0)
                return fail("--seconds needs a number of seconds above 0, at most 86400 (one day)");
            inv.secondsMs = static_cast<int>(n);
        } else {
            return fail("unknown option " + Echo(name));
        }
    }
    // Leaves before the checks below, so help and version need neither a command nor a port. A bad
    // option anywhere on the line has still been refused by then.
    if (inv.help || inv.version)
        return r;
    if (inv.command.empty())
        return fail("no command given");

    // Options without a row here, which are the port options and --timeout, pass this table for
    // every command. A new option that suits only some commands needs a row, or the others would
    // accept it and ignore it.
    const CommandOption own[] = {
        {"--json", {"read", "scan", "log", "diagnose"}},
        {"--csv", {"log"}},
        {"--every", {"log"}},
        {"--wait", {"reset", "scan"}},
        {"--ports", {"scan"}},
        {"--bus", {"scan"}},
        {"--set", {"apply"}},
        {"--report", {"apply"}},
        {"--yes", {"write", "apply"}},
        {"--addresses", {"scan"}},
        {"--seconds", {"monitor", "log", "diagnose"}},
        // reset repeats its request until --wait runs out, and monitor sends nothing.
        {"--retries", {"read", "write", "restart", "scan", "log", "apply"}},
    };
    for (const CommandOption &o : own) {
        if (std::find(given.begin(), given.end(), o.name) == given.end())
            continue;
        if (std::find(o.commands.begin(), o.commands.end(), inv.command) == o.commands.end()) {
            // Joins the commands for the message: three of them read "monitor, log or diagnose", a
            // single one stands alone.
            std::string with;
            for (std::size_t k = 0; k < o.commands.size(); ++k)
                with += (k == 0 ? "" : k + 1 == o.commands.size() ? " or " : ", ") + o.commands[k];
            return fail(std::string(o.name) + " goes with " + with + ", not " + inv.command);
        }
    }
    const auto was = [&given](const char *option) { return std::find(given.begin(), given.end(), option) != given.end(); };
    // Records that a line option was typed even when its value equals the default, which comparing
    // the settings could not show.
    inv.lineGiven = was("--baud") || was("--parity") || was("--stop");
    // The device server sets the serial line itself; a setting here would be silently ignored.
    if (IsNetworkDevice(inv.device))
        for (const char *option : {"--baud", "--parity", "--stop"})
            if (was(option))
                return fail(std::string(option) + " cannot be given for a network port: its device server or gateway "
                            "owns the line settings");
    // The same option in two units: "--wait 50" is 50 ms for scan --bus, while "--wait 2.5" is
    // 2500 ms for reset. The table above has already refused it for other commands, so the last
    // branch is reset alone.
    if (waitText) {
        long n = 0;
        if (inv.command == "scan" && !inv.bus)
            return fail("--wait goes with reset or scan --bus, not scan without --bus");
        if (inv.command == "scan") {
            if (!ParseWholeText(*waitText, 0, MaxTurnaroundMs, n))
                return fail("--wait needs the module's turnaround in milliseconds, 0 to " + std::to_string(MaxTurnaroundMs));
            inv.waitMs = static_cast<int>(n);
        } else {
            if (!ParseSecondsMs(*waitText, 3600000, n))
                return fail("--wait needs seconds from 0 to 3600");
            inv.waitMs = static_cast<int>(n);
        }
    } else if (inv.command == "scan" && inv.bus) {
        // Only scan --bus gets its default here; reset without --wait keeps the value Invocation
        // starts with.
        inv.waitMs = DefaultTurnaroundMs;
    }
    const bool hasPort = inv.com || !inv.device.empty();
    if (inv.com && !inv.device.empty())
        return fail("use either --com or --device, not both");
    if (inv.command == "scan" && inv.bus) {
        if (was("--ports"))
            return fail("scan --bus asks every address on one port: give --com N or --device PATH instead of --ports");
        if (was("--address"))
            return fail("scan --bus asks every address in turn: give --addresses A-B instead of --address");
        if (!hasPort)
            return fail("no port: scan --bus needs --com N or --device PATH");
    } else if (inv.command == "scan") {
        if (was("--addresses"))
            return fail("--addresses goes with scan --bus, not scan without it");
        // The search tries every rate with the broadcast address: settings given would be ignored.
        for (const char *option : {"--baud", "--parity", "--stop", "--address"})
            if (was(option))
                return fail(std::string(option) + " goes with scan --bus; scan without it tries every rate the "
                            "window's detection tries, at the broadcast address");
        if (hasPort)
            return fail("scan tries ports by number: give --ports A-B instead of --com or --device");
    } else if (!hasPort) {
        return fail("no port: give --com N or --device PATH");
    }
    // RunApply takes the first operand without looking whether there is one, and relies on this
    // check. The message reads operands[1] only when there are at least two.
    if (inv.command == "apply" && inv.operands.size() != 1)
        return fail(inv.operands.empty() ? "apply needs the profile's file, as read --json writes it"
                                         : "apply takes one profile: " + Quote(inv.operands[1]));
    if (inv.command == "write" && inv.operands.empty())
        return fail("write needs at least one NAME=VALUE");
    // Only log can get here with both: the table has refused --csv for every other command.
    if (inv.csv && inv.json)
        return fail("use either --csv or --json, not both");
    if ((inv.command == "restart" || inv.command == "reset" || inv.command == "scan" || inv.command == "monitor" ||
         inv.command == "log" || inv.command == "diagnose") &&
        !inv.operands.empty())
        return fail(inv.command + " takes no operand: " + Quote(inv.operands[0]));
    // Function 06 to station 0 would reach every module on the line, and none of them answers.
    // The temperature log is one module's: every module on the line answers a broadcast read.
    if (inv.address == 0 && (inv.command == "write" || inv.command == "restart" || inv.command == "reset" ||
                             inv.command == "log" || inv.command == "apply"))
        return fail("--address 0 is the broadcast address: " + inv.command +
                    " needs the module's own address (1-247)");
    // Address 0 is still allowed here for read, monitor and diagnose.
    return r;
}

} // namespace vn47p::cli
