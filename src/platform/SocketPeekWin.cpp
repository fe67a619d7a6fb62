#include "SocketPeek.h"

#include <winsock2.h>

namespace vn47p {

bool SocketHasNews(qintptr descriptor) {
    WSAPOLLFD p{};
    p.fd = SOCKET(descriptor);
    p.events = POLLRDNORM;
    const int n = WSAPoll(&p, 1, 0);
    // A failed look says nothing: the caller looks itself.
    return n != 0;
}

} // namespace vn47p
