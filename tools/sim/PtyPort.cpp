#include "PtyPort.h"

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vn47p::sim {

PtyPort::~PtyPort() {
    if (watch_ >= 0)
        ::close(watch_);
    if (keeper_ >= 0)
        ::close(keeper_);
    if (master_ >= 0)
        ::close(master_);
}

bool PtyPort::open(std::string &error) {
    int slave = -1;
    char name[PATH_MAX] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    slavePath_ = name;
    // Bytes written to the master stay queued in the slave's input until somebody reads them,
    // across closes and reopens of the slave: the tool would read old frames at its next open.
    // A real port drops them, so we hold one slave descriptor of our own through which we
    // discard what the tool left unread whenever it closes or opens the port. Holding it from
    // the start also keeps it usable after the tool claims the port exclusively (TIOCEXCL).
    keeper_ = slave;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(keeper_, F_SETFD, FD_CLOEXEC);

    // With our descriptor open the master never reports a hang-up, so the tool's opens and
    // closes are learnt from inotify; our own open came before the watch and is not counted.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0) {
        error = std::string("cannot watch the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    return true;
}

ToolEvents PtyPort::takeEvents() {
    ToolEvents ev;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(watch_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (char *p = buf; p < buf + n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(p);
            if (e->mask & IN_OPEN)
                ev.opens.push_back(true);
            if (e->mask & IN_CLOSE)
                ev.opens.push_back(false);
            if (e->mask & IN_Q_OVERFLOW)
                ev.overflow = true;
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    return ev;
}

int PtyPort::discardToolInput() {
    int pending = 0;
    if (ioctl(keeper_, FIONREAD, &pending) != 0)
        pending = 0;
    tcflush(keeper_, TCIFLUSH);
    return pending;
}

std::optional<bool> PtyPort::openElsewhere() const {
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    const std::string self = std::to_string(::getpid());
    bool found = false;
    for (const dirent *p; !found && (p = ::readdir(proc));) {
        char *end = nullptr;
        std::strtol(p->d_name, &end, 10);
        if (end == p->d_name || *end || self == p->d_name)
            continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR *dir = ::opendir(fds.c_str());
        if (!dir)
            continue;  // gone, or another user's
        while (const dirent *f = ::readdir(dir)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && slavePath_.compare(0, std::string::npos, target, static_cast<std::size_t>(n)) == 0) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
    }
    ::closedir(proc);
    return found;
}

} // namespace vn47p::sim
