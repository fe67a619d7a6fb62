// vn47p-cli: commissioning VN47-P modules from the command line.
#include "CliOptions.h"
#include "Commands.h"
#include "Line.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

using namespace vn47p::cli;

int main(int argc, char **argv) {
    const ParseResult parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.inv.help) {
        const std::string own = CommandHelp(parsed.inv.command);
        return Out(own.empty() ? HelpText() : own) ? ExitDone : ExitOutput;
    }
    if (parsed.inv.version)
        return Out(VersionText()) ? ExitDone : ExitOutput;
    // The command on the line, wherever it stands among the options: its help is the one a
    // usage error points at.
    for (int i = 1; i < argc; ++i)
        if (!CommandHelp(argv[i]).empty()) {
            SetUsageCommand(argv[i]);
            break;
        }
    if (!parsed.error.empty())
        return UsageError(parsed.error);

    // The serial layer's notifiers and every wait run in its event loop.
    QCoreApplication app(argc, argv);
    CatchSignals();

    const Invocation &inv = parsed.inv;
    int rc = ExitUsage;
    if (inv.command == "read")
        rc = RunRead(inv);
    else if (inv.command == "write")
        rc = RunWrite(inv);
    else if (inv.command == "restart")
        rc = RunRestart(inv);
    else if (inv.command == "reset")
        rc = RunReset(inv);
    else if (inv.command == "scan")
        rc = RunScan(inv);
    else if (inv.command == "monitor")
        rc = RunMonitor(inv);
    else if (inv.command == "log")
        rc = RunLog(inv);
    else if (inv.command == "diagnose")
        rc = RunDiagnose(inv);
    else if (inv.command == "apply")
        rc = RunApply(inv);
    // A run stopped by a failed write to standard output ends as that, whatever it was at.
    return OutputFailed() ? ExitOutput : rc;
}
