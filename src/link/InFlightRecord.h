#pragma once
// Until when the line may still carry an answer to this program's last request, kept per port
// in a small file of the user's runtime folder, so that the next run on the port (a new process,
// or the window opened after vn47p-cli was killed) waits for that answer to pass instead of
// taking it for its own. The file holds one number, a tick of the system's monotonic clock,
// which every process on the machine shares; anything else in it is ignored.
#include "link/Conversation.h"

#include <QFile>
#include <QString>
#include <optional>

namespace vn47p::link {

class InFlightRecord {
public:
    // Records live in dir; empty: $XDG_RUNTIME_DIR/vn47p, else %TEMP%\vn47p (as Windows sets
    // it), else none.
    explicit InFlightRecord(QString dir = {});
    ~InFlightRecord();
    InFlightRecord(const InFlightRecord &) = delete;
    InFlightRecord &operator=(const InFlightRecord &) = delete;

    // Takes the record of the port whose device is at path: false where there is no folder for
    // it, and then nothing is known nor kept.
    bool Use(const QString &path);
    bool InUse() const { return m_file.isOpen(); }
    // What the run before left: its moment, when it lies ahead of now by no more than
    // Conversation::MaxRecordedMs.
    std::optional<Tick> Ahead(Tick now);
    void Set(Tick until);
    void Release();
    // The program is done with the port: where nothing of its own can still be on its way at now,
    // the record goes, and its folder with it when no other port's record is in it.
    void Finish(Tick now);

    // The file's name for a device path: letters, digits, '-' and '.' kept, the rest '_'.
    static QString FileNameFor(const QString &path);
    static QString DefaultDir();

private:
    QString m_dir;
    QFile m_file;
    std::optional<Tick> m_last;
    bool m_sized = false;
};

} // namespace vn47p::link
