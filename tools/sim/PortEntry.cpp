#include "PortEntry.h"

#include "SimOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn47p::sim {

namespace {

struct Record {
    long pid = 0;
    std::string target;
};

// "pid\ntarget\n", as publish() writes it; a file cut short reads as no record.
Record readRecord(int fd) {
    Record r;
    char buf[4096];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n <= 0)
        return r;
    const std::string text(buf, static_cast<std::size_t>(n));
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos)
        return r;
    r.pid = std::strtol(text.substr(0, first).c_str(), nullptr, 10);
    r.target = text.substr(first + 1, second - first - 1);
    return r;
}

std::string readLink(const std::string &path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string failure(const std::string &what, const std::string &path) {
    const int e = errno;
    return what + " " + quoted(path) + ": " + std::strerror(e);
}

} // namespace

std::string PortEntry::lockPathFor(const std::string &entry) {
    const std::size_t slash = entry.rfind('/');
    if (slash == std::string::npos)
        return "." + entry + ".lock";
    return entry.substr(0, slash + 1) + "." + entry.substr(slash + 1) + ".lock";
}

PortEntry::~PortEntry() { release(); }

bool PortEntry::claim(const std::string &entry, std::string &error) {
    release();
    entry_ = entry;
    lockPath_ = lockPathFor(entry);
    // A simulator that is exiting removes its lock file while it still holds the lock; we may
    // have opened that file just before it went, and then hold a lock on a name-less file.
    // Only a lock on the file the path still names counts, so go again in that case.
    for (int attempt = 0; attempt < 10 && lockFd_ < 0; ++attempt) {
        const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            error = failure("cannot create", lockPath_);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            const Record owner = readRecord(fd);
            ::close(fd);
            if (why == EWOULDBLOCK)
                error = quoted(entry) + " belongs to a running vn47p-sim" +
                        (owner.pid > 0 ? " (pid " + std::to_string(owner.pid) + ")" : std::string()) +
                        "; stop it or choose another port";
            else
                error = "cannot lock " + quoted(lockPath_) + ": " + std::strerror(why);
            return false;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::lstat(lockPath_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            lockFd_ = fd;
        else
            ::close(fd);
    }
    if (lockFd_ < 0) {
        error = "cannot lock " + quoted(lockPath_) + ": it keeps being replaced";
        return false;
    }

    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        error = failure("cannot look at", entry);
        release();
        return false;
    }
    const Record previous = readRecord(lockFd_);
    if (S_ISLNK(st.st_mode) && !previous.target.empty() && readLink(entry) == previous.target) {
        if (::unlink(entry.c_str()) == 0 || errno == ENOENT)
            return true;
        error = failure("cannot remove the stale", entry);
    } else {
        error = quoted(entry) + " already exists and no vn47p-sim owns it; remove it or choose another port";
    }
    release();
    return false;
}

bool PortEntry::publish(const std::string &target, std::string &error) {
    if (lockFd_ < 0) {
        error = "no claim on " + quoted(entry_);
        return false;
    }
    // The record goes first: killed between the two steps, we leave a record and no link,
    // which the next claim passes over; a link without its record would never be cleared.
    const std::string record = std::to_string(::getpid()) + "\n" + target + "\n";
    if (::ftruncate(lockFd_, 0) != 0 ||
        ::pwrite(lockFd_, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
        error = failure("cannot write", lockPath_);
        return false;
    }
    if (::symlink(target.c_str(), entry_.c_str()) != 0) {
        error = failure("cannot create", entry_);
        return false;
    }
    target_ = target;
    return true;
}

void PortEntry::release() {
    if (lockFd_ < 0)
        return;
    if (!target_.empty() && readLink(entry_) == target_)
        ::unlink(entry_.c_str());
    // Removed while we still hold the lock; claim() copes with a rival that opened it first.
    ::unlink(lockPath_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
    target_.clear();
}

} // namespace vn47p::sim
