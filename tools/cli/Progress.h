#pragma once
// A progress line for the scans, which take long (a search over 16 ports about a minute): on a
// terminal only, so that a script's or a log's standard error gets no control characters.
#include <QtGlobal>

#include <cstdio>
#include <string>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace vn47p::cli {

inline bool StderrIsTerminal() {
#ifdef Q_OS_UNIX
    return ::isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

// One line on a terminal, written over in place and wiped before anything else is said and at
// the end.
class Progress {
public:
    explicit Progress(bool shown) : m_shown(shown) {}
    ~Progress() { Clear(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    void Show(const std::string &text) {
        if (!m_shown)
            return;
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        m_dirty = true;
    }
    void Clear() {
        if (!m_dirty)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_dirty = false;
    }

private:
    bool m_shown;
    bool m_dirty = false;
};

} // namespace vn47p::cli
