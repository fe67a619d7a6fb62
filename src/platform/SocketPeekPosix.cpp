/*
 * Asks poll about one socket, without waiting.
 */
#include "SocketPeek.h"

#include <poll.h>

namespace vn47p {

bool SocketHasNews(qintptr descriptor) {
    pollfd p{int(descriptor), POLLIN, 0};
    // poll reports POLLHUP and POLLERR unrequested.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

} // namespace vn47p
