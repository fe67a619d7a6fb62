/*
 * Serves one TCP client at a time as the tool's side of the line. listen() opens the listening
 * socket and records its address; from then on takeEvents() does the connection work, retiring a
 * client that lost() has flagged and accepting whoever waits. client_ is the state they share: -1
 * means the place is free.
 */
#include "NetPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vn47p::sim {

namespace {

// Brackets keep the port's colon apart from those inside an IPv6 address.
std::string endpointText(const sockaddr_storage &ss) {
    char host[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(ss);
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    const auto &a = reinterpret_cast<const sockaddr_in &>(ss);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

} // namespace

NetPort::~NetPort() {
    if (client_ >= 0)
        ::close(client_);
    if (listen_ >= 0)
        ::close(listen_);
}

bool NetPort::listen(const std::string &host, int port, std::string &error) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (host.find(':') != std::string::npos) {
        auto &a = reinterpret_cast<sockaddr_in6 &>(ss);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        len = sizeof a;
    } else {
        auto &a = reinterpret_cast<sockaddr_in &>(ss);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        len = sizeof a;
    }
    // Non-blocking, so that the accept loop in takeEvents() ends when nobody waits instead of
    // stalling the caller.
    listen_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (listen_ < 0 || setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listen_, reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(listen_, 4) != 0) {
        // Saved first, because the calls made while building the message may change errno.
        const int e = errno;
        error = "cannot listen on " + endpointText(ss) + ": " + std::strerror(e);
        return false;
    }
    // With port 0 the system picks the port at bind, so the real number has to be asked of the
    // socket.
    sockaddr_storage got{};
    socklen_t gotLen = sizeof got;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&got), &gotLen);
    where_ = endpointText(got);
    return true;
}

ToolEvents NetPort::takeEvents() {
    ToolEvents ev;
    // Goes before accepting, so a successor already queued finds the place free: one call then
    // reports false, true.
    if (lost_) {
        lost_ = false;
        if (client_ >= 0) {
            ::close(client_);
            client_ = -1;
            ev.opens.push_back(false);
        }
    }
    for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int c = ::accept4(listen_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0)
            break;
        // Accepted only to be closed: left in the queue, it would keep listen_ readable. opens
        // gets no entry, as the served client is unaffected.
        if (client_ >= 0) {
            ::close(c);
            ev.notes.push_back("turned away " + endpointText(peer) + ": one client at a time");
            continue;
        }
        // Each frame leaves as soon as it is written, not when the next one fills a segment.
        const int on = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client_ = c;
        ev.opens.push_back(true);
        ev.notes.push_back("client " + endpointText(peer) + " connected");
    }
    return ev;
}

} // namespace vn47p::sim
