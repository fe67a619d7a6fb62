#pragma once
// Long lines of the tool's own (提示 and 统计) broken to the monitor's width, so that no part of
// them is off at the pane's edge where nobody scrolls to look.
#include <QFontMetrics>
#include <QString>

namespace vn47p {

// text in lines no wider than width as fm draws them. A line breaks after a blank where one
// falls within it, else between two Chinese characters, else (a path or URL longer than a
// line) wherever the line is full; never before a comma or a closing bracket. Every line
// after the first begins with indent, and a blank a line breaks after stays at its end (it
// takes no room there), so UnwrapLines gives text back as it was. Line breaks already in text
// are kept.
// Six blanks: the detection's own lines indent a frame by four.
inline const QString WrapIndent = QStringLiteral("      ");
QString WrapToWidth(const QString &text, const QFontMetrics &fm, int width, const QString &indent = WrapIndent);

// The lines WrapToWidth broke, joined again (with its default indent).
inline QString UnwrapLines(QString text) { return text.replace(QLatin1Char('\n') + WrapIndent, QString()); }

} // namespace vn47p
