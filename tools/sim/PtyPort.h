#pragma once
// The module's end of a pseudo-terminal whose other end the tool opens as a serial port.
#include <string>
#include <vector>

namespace vn47p::sim {

// What the tool last set on its side of the pseudo-terminal.
struct ToolLine {
    bool known = false;
    unsigned baud = 0;
    bool twoStopBits = false;
    bool eightDataBits = false;
    bool raw = false; // neither canonical input nor echo: the tool has set the port up
};

// Reads the tool's settings through the master: the terminal ioctls on a master act on its
// slave. termios2 gives the rate as a number, so custom rates (56000) are seen as well.
ToolLine readToolLine(int masterFd);

struct ToolEvents {
    std::vector<bool> opens; // in the order they happened: true an open, false a close
    bool overflow = false;
};

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort &) = delete;
    PtyPort &operator=(const PtyPort &) = delete;

    bool open(std::string &error);

    int master() const { return master_; }
    int watchFd() const { return watch_; }
    const std::string &slavePath() const { return slavePath_; }

    // Opens and closes of the slave by anyone but us since the last call.
    ToolEvents takeEvents();

    // Discards what the tool has not read; gives how many bytes that was.
    int discardToolInput();

private:
    int master_ = -1;
    int keeper_ = -1; // our own slave descriptor, see open()
    int watch_ = -1;
    std::string slavePath_;
};

} // namespace vn47p::sim
