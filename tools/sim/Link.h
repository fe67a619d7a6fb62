#pragma once
#include <optional>
// Where the tool reaches the simulated line: a pseudo-terminal or a network port.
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
    std::vector<std::string> notes; // what the port did on its own, for the log
};

class Link {
public:
    virtual ~Link() = default;
    // The tool's bytes come and go here; -1 while no tool is there.
    virtual int fd() const = 0;
    // Readable when takeEvents() has something to tell.
    virtual int watchFd() const = 0;
    virtual ToolEvents takeEvents() = 0;
    // Discards what the tool has not read; gives how many bytes that was.
    virtual int discardToolInput() = 0;
    // A pseudo-terminal carries the tool's line settings; over the network the device server
    // owns them and the tool has none to get wrong.
    virtual bool carriesLineSettings() const = 0;
    // fd() reached its end or failed: the tool has gone.
    virtual void lost() {}
    // Whether a program other than us has the port open now, where that can be looked up;
    // unset where it cannot.
    virtual std::optional<bool> openElsewhere() const { return std::nullopt; }
};

} // namespace vn47p::sim
