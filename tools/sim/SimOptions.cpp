#include "SimOptions.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace vn47p::sim {

int baudCodeOf(int rate) {
    for (int i = 0; i < BaudTableSize; ++i)
        if (BaudTable[i] == rate && i != UnusableBaudCode)
            return i;
    return -1;
}

const char *parityName(int code) {
    switch (code) {
    case 0: return "none";
    case 1: return "odd";
    case 2: return "even";
    default: return "?";
    }
}

const char *stopBitsName(int code) {
    switch (code) {
    case 0: return "1";
    case 1: return "1.5";
    case 2: return "2";
    default: return "?";
    }
}

namespace {

// Whole decimal numbers, or hexadecimal with 0x, inside [lo, hi].
bool toInt(const std::string &text, long lo, long hi, long &out) {
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

std::string usageText() {
    return "Usage: vn47p-sim [--com N | --link PATH] [options]\n"
           "Serves a VN47-P temperature transmitter module on a pseudo-terminal.\n"
           "\n"
           "Where it listens:\n"
           "  --com N           register the port as COM N (1-100): the entry comN in\n"
           "                    $VN47P_PORTS_DIR, else $XDG_CONFIG_HOME/vn47p-debug/ports\n"
           "                    (~/.config/vn47p-debug/ports when that is unset),\n"
           "                    removed again on exit\n"
           "  --link PATH       make a symbolic link to the port at PATH instead\n"
           "\n"
           "The module:\n"
           "  --address A       station address, 1-247 (default 1)\n"
           "  --baud RATE       the module's baud rate (default 9600): 300 600 1200 2400\n"
           "                    4800 9600 19200 38400 56000 57600 115200\n"
           "  --parity P        none, odd or even (default none)\n"
           "  --stop N          stop bits, 1 or 2 (default 1)\n"
           "  --id N            hardware ID, 0-65535 (default: random at each start)\n"
           "  --sensor-error    the sensor is broken: the temperature reads -2048\n"
           "\n"
           "Faults:\n"
           "  --no-reply        ignore every request\n"
           "  --delay MS        wait MS milliseconds before each reply\n"
           "  --split MS        send each reply in two parts, MS milliseconds apart\n"
           "  --crc-errors P    corrupt the CRC of P percent of the frames sent (0-100)\n"
           "  --noise           send stray bytes between frames\n"
           "  --exception CODE  answer every request with Modbus exception CODE (1-11)\n"
           "  --flood BYTES     follow the first reply with BYTES stray bytes, sent\n"
           "                    without a pause at the line's rate\n"
           "\n"
           "  --log             print each frame received and sent, with a time stamp\n"
           "  --help            show this text\n"
           "Every option that takes a value also takes it as --option=VALUE.\n"
           "\n"
           "The module answers only while the tool's side of the port is set to the\n"
           "module's baud rate and stop bits, with 8 data bits. A pseudo-terminal does\n"
           "not carry parity, so parity is stored and reported but cannot be checked.\n";
}

ParseResult parseOptions(const std::vector<std::string> &args) {
    ParseResult r;
    Options &o = r.options;
    auto fail = [&r](const std::string &msg) {
        r.error = msg;
        return r;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        // "--name=value" and "--name value" are the same option.
        std::string a = args[i];
        std::optional<std::string> attached;
        if (a.rfind("--", 0) == 0) {
            if (const std::size_t eq = a.find('='); eq != std::string::npos) {
                attached = a.substr(eq + 1);
                a.erase(eq);
            }
        }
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
        const bool isFlag = a == "--help" || a == "-h" || a == "--sensor-error" || a == "--no-reply" ||
                            a == "--noise" || a == "--log";
        if (isFlag && attached)
            return fail(a + " takes no value");
        std::string v;
        long n = 0;
        if (a == "--help" || a == "-h") {
            r.help = true;
        } else if (a == "--com") {
            if (!value(v) || !toInt(v, 1, 100, n))
                return fail("--com needs a port number from 1 to 100");
            o.com = static_cast<int>(n);
        } else if (a == "--link") {
            if (!value(v) || v.empty())
                return fail("--link needs a path");
            o.link = v;
        } else if (a == "--address") {
            if (!value(v) || !toInt(v, 1, 247, n))
                return fail("--address needs a station address from 1 to 247");
            o.address = static_cast<int>(n);
        } else if (a == "--baud") {
            if (!value(v) || !toInt(v, 1, 1000000, n) || baudCodeOf(static_cast<int>(n)) < 0)
                return fail("--baud needs one of 300 600 1200 2400 4800 9600 19200 38400 56000 57600 115200");
            o.baudCode = baudCodeOf(static_cast<int>(n));
        } else if (a == "--parity") {
            if (!value(v))
                return fail("--parity needs none, odd or even");
            if (v == "none")
                o.parityCode = 0;
            else if (v == "odd")
                o.parityCode = 1;
            else if (v == "even")
                o.parityCode = 2;
            else
                return fail("--parity needs none, odd or even");
        } else if (a == "--stop") {
            if (!value(v) || (v != "1" && v != "2"))
                return fail("--stop needs 1 or 2");
            o.stopCode = v == "1" ? 0 : 2;
        } else if (a == "--id") {
            if (!value(v) || !toInt(v, 0, 65535, n))
                return fail("--id needs a number from 0 to 65535");
            o.id = static_cast<std::uint16_t>(n);
        } else if (a == "--sensor-error") {
            o.sensorError = true;
        } else if (a == "--no-reply") {
            o.noReply = true;
        } else if (a == "--delay") {
            if (!value(v) || !toInt(v, 0, 600000, n))
                return fail("--delay needs milliseconds from 0 to 600000");
            o.delayMs = static_cast<int>(n);
        } else if (a == "--split") {
            if (!value(v) || !toInt(v, 0, 600000, n))
                return fail("--split needs milliseconds from 0 to 600000");
            o.splitMs = static_cast<int>(n);
        } else if (a == "--crc-errors") {
            if (!value(v) || !toInt(v, 0, 100, n))
                return fail("--crc-errors needs a percentage from 0 to 100");
            o.crcErrorPercent = static_cast<int>(n);
        } else if (a == "--noise") {
            o.noise = true;
        } else if (a == "--exception") {
            if (!value(v) || !toInt(v, 1, 11, n))
                return fail("--exception needs a Modbus exception code from 1 to 11");
            o.exceptionCode = static_cast<int>(n);
        } else if (a == "--flood") {
            if (!value(v) || !toInt(v, 1, 1000000, n))
                return fail("--flood needs a byte count from 1 to 1000000");
            o.floodBytes = static_cast<int>(n);
        } else if (a == "--log") {
            o.log = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            return fail("unexpected argument " + a);
        }
    }
    if (o.com && !o.link.empty())
        return fail("use either --com or --link, not both");
    return r;
}

} // namespace vn47p::sim
