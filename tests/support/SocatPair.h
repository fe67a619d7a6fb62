#pragma once
// Two pseudo-terminals joined by socat: what is written to one end comes out of the other.
// Both ends live in a directory of the pair's own, beside a ports directory that
// VN47P_PORTS_DIR points at while the pair runs, so a COM number can be given to either end.
#include "support/ScopedEnv.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace vn47p::test {

class SocatPair {
public:
    static constexpr int WaitMs = 5000;

    // Whether socat is on the path; without it there is no pair.
    static bool available();

    SocatPair() = default;
    ~SocatPair();
    SocatPair(const SocatPair &) = delete;
    SocatPair &operator=(const SocatPair &) = delete;

    // Registers COM comA for end a (and comB for end b, unless 0), runs socat and waits
    // until both ends exist. On failure, error() says which step failed.
    bool start(int comA, int comB = 0);
    // Ends socat: both ends close and disappear, as a pulled device does.
    void stop();

    const QString &a() const { return m_a; }
    const QString &b() const { return m_b; }
    const QString &error() const { return m_error; }

private:
    bool fail(const QString &why);

    QTemporaryDir m_dir;
    QString m_a, m_b, m_error;
    std::optional<ScopedEnv> m_env;
    QProcess m_socat;
};

} // namespace vn47p::test
