#pragma once
// The module's end of a pseudo-terminal whose other end the tool opens as a serial port.
#include "Link.h"

#include <string>

namespace vn47p::sim {

class PtyPort : public Link {
public:
    PtyPort() = default;
    ~PtyPort() override;
    PtyPort(const PtyPort &) = delete;
    PtyPort &operator=(const PtyPort &) = delete;

    bool open(std::string &error);

    int fd() const override { return master_; }
    int watchFd() const override { return watch_; }
    bool carriesLineSettings() const override { return true; }
    const std::string &slavePath() const { return slavePath_; }

    // Opens and closes of the slave by anyone but us since the last call.
    ToolEvents takeEvents() override;

    // Discards what the tool has not read; gives how many bytes that was.
    int discardToolInput() override;

    // From the descriptors in /proc: inotify merges an open or a close into the one before it
    // when both are still unread (a tool that opens the port twice at once), so counting its
    // events alone can take a port still open for closed.
    std::optional<bool> openElsewhere() const override;

private:
    int master_ = -1;
    int keeper_ = -1; // our own slave descriptor, see open()
    int watch_ = -1;
    std::string slavePath_;
};

} // namespace vn47p::sim
