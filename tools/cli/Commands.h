#pragma once
// The commands of vn47p-cli. Each prints its result on standard output and anything that went
// wrong as one line on standard error, and gives the program's exit code.
#include "CliOptions.h"

#include <string>

namespace vn47p::cli {

enum ExitCode {
    ExitDone = 0,
    ExitUsage = 1,      // bad usage, or a value refused before anything was sent
    ExitPort = 2,       // the port could not be opened, or stopped working
    ExitNoAnswer = 3,   // no answer, only a spoiled one, or one that cannot be told from automatic frames
    ExitRefused = 4,    // an exception reply, or a read-back or echo that differs
    ExitOutput = 5,     // standard output or the report could not be written (a full disk, /dev/full)
    ExitUnconfirmed = 6,  // a baud rate or parity through a network port without --yes: nothing written
    ExitInterrupted = 130,  // SIGINT, SIGTERM or SIGHUP: the port was let go of properly
};

// Prints "vn47p-cli: <message>" and the pointer to --help (the command's own, once the command
// is known); gives ExitUsage.
int UsageError(const std::string &message);
// The command whose help a usage error points at; "" for the general help.
void SetUsageCommand(const std::string &command);
void Complain(const std::string &message);
// Says "interrupted" and gives ExitInterrupted; after a failed write to standard output, gives
// ExitOutput and says nothing more.
int Interrupted();

// Writes text to standard output at once. The first write that fails is said on standard error
// and ends the run as a signal would, with ExitOutput: a result nobody gets is no result.
bool Out(const std::string &text);
bool OutputFailed();

int RunRead(const Invocation &inv);
int RunWrite(const Invocation &inv);
int RunRestart(const Invocation &inv);
int RunReset(const Invocation &inv);
int RunScan(const Invocation &inv);
int RunScanBus(const Invocation &inv);
int RunMonitor(const Invocation &inv);
int RunLog(const Invocation &inv);
// How long diagnose listens and reads unless --seconds says.
inline constexpr int DefaultDiagnoseMs = 6000;
int RunDiagnose(const Invocation &inv);
int RunApply(const Invocation &inv);

std::string HelpText();

// The device a command talks to: --com through the window's port map, --device as given.
struct PortName {
    int number = 0;     // the COM number the serial layer opens it by
    std::string path;   // what that number leads to
    std::string where;  // how messages name it: "COM3 (/dev/ttyUSB0)" or the path
    bool network = false;  // a network port: its server owns the line settings
};
// ExitDone, or ExitPort after saying why COMn names no device.
int ResolvePort(const Invocation &inv, PortName &port);
// "COM3 (/dev/ttyUSB0)", the device under its own name where the path is a link to it.
std::string PortLabel(int com, const std::string &path);

// How long a request waits for its reply: --timeout, or the window's wait, one second after
// the request left and the time of 30 characters more at the line's rate.
int ReplyWaitMs(const Invocation &inv, const LineSettings &line);

} // namespace vn47p::cli
