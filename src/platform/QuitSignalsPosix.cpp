// The POSIX signals that ask a program to end, through a pipe that a socket notifier reads.
#include "QuitSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vn47p {

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void onQuitSignal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // A full pipe already holds a request to end: one more byte would say nothing new.
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool setFlags(int fd) {
    return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent) {
    if (g_pipe[0] >= 0 || ::pipe(g_pipe) != 0)
        return;
    m_owner = true;
    if (!setFlags(g_pipe[0]) || !setFlags(g_pipe[1]))
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::Drain);
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    m_ok = true;
    for (int signo : kSignals)
        m_ok = ::sigaction(signo, &sa, nullptr) == 0 && m_ok;
}

QuitSignals::~QuitSignals() {
    if (!m_owner)
        return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int signo : kSignals)
        ::sigaction(signo, &sa, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::Drain() {
    unsigned char bytes[16];
    ssize_t n;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit Received(bytes[i]);
    }
}

} // namespace vn47p
