// The console's requests to end (Ctrl+C, Ctrl+Break, its window closed, a logoff or shutdown)
// through the console's control handler. The system calls the handler on a thread of its own;
// it hands the request to the event loop's thread and, where the system ends the process as soon
// as the handler returns (a closed window, a logoff, a shutdown), waits a little for the program
// to close its port and keep its settings.
#include "QuitSignals.h"

#include <QMetaObject>

#include <atomic>
#include <csignal>

#include <windows.h>

namespace vn47p {

namespace {

std::atomic<QuitSignals *> g_target{nullptr};
HANDLE g_done = nullptr;  // set once the program has let go of the handler
// Windows gives a closed console's process 5 s before it ends it.
constexpr DWORD EndWaitMs = 4000;

BOOL WINAPI onConsoleEvent(DWORD type) {
    int signo = SIGTERM;
    switch (type) {
    case CTRL_C_EVENT: signo = SIGINT; break;
    case CTRL_BREAK_EVENT: signo = SIGBREAK; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signo = SIGTERM; break;
    default: return FALSE;
    }
    QuitSignals *target = g_target.load();
    if (!target)
        return FALSE;
    QMetaObject::invokeMethod(target, [target, signo] { emit target->Received(signo); }, Qt::QueuedConnection);
    if (signo == SIGTERM && g_done)
        WaitForSingleObject(g_done, EndWaitMs);
    return TRUE;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent) {
    QuitSignals *none = nullptr;
    if (!g_target.compare_exchange_strong(none, this))
        return;
    m_owner = true;
    g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_ok = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

QuitSignals::~QuitSignals() {
    if (!m_owner)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_target.store(nullptr);
    if (g_done) {
        SetEvent(g_done);
        // A handler still waiting on it returns now; the handle goes with the process.
    }
}

void QuitSignals::Drain() {}

} // namespace vn47p
