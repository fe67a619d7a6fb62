#include "HintWrap.h"

#include <QStringList>

namespace vn47p {

namespace {

bool Wide(QChar c) { return c.unicode() >= 0x2E80; }

// Marks that belong to what stands before them.
bool Trailing(QChar c) {
    static const QString marks = QStringLiteral(",.;:)]}，。；：）、!?！？");
    return marks.contains(c);
}

// The longest head of rest that fits beside lead, at least one character.
qsizetype Fitting(const QString &lead, const QString &rest, const QFontMetrics &fm, int width) {
    qsizetype n = 1;
    while (n < rest.size() && fm.horizontalAdvance(lead + rest.left(n + 1)) <= width)
        ++n;
    return n;
}

// Where a line that may hold `fit` characters of rest breaks.
qsizetype BreakAt(const QString &rest, qsizetype fit) {
    for (qsizetype b = fit; b > 0; --b)
        if (rest.at(b - 1) == QLatin1Char(' ') && rest.at(b) != QLatin1Char(' '))
            return b;
    for (qsizetype b = fit; b > 0; --b)
        if ((Wide(rest.at(b - 1)) || Wide(rest.at(b))) && !Trailing(rest.at(b)) && rest.at(b) != QLatin1Char(' '))
            return b;
    return fit;
}

QString WrapLine(QString rest, const QFontMetrics &fm, int width, const QString &indent) {
    QStringList lines;
    QString lead;
    while (!rest.isEmpty() && fm.horizontalAdvance(lead + rest) > width) {
        const qsizetype fit = Fitting(lead, rest, fm, width);
        if (fit >= rest.size())
            break;
        const qsizetype b = BreakAt(rest, fit);
        // The blank stays at the line's end, unseen: without the breaks and indents the text
        // is again what was said.
        lines << lead + rest.left(b);
        rest = rest.mid(b);
        lead = indent;
    }
    if (!rest.isEmpty() || lines.isEmpty())
        lines << lead + rest;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString WrapToWidth(const QString &text, const QFontMetrics &fm, int width, const QString &indent) {
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n')))
        out << WrapLine(line, fm, width, indent);
    return out.join(QLatin1Char('\n'));
}

} // namespace vn47p
