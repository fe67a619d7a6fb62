#include "CliOptions.h"

#include <algorithm>
#include <charconv>

namespace vn47p::cli {

bool operator==(const LineSettings &a, const LineSettings &b) {
    return a.baud == b.baud && a.parity == b.parity && a.stopBits == b.stopBits;
}

const std::vector<int> &PcRates() {
    static const std::vector<int> rates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return rates;
}

bool IsPcRate(int rate) { return std::find(PcRates().begin(), PcRates().end(), rate) != PcRates().end(); }

std::string PcRatesText() {
    std::string t;
    for (int r : PcRates())
        t += (t.empty() ? "" : " ") + std::to_string(r);
    return t;
}

const char *ParityName(Parity p) {
    switch (p) {
    case Parity::None: return "none";
    case Parity::Odd: return "odd";
    case Parity::Even: return "even";
    }
    return "none";
}

std::string LineText(const LineSettings &line) {
    return std::to_string(line.baud) + " bit/s, parity " + ParityName(line.parity) + ", " +
           std::to_string(line.stopBits) + (line.stopBits == 1 ? " stop bit" : " stop bits");
}

int BitsPerChar(const LineSettings &line) { return 1 + 8 + (line.parity == Parity::None ? 0 : 1) + line.stopBits; }

bool ParseWhole(const std::string &text, long lo, long hi, long &out) {
    const char *b = text.data();
    const char *e = b + text.size();
    if (b != e && *b == '+')
        ++b;
    // from_chars takes a minus but no plus, and never a blank: exactly the strict form wanted.
    if (b == e || *b == '+' || (b != text.data() && *b == '-'))
        return false;
    long v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool ParseSecondsMs(const std::string &text, long maxMs, long &out) {
    // By hand rather than strtod, whose decimal separator follows the user's locale.
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if ((whole.empty() && frac.empty()) || frac.size() > 3 || whole.size() > 7)
        return false;
    if (!std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !std::all_of(frac.begin(), frac.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (dot != std::string::npos && frac.empty()))
        return false;
    long ms = 0;
    for (char c : whole)
        ms = ms * 10 + (c - '0');
    ms *= 1000;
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

const char *const Commands[] = {"read", "write", "restart", "reset", "scan", "monitor"};

bool IsCommand(const std::string &s) {
    return std::find(std::begin(Commands), std::end(Commands), s) != std::end(Commands);
}

// Options that only one or two commands take, with the commands that take them.
struct CommandOption {
    const char *name;
    std::vector<std::string> commands;
};

} // namespace

ParseResult ParseCommandLine(const std::vector<std::string> &args) {
    ParseResult r;
    Invocation &inv = r.inv;
    auto fail = [&r](const std::string &msg) {
        r.error = msg;
        return r;
    };
    std::vector<std::string> given;  // options seen, for the checks against the command

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            inv.help = true;
            continue;
        }
        if (a.size() < 2 || a[0] != '-' || (a[1] >= '0' && a[1] <= '9')) {
            // Not an option: the command, then its operands (a negative offset such as
            // offset=-1.5 never starts with a dash, but a bare "-1" would, and is an operand).
            if (inv.command.empty()) {
                if (!IsCommand(a))
                    return fail("unknown command '" + a + "'");
                inv.command = a;
            } else {
                inv.operands.push_back(a);
            }
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        if (const std::size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        auto takeValue = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        if (std::find(given.begin(), given.end(), name) != given.end())
            return fail(name + " is given twice");
        given.push_back(name);
        long n = 0;
        if (name == "--json") {
            if (hasValue)
                return fail("--json takes no value");
            inv.json = true;
        } else if (name == "--com") {
            if (!takeValue() || !ParseWhole(value, 1, 100, n))
                return fail("--com needs a port number from 1 to 100");
            inv.com = static_cast<int>(n);
        } else if (name == "--device") {
            if (!takeValue() || value.empty())
                return fail("--device needs the path of a serial device");
            inv.device = value;
        } else if (name == "--baud") {
            if (!takeValue() || !ParseWhole(value, 1, 100000000, n) || !IsPcRate(static_cast<int>(n)))
                return fail("--baud needs one of " + PcRatesText());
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
            if (!takeValue() || !ParseWhole(value, 0, 247, n))
                return fail("--address needs a station address from 0 to 247");
            inv.address = static_cast<int>(n);
        } else if (name == "--timeout") {
            if (!takeValue() || !ParseWhole(value, 10, 600000, n))
                return fail("--timeout needs milliseconds from 10 to 600000");
            inv.timeoutMs = static_cast<int>(n);
        } else if (name == "--wait") {
            if (!takeValue() || !ParseSecondsMs(value, 3600000, n))
                return fail("--wait needs seconds from 0 to 3600");
            inv.waitMs = static_cast<int>(n);
        } else if (name == "--ports") {
            long first = 0, last = 0;
            if (!takeValue())
                return fail("--ports needs a range of port numbers such as 1-16");
            const std::size_t d = value.find('-');
            const bool ok = d == std::string::npos
                                ? ParseWhole(value, 1, 100, first) && (last = first, true)
                                : ParseWhole(value.substr(0, d), 1, 100, first) &&
                                      ParseWhole(value.substr(d + 1), 1, 100, last);
            if (!ok || first > last)
                return fail("--ports needs a range of port numbers from 1 to 100 such as 1-16");
            inv.firstPort = static_cast<int>(first);
            inv.lastPort = static_cast<int>(last);
        } else if (name == "--seconds") {
            if (!takeValue() || !ParseSecondsMs(value, 86400000, n) || n == 0)
                return fail("--seconds needs a number of seconds above 0");
            inv.secondsMs = static_cast<int>(n);
        } else {
            return fail("unknown option " + name);
        }
    }
    if (inv.help)
        return r;
    if (inv.command.empty())
        return fail("no command given");

    const CommandOption own[] = {
        {"--json", {"read", "scan"}},
        {"--wait", {"reset"}},
        {"--ports", {"scan"}},
        {"--seconds", {"monitor"}},
    };
    for (const CommandOption &o : own) {
        if (std::find(given.begin(), given.end(), o.name) == given.end())
            continue;
        if (std::find(o.commands.begin(), o.commands.end(), inv.command) == o.commands.end())
            return fail(std::string(o.name) + " goes with " + o.commands[0] +
                        (o.commands.size() > 1 ? " or " + o.commands[1] : std::string()) + ", not " + inv.command);
    }
    const bool hasPort = inv.com || !inv.device.empty();
    if (inv.com && !inv.device.empty())
        return fail("use either --com or --device, not both");
    if (inv.command == "scan") {
        if (hasPort)
            return fail("scan tries ports by number: give --ports A-B instead of --com or --device");
    } else if (!hasPort) {
        return fail("no port: give --com N or --device PATH");
    }
    if (inv.command == "write" && inv.operands.empty())
        return fail("write needs at least one NAME=VALUE");
    if ((inv.command == "restart" || inv.command == "reset" || inv.command == "scan" || inv.command == "monitor") &&
        !inv.operands.empty())
        return fail(inv.command + " takes no operand: '" + inv.operands[0] + "'");
    // Function 06 to station 0 would reach every module on the line, and none of them answers.
    if (inv.address == 0 && (inv.command == "write" || inv.command == "restart" || inv.command == "reset"))
        return fail("--address 0 is the broadcast address: " + inv.command +
                    " needs the module's own address (1-247)");
    return r;
}

} // namespace vn47p::cli
