#include "Commands.h"

namespace vn47p::cli {

int RunMonitor(const Invocation &, int, char **) {
    Complain("monitor: not built yet");
    return ExitUsage;
}

} // namespace vn47p::cli
