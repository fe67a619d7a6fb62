#pragma once
// The simulator's claim on a port entry (comN in the ports folder, or a --link path).
//
// Whether an old link may be replaced cannot be told from its target: after a SIGKILL the
// kernel hands the next pseudo-terminal the lowest free number, usually the very one the
// stale link names, so the link looks alive again. Ownership is therefore kept in a lock
// file beside the entry (".comN.lock"), locked with flock() for as long as the simulator
// runs and holding its pid and the target it linked. The kernel drops the lock with the
// process however it ends, so an unlocked lock file whose recorded target is still what
// the link points at is the trace of a simulator that died; anything else near the entry
// (a user's own link, a file, a live simulator) is left alone.
#include <string>
#include <sys/types.h>

namespace vn47p::sim {

class PortEntry {
public:
    PortEntry() = default;
    ~PortEntry(); // release()
    PortEntry(const PortEntry &) = delete;
    PortEntry &operator=(const PortEntry &) = delete;

    // Takes the lock for `entry` and clears a link that a dead simulator left there. Comes
    // before the pseudo-terminal is opened, so the old link is judged before its target can
    // be reused.
    bool claim(const std::string &entry, std::string &error);

    // Records `target` in the lock file, then links the entry to it.
    bool publish(const std::string &target, std::string &error);

    // Removes the entry while it still points at our target, then the lock file.
    void release();

    const std::string &path() const { return entry_; }
    static std::string lockPathFor(const std::string &entry);

private:
    std::string entry_;
    std::string lockPath_;
    std::string target_;
    int lockFd_ = -1;
};

} // namespace vn47p::sim
