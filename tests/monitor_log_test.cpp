// The monitor's store on its own: what an append keeps, the text of a range of lines, where
// the time goes, what CLR leaves, and a random session checked against the text document the
// pane used to be.
#include "ui/MonitorLog.h"
#include "support/QtPrint.h"

#include <QBuffer>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <random>

namespace vn47p {
namespace {

// Two finished lines, both ending in a break, so text appended after them starts on a line of its
// own and the counts below start from 2.
const QString kInitial = QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n");

// ---- append ----

struct AppendRow {
    const char *name;
    // The text as passed to Append, with no closing break: Append adds that itself. So "abc\r\n"
    // gives two lines, "abc" and an empty one, and an empty text gives one empty line.
    QString text;
    QString shown;  // what the pane holds after the layout's first lines
    int lines;      // lines the text adds
};

TEST(MonitorLog, EachAppendedTextBecomesItsLinesAndABreak) {
    const QString nbsp(QChar(0x00A0));
    const AppendRow rows[] = {
        {"request", QStringLiteral("发送: \r\n01 03 00 00 00 01 84 0A"), QStringLiteral("发送: \n01 03 00 00 00 01 84 0A\n"), 2},
        {"reply", QStringLiteral("接收: \r\n01 03 02 00 FD 79 C5"), QStringLiteral("接收: \n01 03 02 00 FD 79 C5\n"), 2},
        {"detection", QStringLiteral("收到: \r\n    00 03 0A 00 FD"), QStringLiteral("收到: \n    00 03 0A 00 FD\n"), 2},
        {"one byte", QStringLiteral("发送: \r\nFF"), QStringLiteral("发送: \nFF\n"), 2},
        {"hint", QStringLiteral("提示: 无应答"), QStringLiteral("提示: 无应答\n"), 1},
        {"plain", QStringLiteral("开始检测: COM-1, 波特率 = 9600"), QStringLiteral("开始检测: COM-1, 波特率 = 9600\n"), 1},
        {"empty", QString(), QStringLiteral("\n"), 1},
        // Text that only looks like a frame stays exactly as it was written.
        {"lower-case hex", QStringLiteral("发送: \r\n01 0a"), QStringLiteral("发送: \n01 0a\n"), 2},
        {"trailing space", QStringLiteral("接收: \r\n01 02 "), QStringLiteral("接收: \n01 02 \n"), 2},
        {"two spaces", QStringLiteral("接收: \r\n01  02"), QStringLiteral("接收: \n01  02\n"), 2},
        {"no hex", QStringLiteral("发送: \r\n"), QStringLiteral("发送: \n\n"), 2},
        {"a third line", QStringLiteral("发送: \r\n01 02\r\n03"), QStringLiteral("发送: \n01 02\n03\n"), 3},
        {"unknown label", QStringLiteral("发出: \r\n01 02"), QStringLiteral("发出: \n01 02\n"), 2},
        // Every kind of break parts lines, as it did in the text document.
        {"breaks", QStringLiteral("a\rb\nc\r\nd") + QChar(0x2028) + "e" + QChar(0x2029) + "f",
         QStringLiteral("a\nb\nc\nd\ne\nf\n"), 6},
        {"ends in a break", QStringLiteral("abc\r\n"), QStringLiteral("abc\n\n"), 2},
        {"no-break space", QStringLiteral("x") + nbsp + "y", QStringLiteral("x y\n"), 1},
        {"latin-1", QStringLiteral("caf\u00e9 \u00b0C"), QStringLiteral("caf\u00e9 \u00b0C\n"), 1},
    };
    for (const AppendRow &r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh log for each row, so a count or text that goes wrong in one row cannot shift the
        // next.
        MonitorLog log;
        log.SetText(kInitial);
        log.Append(r.text);
        EXPECT_EQ(log.Text(), kInitial + r.shown);
        EXPECT_EQ(log.LineCount(), 2 + r.lines);
    }
}

TEST(MonitorLog, FramesAreKeptAsTheirBytes) {
    MonitorLog log;
    QString hex;
    // 300 bytes written as two-digit groups, with the value wrapping from FF back to 00 at the
    // 257th. The upper case matters: lower-case hex is one of the forms that must come back
    // exactly as written, so it would not stand for a real frame here.
    for (int i = 0; i < 300; ++i)
        hex += (i ? QStringLiteral(" ") : QString()) + QStringLiteral("%1").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
    log.Append(QStringLiteral("接收: \r\n") + hex);
    EXPECT_EQ(log.Line(1), hex) << "a long frame comes back whole";

    MonitorLog many;
    // Measured while the log is still empty, so its fixed cost is taken out of the average per
    // frame below.
    const std::size_t empty = many.MemoryBytes();
    constexpr int kFrames = 100000;
    for (int i = 0; i < kFrames; ++i)
        many.Append(i % 2 ? QStringLiteral("接收: \r\n01 03 02 00 FD 79 C5") : QStringLiteral("发送: \r\n01 03 00 00 00 01 84 0A"));
    // One Append makes one entry however many lines it adds: the label and the hex are two lines
    // of a single entry, hence twice as many lines as entries.
    EXPECT_EQ(many.EntryCount(), kFrames);
    EXPECT_EQ(many.LineCount(), 2 * kFrames);
    // The subtraction is unsigned and the division drops the remainder, so the bound holds for an
    // average below 65 bytes. The seven bytes of the reply are 20 characters as hex, 40 bytes in
    // UTF-16 before the label or any bookkeeping is counted.
    EXPECT_LE((many.MemoryBytes() - empty) / kFrames, 64u) << "a frame is held as its bytes, not as text";
}

// ---- the text of a range ----

TEST(MonitorLog, TheTextOfARangeIsItsLinesEachWithItsBreak) {
    MonitorLog log;
    log.SetText(QStringLiteral("a\nb\n"));
    log.Append(QStringLiteral("发送: \r\n01 02"));
    log.Append(QStringLiteral("x\r\ny\r\nz"));
    log.Append(QStringLiteral("提示: 无应答"));
    // lines: a b 发送: 01 02 x y z 提示: 无应答
    ASSERT_EQ(log.LineCount(), 8);
    const struct {
        qint64 first, count;
        const char *text;
    } rows[] = {
        {0, 8, "a\nb\n发送: \n01 02\nx\ny\nz\n提示: 无应答\n"},
        {3, 1, "01 02\n"},  // the hex line alone, without its label
        {2, 1, "发送: \n"},
        {3, 3, "01 02\nx\ny\n"},
        {6, 1, "z\n"},  // the last line of a text of three
        {5, 1, "y\n"},
        {7, 5, "提示: 无应答\n"},  // past the end: what there is
        {-2, 3, "a\n"},
        {4, 0, ""},
        {8, 1, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.count));
        EXPECT_EQ(log.Text(r.first, r.count), QString::fromUtf8(r.text));
    }
    // Line and Lines give the text without its break, unlike Text, which puts the break after each
    // finished line. An index past the end gives an empty string.
    EXPECT_EQ(log.Line(3), "01 02");
    EXPECT_EQ(log.Line(8), QString());
    EXPECT_EQ(log.Lines(2, 3), QStringList({"发送: ", "01 02", "x"}));
}

// Only SetText can leave the last line open, since Append closes what it adds. The open line
// counts as a line, so the two-line text appended to it raises the count by one, from 2 to 3.
TEST(MonitorLog, AnUnfinishedLastLineIsALineWithoutItsBreak) {
    MonitorLog log;
    log.SetText(QStringLiteral("a\nbc"));
    EXPECT_EQ(log.LineCount(), 2);
    EXPECT_EQ(log.Text(1, 1), "bc");
    EXPECT_EQ(log.Text(), "a\nbc");
    log.Append(QStringLiteral("发送: \r\n01 02"));
    EXPECT_EQ(log.Text(), "a\nbc发送: \n01 02\n") << "the next text runs on from it";
    EXPECT_EQ(log.LineCount(), 3);
    EXPECT_EQ(log.Line(1), "bc发送: ");
}

TEST(MonitorLog, ASaveWritesTheWholeTextAsUtf8) {
    MonitorLog log;
    log.SetText(kInitial);
    // Two plain hints in six entries, the rest frames, so the writer has to handle both kinds in
    // turn and keep their order across slices.
    for (int i = 0; i < 12000; ++i)  // more than one slice of the writer
        log.Append(i % 3 ? QStringLiteral("接收: \r\n01 03 02 00 FD 79 C5") : QStringLiteral("提示: 校验错误: 01"));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(log.WriteUtf8(out));
    // Compared byte for byte with the text in memory, so breaks must stay a single "\n" in the
    // file too.
    EXPECT_EQ(out.data(), log.Text().toUtf8());

    struct Full : QIODevice {
        // The device has to be open, or QIODevice refuses the write before writeData is reached
        // and the failure would come from somewhere else.
        Full() { open(QIODevice::WriteOnly); }
        qint64 readData(char *, qint64) override { return -1; }
        qint64 writeData(const char *, qint64) override { return -1; }
    } full;  // a device that takes nothing
    EXPECT_FALSE(log.WriteUtf8(full));
}

// ---- the time ----

TEST(MonitorLog, TheTimeGoesInFrontOfTheFirstLineOnly) {
    // One-digit hour and second, so the expected text also shows the padding with zeros.
    const QTime t(9, 41, 7, 215);
    const struct {
        QString text;
        QString shown;
    } rows[] = {
        {QStringLiteral("发送: \r\n01 03 00 00 00 01 84 0A"), QStringLiteral("09:41:07.215 发送: \n01 03 00 00 00 01 84 0A\n")},
        {QStringLiteral("收到: \r\n    00 03"), QStringLiteral("09:41:07.215 收到: \n    00 03\n")},
        {QStringLiteral("提示: 无应答"), QStringLiteral("09:41:07.215 提示: 无应答\n")},
        {QStringLiteral("完成检测: COM-1\r\n检测完成!"), QStringLiteral("09:41:07.215 完成检测: COM-1\n检测完成!\n")},
        {QString(), QStringLiteral("09:41:07.215 \n")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        MonitorLog log;
        log.Append(r.text, t);
        EXPECT_EQ(log.Text(), r.shown);
    }
    MonitorLog log;
    log.Append(QStringLiteral("发送: \r\n01 02"), QTime(23, 59, 59, 999));
    log.Append(QStringLiteral("接收: \r\n01 02"));
    // Midnight is a valid time and must be printed; treating a zero time as no time would drop it.
    // The entry before it, appended without a time, shows the difference.
    log.Append(QStringLiteral("提示: 无应答"), QTime(0, 0, 0, 0));
    EXPECT_EQ(log.Text(), QStringLiteral("23:59:59.999 发送: \n01 02\n接收: \n01 02\n00:00:00.000 提示: 无应答\n"))
        << "each text keeps the form it was written in";
}

// ---- CLR ----

TEST(MonitorLog, ClearLeavesOneSpaceAndTheNextTextFollowsIt) {
    MonitorLog log;
    log.SetText(kInitial);
    for (int i = 0; i < 20000; ++i)
        log.Append(QStringLiteral("接收: \r\n01 03 02 00 FD 79 C5"));
    // Taken before SetText, which replaces all of the content, entries included.
    const std::size_t full = log.MemoryBytes();
    // The single space has no break, so it is an unfinished line: it counts as one line but not as
    // an entry, and the next text continues on it. That is why the stamp below comes after a
    // space.
    log.SetText(QStringLiteral(" "));
    EXPECT_EQ(log.Text(), " ");
    EXPECT_EQ(log.LineCount(), 1);
    EXPECT_EQ(log.EntryCount(), 0);
    EXPECT_LT(log.MemoryBytes(), full / 100) << "the entries are let go";

    log.Append(QStringLiteral("发送: \r\n01 02"), QTime(9, 41, 7, 215));
    EXPECT_EQ(log.Text(), QStringLiteral(" 09:41:07.215 发送: \n01 02\n"));
    log.Append(QStringLiteral("发送: \r\n01 02"));
    EXPECT_EQ(log.Text(), QStringLiteral(" 09:41:07.215 发送: \n01 02\n发送: \n01 02\n"));
    EXPECT_EQ(log.LineCount(), 4);

    log.Clear();
    EXPECT_EQ(log.Text(), QString());
    EXPECT_EQ(log.LineCount(), 0);
    log.Append(QStringLiteral("a"));
    EXPECT_EQ(log.Text(), "a\n");
}

// ---- against the text document ----

// The pane as it used to be: a text document, each text appended at the end through a cursor.
struct DocumentPane {
    QTextDocument doc;
    // The stamp goes in before the closing break is added, so it lands on the first line alone.
    // Only "\r\n" is replaced here; the other kinds of break are left for the document to part.
    void Append(const QString &text, std::optional<QTime> stamp) {
        QString line = text;
        if (stamp)
            line.prepend(stamp->toString(QStringLiteral("hh:mm:ss.zzz ")));
        line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        line += QLatin1Char('\n');
        // A new cursor stands at the start of the document, so it must be moved to the end before
        // inserting.
        QTextCursor c(&doc);
        c.movePosition(QTextCursor::End);
        c.insertText(line);
    }
    // Its lines, and whether the last one lacks its break.
    QStringList Lines(bool &unfinished) const {
        // A text that ends in a break splits into one empty piece too many, which is dropped:
        // "a\nb\n" gives a, b and "". With "a\nbc" the last piece is "bc", so it is put back and
        // reported as unfinished.
        QStringList lines = doc.toPlainText().split(QLatin1Char('\n'));
        const QString last = lines.takeLast();
        unfinished = !last.isEmpty();
        if (unfinished)
            lines << last;
        return lines;
    }
};

// Makes the random texts, times and choices of one session from a seed, so a failing session can
// be run again from the seed in its trace.
class Session {
public:
    explicit Session(std::uint64_t seed) : m_rng(seed) {}

    QString Text() {
        static const QString labels[] = {QStringLiteral("发送: "), QStringLiteral("接收: "), QStringLiteral("收到: "),
                                         QStringLiteral("提示: "), QString(), QStringLiteral("开始检测: COM-1")};
        static const QString breaks[] = {QStringLiteral("\r\n"), QStringLiteral("\r\n    "), QStringLiteral("\n"),
                                         QStringLiteral("\r"), QString(QChar(0x2028)), QString(QChar(0x2029)),
                                         QString(), QStringLiteral(" ")};
        static const QString words[] = {QStringLiteral("无应答"), QStringLiteral("校验错误: 01 03"),
                                        QStringLiteral("COM7 (/dev/pts/3)"), QString(QChar(0x00A0)),
                                        QStringLiteral("\t"), QStringLiteral("°C"), QStringLiteral("x\r\ny")};
        // Label and break are drawn separately, so real frame headings turn up among labels with a
        // wrong break, or with none.
        QString t = Pick(labels) + Pick(breaks);
        if (Chance(60)) {
            t += Hex();
        } else {
            // Counts down to 0 inclusive, so one to four words are added.
            for (int i = Below(4); i >= 0; --i)
                t += Pick(words);
        }
        // A few texts go on after the frame, often on a further line, and must then be kept as
        // text in full.
        if (Chance(5))
            t += Pick(breaks) + Hex();
        return t;
    }
    std::optional<QTime> Stamp() {
        if (!Chance(30))
            return std::nullopt;
        // A day has 86400000 milliseconds and Below stops one short of its argument, so the result
        // is a valid time up to 23:59:59.999.
        return QTime::fromMSecsSinceStartOfDay(Below(86400000));
    }
    // Gives 0 to n - 1; n must be above 0.
    int Below(int n) { return static_cast<int>(m_rng() % static_cast<std::uint64_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    template <std::size_t N> const QString &Pick(const QString (&a)[N]) { return a[Below(N)]; }
    QString Hex() {
        static const char digits[] = "0123456789ABCDEF";
        QString h;
        const int n = 1 + Below(12);
        for (int i = 0; i < n; ++i) {
            if (i)
                h += QLatin1Char(' ');
            h += QLatin1Char(digits[Below(16)]);
            h += QLatin1Char(digits[Below(16)]);
        }
        // Three results in ten are altered: lower case, a trailing space, or the last digit cut
        // off, so "01 0A" becomes "01 0". Lower case changes nothing when the bytes have no
        // letters.
        switch (Below(10)) {  // now and then a text that is nearly a frame
        case 0: return h.toLower();
        case 1: return h + QLatin1Char(' ');
        case 2: return h.left(h.size() - 1);
        default: return h;
        }
    }
    std::mt19937_64 m_rng;
};

// Every step is applied to the old pane and to the log alike, then the line count and a random
// range are compared. The document's plain text turns a no-break space into an ordinary one, so
// the log has to do the same to match.
TEST(MonitorLog, ARandomSessionReadsAsTheTextDocumentRead) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Session s(seed);
        DocumentPane doc;
        MonitorLog log;
        doc.doc.setPlainText(kInitial);
        log.SetText(kInitial);
        for (int step = 0; step < 400; ++step) {
            // Of a hundred steps about three clear to one space, two set a whole new text and the
            // rest append. A new text often has no closing break, so later appends run on from an
            // unfinished line.
            const int what = s.Below(100);
            if (what < 3) {
                doc.doc.setPlainText(QStringLiteral(" "));
                log.SetText(QStringLiteral(" "));
            } else if (what < 5) {
                const QString t = s.Text();
                doc.doc.setPlainText(t);
                log.SetText(t);
            } else {
                const QString t = s.Text();
                const std::optional<QTime> stamp = s.Stamp();
                doc.Append(t, stamp);
                log.Append(t, stamp);
            }
            bool unfinished = false;
            const QStringList lines = doc.Lines(unfinished);
            // An assertion that stops the test at once: after the first difference the later steps
            // would only repeat it.
            ASSERT_EQ(log.LineCount(), lines.size()) << "step " << step;
            // The start can equal the number of lines, just past the end, where the expected text
            // is empty. The count runs from 0 to 7, so empty ranges and ranges over the end occur
            // as well.
            const qint64 first = s.Below(static_cast<int>(lines.size()) + 1);
            const qint64 count = s.Below(8);
            QString expected;
            for (qint64 i = first; i < std::min<qint64>(first + count, lines.size()); ++i) {
                expected += lines[i];
                // Each line gets its break except an unfinished last one.
                if (!(unfinished && i == lines.size() - 1))
                    expected += QLatin1Char('\n');
            }
            ASSERT_EQ(log.Text(first, count), expected) << "step " << step << ", lines " << first << "+" << count;
        }
        EXPECT_EQ(log.Text(), doc.doc.toPlainText());
    }
}

} // namespace
} // namespace vn47p
