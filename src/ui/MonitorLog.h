#pragma once
// What the monitor pane holds: every text handed to AddMonitorText, kept as a compact entry
// (time, kind, frame bytes or text) rather than as laid-out text, and turned back into lines
// only when a line is shown, copied or saved. A day of automatic sending is close to a million
// frames, and a text document paid about 600 bytes a line for them; here a frame costs its
// bytes and a few more.
//
// The text model is the one the pane always had: each appended text becomes its lines
// followed by a line break, and text put in with SetText (the layout's first lines, the single
// space CLR leaves) may end without one, in which case the next appended text continues that
// last line.
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vn47p {

class MonitorLog {
public:
    MonitorLog();
    ~MonitorLog();
    MonitorLog(const MonitorLog &) = delete;
    MonitorLog &operator=(const MonitorLog &) = delete;

    // One text as AddMonitorText receives it ("\r\n" or any other break parts its lines). With
    // a stamp, the time goes in front of its first line, the label line, and never in front
    // of the hex text below it.
    void Append(const QString &text, std::optional<QTime> stamp = std::nullopt);
    // Everything is replaced by `text`, which may end in the middle of a line.
    void SetText(const QString &text);
    void Clear() { SetText(QString()); }

    // Lines as the pane shows them; a last line without its break counts as a line, the empty
    // place after the final break does not.
    qint64 LineCount() const { return m_entryLines + (m_tail.isEmpty() ? 0 : 1); }
    QString Line(qint64 i) const;
    QStringList Lines(qint64 first, qint64 count) const;
    // Those of lines [first, first + count) that exist, each followed by '\n' except an
    // unfinished last line: the text a copy of those lines gives.
    QString Text(qint64 first, qint64 count) const;
    // The whole text, as the pane has always given it and as a save writes it.
    QString Text() const { return Text(0, LineCount()); }
    // The whole text as UTF-8, written a slice at a time so that a day's log never stands in
    // memory twice; false when the device refused bytes.
    bool WriteUtf8(QIODevice &out) const;

    qint64 EntryCount() const { return static_cast<qint64>(m_index.size()); }
    // Bytes the store holds for its entries: the chunks it took and its index.
    std::size_t MemoryBytes() const;

private:
    struct Where {
        std::uint64_t at;         // chunk number in the high 32 bits, offset in the low ones
        std::uint64_t firstLine;  // the entry's first line among all lines
    };
    struct Decoded;

    void AppendNormalized(const QString &text, std::optional<QTime> stamp);
    void AppendText(const QString &text, std::optional<QTime> stamp);
    bool AppendFrame(const QString &text, std::optional<QTime> stamp);
    std::uint8_t *Reserve(std::size_t bytes);
    const std::uint8_t *At(std::uint64_t at) const;
    qint64 LinesOf(qint64 entry) const;
    qint64 EntryOfLine(qint64 line) const;
    Decoded Decode(qint64 entry) const;
    template <class F> void ForEachLine(qint64 first, qint64 count, F &&f) const;

    static constexpr std::size_t kChunkBytes = 64 * 1024;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
    std::vector<std::size_t> m_chunkSizes;
    std::size_t m_used = 0;  // bytes taken in the last chunk
    std::deque<Where> m_index;
    qint64 m_entryLines = 0;
    QString m_tail;  // the unfinished last line
};

// How AddMonitorText's text is written in the pane: line breaks of every kind become '\n', and
// the no-break space reads as a space, as a text document's plain text always had them.
QString NormalizeMonitorText(const QString &text);

} // namespace vn47p
