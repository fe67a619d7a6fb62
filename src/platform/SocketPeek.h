#pragma once
// Whether the system has something for a socket that the event loop has not taken yet (bytes,
// or the end of the connection), asked without waiting: one file per system.
#include <QtGlobal>

namespace vn47p {

// True also where the system cannot be asked without a wait: the caller then looks itself.
bool SocketHasNews(qintptr descriptor);

} // namespace vn47p
