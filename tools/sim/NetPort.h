#pragma once
// The module's end of a TCP port: one client at a time, as a serial device server or a
// Modbus TCP gateway in front of a single line takes them.
#include "Link.h"

#include <string>

namespace vn47p::sim {

class NetPort : public Link {
public:
    NetPort() = default;
    ~NetPort() override;
    NetPort(const NetPort &) = delete;
    NetPort &operator=(const NetPort &) = delete;

    // host is numeric; port 0 takes any free one.
    bool listen(const std::string &host, int port, std::string &error);
    // "127.0.0.1:5020", "[::1]:5020": where it listens, with the port it got.
    const std::string &where() const { return where_; }

    int fd() const override { return client_; }
    int watchFd() const override { return listen_; }
    bool carriesLineSettings() const override { return false; }
    // A connection is the tool's open and its end the close; a client that comes while
    // another is served is turned away at once.
    ToolEvents takeEvents() override;
    int discardToolInput() override { return 0; }
    void lost() override { lost_ = true; }

private:
    int listen_ = -1;
    int client_ = -1;
    bool lost_ = false;
    std::string where_;
};

} // namespace vn47p::sim
