// vn47p-sim: a VN47-P module on a pseudo-terminal.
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

std::string portsDir() {
    if (const char *d = std::getenv("VN47P_PORTS_DIR"); d && *d)
        return d;
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/vn47p-debug/ports";
}

bool makeDirs(const std::string &path, std::string &error) {
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Replaces only a link left dangling by an earlier run; anything else might be somebody's port.
bool makeLink(const std::string &target, const std::string &entry, std::string &error) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) == 0) {
        struct stat to {};
        if (S_ISLNK(st.st_mode) && ::stat(entry.c_str(), &to) != 0 && errno == ENOENT) {
            ::unlink(entry.c_str());
        } else {
            error = entry + " already exists; remove it or choose another port";
            return false;
        }
    }
    if (::symlink(target.c_str(), entry.c_str()) != 0) {
        error = "cannot create " + entry + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void removeLink(const std::string &target, const std::string &entry) {
    char buf[4096];
    const ssize_t n = ::readlink(entry.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target)
        ::unlink(entry.c_str());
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
        std::fprintf(stderr, "vn47p-sim: %s\n%s", parsed.error.c_str(), usageText().c_str());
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

    PtyPort port;
    std::string error;
    if (!port.open(error)) {
        std::fprintf(stderr, "vn47p-sim: %s\n", error.c_str());
        return 1;
    }
    Simulator sim(opt, port, g_stopPipe[0]);
    if (!sim.init(error)) {
        std::fprintf(stderr, "vn47p-sim: %s\n", error.c_str());
        return 1;
    }

    std::string entry;
    std::string where = port.slavePath();
    if (opt.com) {
        const std::string dir = portsDir();
        entry = dir + "/com" + std::to_string(*opt.com);
        if (!makeDirs(dir, error) || !makeLink(port.slavePath(), entry, error)) {
            std::fprintf(stderr, "vn47p-sim: %s\n", error.c_str());
            return 1;
        }
        where += " as COM" + std::to_string(*opt.com) + " (" + entry + ")";
    } else if (!opt.link.empty()) {
        entry = opt.link;
        if (!makeLink(port.slavePath(), entry, error)) {
            std::fprintf(stderr, "vn47p-sim: %s\n", error.c_str());
            return 1;
        }
        where += " (" + entry + ")";
    }

    std::printf("vn47p-sim listening on %s: %s; parity is not checked on a pseudo-terminal\n", where.c_str(),
                sim.settingsText().c_str());
    std::fflush(stdout);

    sim.run();

    if (!entry.empty())
        removeLink(port.slavePath(), entry);
    return 0;
}
