/*
 * Keeps a text log as packed entries in byte chunks and rebuilds its lines on demand. An append
 * normalizes the text, then stores it as a frame's raw bytes if it parses as one, else as
 * characters; Reserve gives the room and records the entry's place and first line number in
 * m_index. Reading goes back the same way: ForEachLine finds the entry by those numbers, decodes
 * it and hands its lines to Line, Lines and Text. An unfinished last line waits in m_tail until
 * the next append joins it.
 */
#include "MonitorLog.h"

#include "SaveWhole.h"

#include "MonitorText.h"

#include <algorithm>
#include <cstring>

namespace vn47p {

namespace {

// The label lines under which frames are logged, each with what stands in front of the hex
// text on the next line. A text of one of these forms is kept as its bytes; any other text as
// it is.
struct FrameForm {
    QString label;
    QString indent;
    QString prefix;  // label, break, indent: how the text begins
};
// Built once, at first use. A form's position here is the number AppendFrame stores and Decode
// reads back, so it must not change while entries exist.
const std::vector<FrameForm> &FrameForms() {
    static const std::vector<FrameForm> forms = [] {
        std::vector<FrameForm> f;
        for (const auto &[label, indent] : {std::pair{QStringLiteral("发送: "), QString()},
                                            std::pair{QStringLiteral("接收: "), QString()},
                                            std::pair{QStringLiteral("收到: "), QStringLiteral("    ")}})
            f.push_back({label, indent, label + QLatin1Char('\n') + indent});
        return f;
    }();
    return forms;
}
// AppendFrame tries no form past this count; texts of such a form would be kept as characters.
constexpr int kMaxForms = 4;  // two bits of the entry's first byte

const QString &HintLabel() {
    static const QString label = QStringLiteral("提示: ");
    return label;
}

// The first byte of an entry.
constexpr std::uint8_t kFrame = 0x01;
constexpr std::uint8_t kTimed = 0x02;
// Bits 2 and 3 have two readings, and kFrame tells which: 0x0B is a timed frame of form 2, while
// 0x0A is a timed Latin-1 text without the hint label.
constexpr int kFormShift = 2;       // frames: which form, two bits
constexpr std::uint8_t kHint = 0x04;     // texts: begins with the hint label, which is not stored
constexpr std::uint8_t kLatin1 = 0x08;   // texts: one byte a character

// Must agree with PutVarint, since the room is reserved before anything is written.
std::size_t VarintSize(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}
// Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes 0xAC 0x02.
std::uint8_t *PutVarint(std::uint8_t *p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(v);
    return p;
}
// Reads until a byte without the high bit, so p must stand where PutVarint wrote. 0xAC 0x02 gives
// 0x2C + (2 << 7) = 300.
const std::uint8_t *GetVarint(const std::uint8_t *p, std::uint64_t &v) {
    v = 0;
    int shift = 0;
    while (*p & 0x80) {
        v |= static_cast<std::uint64_t>(*p++ & 0x7F) << shift;
        shift += 7;
    }
    v |= static_cast<std::uint64_t>(*p++) << shift;
    return p;
}

// Lower-case digits are refused: AppendHex writes capitals, so "0a" kept as a byte would read back
// as "0A".
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The bytes of text written exactly as GetHEXString writes a frame ("01 03 84 0A"), or
// nothing: only text that turns back into itself may be kept as bytes.
bool ParseHex(QStringView text, std::vector<std::uint8_t> &bytes) {
    // A frame of k bytes takes 3k - 1 characters: "01 03 84 0A" has 11, which leaves 2 over after
    // division by 3 and gives 4 bytes.
    const qsizetype n = text.size();
    if (n < 2 || n % 3 != 2)
        return false;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>((n + 1) / 3));
    for (qsizetype i = 0; i < n; i += 3) {
        const int hi = HexDigit(text[i].unicode());
        const int lo = HexDigit(text[i + 1].unicode());
        if (hi < 0 || lo < 0 || (i + 2 < n && text[i + 2] != QLatin1Char(' ')))
            return false;
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Needs n of at least 1, or the length n * 3 - 1 would wrap; ParseHex accepts no text without a
// byte, so a stored frame has one.
void AppendHex(QString &out, const std::uint8_t *bytes, std::size_t n) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const qsizetype at = out.size();
    out.resize(at + static_cast<qsizetype>(n * 3 - 1));
    QChar *p = out.data() + at;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            *p++ = QLatin1Char(' ');
        *p++ = QChar(kDigits[bytes[i] >> 4]);
        *p++ = QChar(kDigits[bytes[i] & 0x0F]);
    }
}

bool IsBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

} // namespace

// Leaves '\n' as the one kind of break, which the line counts and ForEachLine rely on, and makes
// no-break spaces plain. A pair of '\r' and '\n' gives one break, not two, and so does a lone
// '\r'.
QString NormalizeMonitorText(const QString &text) {
    const auto special = [](QChar c) { return IsBreak(c.unicode()) && c != QLatin1Char('\n'); };
    const auto nbsp = [](QChar c) { return c.unicode() == 0x00A0; };
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return special(c) || nbsp(c); }))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            continue;  // the '\n' that follows is the break
        out += special(c) ? QChar(u'\n') : nbsp(c) ? QChar(u' ') : c;
    }
    return out;
}

// One entry's header taken apart. data points into the log's chunk, not at a copy, so it is dead
// once SetText frees the chunks.
struct MonitorLog::Decoded {
    bool frame = false;
    std::optional<int> msOfDay;
    int form = 0;
    bool hint = false;
    bool latin1 = false;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;  // bytes of a frame, characters of a text

    QString Stamp() const {
        return msOfDay ? MonitorTimeStamp(QTime::fromMSecsSinceStartOfDay(*msOfDay)) : QString();
    }
    QString Body() const {
        if (latin1)
            return QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
        QString s(static_cast<qsizetype>(size), Qt::Uninitialized);
        // Copied bytewise, because the header before the characters can leave them at an odd
        // address.
        std::memcpy(s.data(), data, size * 2);
        return s;
    }
};

MonitorLog::MonitorLog() = default;
MonitorLog::~MonitorLog() = default;

void MonitorLog::Append(const QString &text, std::optional<QTime> stamp) {
    AppendNormalized(NormalizeMonitorText(text), stamp);
}

void MonitorLog::AppendNormalized(const QString &text, std::optional<QTime> stamp) {
    if (!m_tail.isEmpty()) {
        // The unfinished line runs on into this text: what stands there is kept as it reads.
        QString whole = m_tail;
        m_tail.clear();
        // The stamp falls in the middle of a line here, so it is kept as characters: a stored time
        // can only be shown at an entry's start.
        if (stamp)
            whole += MonitorTimeStamp(*stamp);
        whole += text;
        AppendText(whole, std::nullopt);
        return;
    }
    if (!AppendFrame(text, stamp))
        AppendText(text, stamp);
}

// Gives false before anything is reserved, so the caller can still store the same text with
// AppendText.
bool MonitorLog::AppendFrame(const QString &text, std::optional<QTime> stamp) {
    const std::vector<FrameForm> &forms = FrameForms();
    thread_local std::vector<std::uint8_t> bytes;
    for (std::size_t f = 0; f < forms.size() && f < kMaxForms; ++f) {
        if (!text.startsWith(forms[f].prefix))
            continue;
        // No two forms begin alike, so once a prefix matches, bad hex settles that the text is no
        // frame.
        if (!ParseHex(QStringView(text).mid(forms[f].prefix.size()), bytes))
            return false;
        // A timed frame of 4 bytes takes 1 + 4 + 1 + 4 = 10 bytes.
        const std::size_t size = 1 + (stamp ? 4 : 0) + VarintSize(bytes.size()) + bytes.size();
        std::uint8_t *p = Reserve(size);
        *p++ = static_cast<std::uint8_t>(kFrame | (stamp ? kTimed : 0) | f << kFormShift);
        if (stamp) {
            const std::uint32_t ms = static_cast<std::uint32_t>(stamp->msecsSinceStartOfDay());
            std::memcpy(p, &ms, 4);
            p += 4;
        }
        p = PutVarint(p, bytes.size());
        std::memcpy(p, bytes.data(), bytes.size());
        // Raised only after Reserve, which records the old total as this entry's first line. The
        // two lines are the label and the hex.
        m_entryLines += 2;
        return true;
    }
    return false;
}

void MonitorLog::AppendText(const QString &text, std::optional<QTime> stamp) {
    const bool hint = text.startsWith(HintLabel());
    // The label is cut off before the check below, since its own characters are outside Latin-1
    // and would force two bytes a character on a plain body.
    const QStringView body = QStringView(text).mid(hint ? HintLabel().size() : 0);
    const bool latin1 = std::all_of(body.begin(), body.end(), [](QChar c) { return c.unicode() < 0x100; });
    const std::size_t chars = static_cast<std::size_t>(body.size());
    const std::size_t size = 1 + (stamp ? 4 : 0) + VarintSize(chars) + chars * (latin1 ? 1 : 2);
    std::uint8_t *p = Reserve(size);
    *p++ = static_cast<std::uint8_t>((stamp ? kTimed : 0) | (hint ? kHint : 0) | (latin1 ? kLatin1 : 0));
    if (stamp) {
        const std::uint32_t ms = static_cast<std::uint32_t>(stamp->msecsSinceStartOfDay());
        std::memcpy(p, &ms, 4);
        p += 4;
    }
    p = PutVarint(p, chars);
    if (latin1) {
        for (QChar c : body)
            *p++ = static_cast<std::uint8_t>(c.unicode());
    } else {
        std::memcpy(p, body.data(), chars * 2);
    }
    // The break at an entry's end is implied, not stored: a text with one break inside counts two
    // lines, and an empty text counts one.
    m_entryLines += 1 + text.count(QLatin1Char('\n'));
}

// Each entry sits whole in one chunk, so it reads from one pointer; a chunk is never moved, so
// an append never copies what is already there.
std::uint8_t *MonitorLog::Reserve(std::size_t bytes) {
    // An entry that does not fit leaves the rest of the last chunk unused; one larger than
    // kChunkBytes gets a chunk of its own size.
    if (m_chunks.empty() || m_used + bytes > m_chunkSizes.back()) {
        const std::size_t size = std::max(kChunkBytes, bytes);
        m_chunks.emplace_back(new std::uint8_t[size]);
        m_chunkSizes.push_back(size);
        m_used = 0;
    }
    const std::uint64_t chunk = m_chunks.size() - 1;
    // Chunk number in the upper 32 bits, offset in the lower: offset 40 of chunk 2 is 2 << 32 |
    // 40. At takes it apart again.
    m_index.push_back({chunk << 32 | m_used, static_cast<std::uint64_t>(m_entryLines)});
    std::uint8_t *p = m_chunks.back().get() + m_used;
    m_used += bytes;
    return p;
}

const std::uint8_t *MonitorLog::At(std::uint64_t at) const {
    return m_chunks[static_cast<std::size_t>(at >> 32)].get() + (at & 0xFFFFFFFFu);
}

void MonitorLog::SetText(const QString &text) {
    m_chunks.clear();
    // Clearing a vector keeps its capacity; shrinking it, and swapping the deque below, asks for
    // the memory back.
    m_chunks.shrink_to_fit();
    m_chunkSizes.clear();
    m_chunkSizes.shrink_to_fit();
    m_used = 0;
    std::deque<Where>().swap(m_index);
    m_entryLines = 0;
    m_tail.clear();
    const QString t = NormalizeMonitorText(text);
    // All up to the last break becomes one text entry, frames included, and the rest the tail:
    // lines a, b and an unfinished c give an entry of two lines and the tail "c". Without a break
    // there is only a tail.
    const qsizetype lastBreak = t.lastIndexOf(QLatin1Char('\n'));
    if (lastBreak >= 0)
        AppendText(t.left(lastBreak), std::nullopt);
    m_tail = t.mid(lastBreak + 1);
}

qint64 MonitorLog::LinesOf(qint64 entry) const {
    const auto e = static_cast<std::size_t>(entry);
    const std::uint64_t end = e + 1 < m_index.size() ? m_index[e + 1].firstLine : static_cast<std::uint64_t>(m_entryLines);
    return static_cast<qint64>(end - m_index[e].firstLine);
}

qint64 MonitorLog::EntryOfLine(qint64 line) const {
    const auto it = std::upper_bound(m_index.begin(), m_index.end(), static_cast<std::uint64_t>(line),
                                     [](std::uint64_t l, const Where &w) { return l < w.firstLine; });
    return static_cast<qint64>(it - m_index.begin()) - 1;
}

MonitorLog::Decoded MonitorLog::Decode(qint64 entry) const {
    Decoded d;
    const std::uint8_t *p = At(m_index[static_cast<std::size_t>(entry)].at);
    const std::uint8_t head = *p++;
    d.frame = head & kFrame;
    if (head & kTimed) {
        std::uint32_t ms;
        std::memcpy(&ms, p, 4);
        p += 4;
        d.msOfDay = static_cast<int>(ms);
    }
    if (d.frame) {
        d.form = (head >> kFormShift) & 0x03;
    } else {
        d.hint = head & kHint;
        d.latin1 = head & kLatin1;
    }
    std::uint64_t n;
    d.data = GetVarint(p, n);
    d.size = static_cast<std::size_t>(n);
    return d;
}

// Calls f(line, broken) for lines [first, first + count): `broken` says whether a break
// follows the line, which is so for every line but an unfinished last one.
template <class F> void MonitorLog::ForEachLine(qint64 first, qint64 count, F &&f) const {
    const qint64 end = std::min(first + std::max<qint64>(count, 0), LineCount());
    first = std::max<qint64>(first, 0);
    qint64 line = first;
    const qint64 entries = EntryCount();
    for (qint64 e = line < m_entryLines ? EntryOfLine(line) : entries; e < entries && line < end; ++e) {
        const qint64 entryFirst = static_cast<qint64>(m_index[static_cast<std::size_t>(e)].firstLine);
        const Decoded d = Decode(e);
        if (d.frame) {
            const FrameForm &form = FrameForms()[static_cast<std::size_t>(d.form)];
            if (line == entryFirst) {
                f(d.Stamp() + form.label, true);
                ++line;
            }
            if (line < end) {
                QString hex = form.indent;
                AppendHex(hex, d.data, d.size);
                f(hex, true);
                ++line;
            }
            continue;
        }
        QString whole = d.Stamp();
        if (d.hint)
            whole += HintLabel();
        whole += d.Body();
        qint64 k = 0;  // the line of this entry that `from` starts
        qsizetype from = 0;
        while (line < end) {
            const qsizetype brk = whole.indexOf(QLatin1Char('\n'), from);
            if (entryFirst + k == line) {
                f(whole.mid(from, brk < 0 ? -1 : brk - from), true);
                ++line;
            }
            if (brk < 0)
                break;
            from = brk + 1;
            ++k;
        }
    }
    if (line < end && !m_tail.isEmpty())
        f(m_tail, false);
}

// An index out of range gives an empty string, just as an empty line does.
QString MonitorLog::Line(qint64 i) const {
    QString out;
    ForEachLine(i, 1, [&](const QString &line, bool) { out = line; });
    return out;
}

QStringList MonitorLog::Lines(qint64 first, qint64 count) const {
    QStringList out;
    ForEachLine(first, count, [&](const QString &line, bool) { out << line; });
    return out;
}

QString MonitorLog::Text(qint64 first, qint64 count) const {
    QString out;
    ForEachLine(first, count, [&](const QString &line, bool broken) {
        out += line;
        if (broken)
            out += QLatin1Char('\n');
    });
    return out;
}

bool MonitorLog::WriteUtf8(QIODevice &out) const {
    // Converting by slices avoids holding the whole log as one string and again as UTF-8. Slices
    // end at line ends, so no surrogate pair is split between two conversions.
    constexpr qint64 kSlice = 8192;
    const qint64 lines = LineCount();
    for (qint64 i = 0; i < lines; i += kSlice) {
        const QByteArray bytes = Text(i, kSlice).toUtf8();
        if (!WriteAll(out, bytes))
            return false;
    }
    return true;
}

// Chunks count at their full size, filled or not.
std::size_t MonitorLog::MemoryBytes() const {
    std::size_t n = 0;
    for (std::size_t s : m_chunkSizes)
        n += s;
    n += m_chunks.capacity() * sizeof(m_chunks[0]) + m_chunkSizes.capacity() * sizeof(std::size_t);
    n += m_index.size() * sizeof(Where);
    n += static_cast<std::size_t>(m_tail.capacity()) * sizeof(QChar);
    return n;
}

} // namespace vn47p
