// vn47p-cli: commissioning VN47-P modules from the command line.
#include "CliOptions.h"
#include "Commands.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using namespace vn47p::cli;

namespace {

void onSignal(int) { g_interrupted = 1; }

} // namespace

int main(int argc, char **argv) {
    const ParseResult parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.inv.help) {
        std::fputs(HelpText().c_str(), stdout);
        return ExitDone;
    }
    if (!parsed.error.empty())
        return UsageError(parsed.error);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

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
        rc = RunMonitor(inv, argc, argv);
    if (rc == ExitInterrupted)
        Complain("interrupted");
    return rc;
}
