// vn47p-sim: a VN47-P module, or several on one line, on a pseudo-terminal or a TCP port.
#include "NetPort.h"
#include "PortEntry.h"
#include "PtyPort.h"
#include "SimOptions.h"
#include "Simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vn47p::sim;

namespace {

int g_stopPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &c, 1);
}

// The tool's port map reads the same folder: $VN47P_PORTS_DIR, else the XDG config home
// (which counts only as an absolute path), else ~/.config.
bool portsDir(std::string &dir, std::string &error) {
    if (const char *d = std::getenv("VN47P_PORTS_DIR"); d && *d) {
        dir = d;
        return true;
    }
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        dir = std::string(config) + "/vn47p-debug/ports";
        return true;
    }
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
        error = "no ports folder: set HOME, XDG_CONFIG_HOME or VN47P_PORTS_DIR";
        return false;
    }
    dir = std::string(home) + "/.config/vn47p-debug/ports";
    return true;
}

bool makeDirs(const std::string &path, std::string &error) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            const int e = errno;
            error = "cannot create " + quoted(part) + ": " + std::strerror(e);
            return false;
        }
    }
    return true;
}

int failWith(const std::string &error) {
    std::fprintf(stderr, "vn47p-sim: %s\n", error.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const ParseResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "vn47p-sim: %s\nTry 'vn47p-sim --help'.\n", parsed.error.c_str());
        return 2;
    }
    const Options &opt = parsed.options;

    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vn47p-sim: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (opt.net != Options::Net::None) {
        NetPort port;
        if (!port.listen(opt.listenHost, opt.listenPort, error))
            return failWith(error);
        const bool loopback = opt.listenHost.rfind("127.", 0) == 0 || opt.listenHost == "::1";
        if (!loopback)
            std::fprintf(stderr,
                         "vn47p-sim: listening on %s, not the loopback: whoever reaches it can change the "
                         "module's settings\n",
                         port.where().c_str());
        Simulator sim(opt, port, g_stopPipe[0]);
        if (!sim.init(error))
            return failWith(error);
        const bool rtu = opt.net == Options::Net::RtuOverTcp;
        std::printf("vn47p-sim listening on %s://%s: %s; %s, no line settings to check\n",
                    rtu ? "tcp" : "modbus-tcp", port.where().c_str(), sim.settingsText().c_str(),
                    rtu ? "RTU frames over TCP" : "Modbus TCP");
        std::fflush(stdout);
        sim.run();
        return 0;
    }

    // The entry is claimed before the pseudo-terminal exists: see PortEntry.
    PortEntry entry;
    if (opt.com) {
        std::string dir;
        if (!portsDir(dir, error) || !makeDirs(dir, error) ||
            !entry.claim(dir + "/com" + std::to_string(*opt.com), error))
            return failWith(error);
    } else if (!opt.link.empty()) {
        if (!entry.claim(opt.link, error))
            return failWith(error);
    }

    PtyPort port;
    if (!port.open(error))
        return failWith(error);
    Simulator sim(opt, port, g_stopPipe[0]);
    if (!sim.init(error))
        return failWith(error);

    std::string where = port.slavePath();
    if (!entry.path().empty()) {
        if (!entry.publish(port.slavePath(), error))
            return failWith(error);
        if (opt.com)
            where += " as COM" + std::to_string(*opt.com);
        where += " (" + entry.path() + ")";
    }

    std::printf("vn47p-sim listening on %s: %s; parity is not checked on a pseudo-terminal\n", where.c_str(),
                sim.settingsText().c_str());
    std::fflush(stdout);

    sim.run();
    entry.release();
    return 0;
}
