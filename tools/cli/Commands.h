#pragma once
// The commands of vn47p-cli. Each prints its result on standard output and anything that went
// wrong as one line on standard error, and gives the program's exit code.
#include "CliOptions.h"

#include <csignal>

namespace vn47p::cli {

enum ExitCode {
    ExitDone = 0,
    ExitUsage = 1,      // bad usage, or a value refused before anything was sent
    ExitPort = 2,       // the port could not be opened, or stopped working
    ExitNoAnswer = 3,   // no answer, or only a spoiled one
    ExitRefused = 4,    // an exception reply, or a read-back or echo that differs
    ExitInterrupted = 130,
};

// Set by SIGINT and SIGTERM: a command stops after the exchange under way, so the port is
// always let go of properly.
extern volatile std::sig_atomic_t g_interrupted;

// Prints "vn47p-cli: <message>" and the pointer to --help; gives ExitUsage.
int UsageError(const std::string &message);
void Complain(const std::string &message);

int RunRead(const Invocation &inv);
int RunWrite(const Invocation &inv);
int RunRestart(const Invocation &inv);
int RunReset(const Invocation &inv);
int RunScan(const Invocation &inv);
int RunMonitor(const Invocation &inv, int argc, char **argv);  // argc, argv for the Qt application it needs

std::string HelpText();

// The device a command talks to: --device as given, --com through the window's port map.
struct PortName {
    std::string path;   // what is opened
    std::string where;  // how messages name it: "COM3 (/dev/ttyUSB0)" or the path
};
// ExitDone, or ExitPort after saying why COMn names no device.
int ResolvePort(const Invocation &inv, PortName &port);

// How long a request waits for its reply: --timeout, or the window's wait, one second after
// the request left and the time of 30 characters more at the line's rate.
int ReplyWaitMs(const Invocation &inv, const LineSettings &line);

} // namespace vn47p::cli
