#include "FileDialog.h"

#include <QFileDialog>

namespace vn47p {

QString DefaultSuffix(const QString &filter) {
    const QString first = filter.section(QStringLiteral(";;"), 0, 0);
    const qsizetype open = first.indexOf(QLatin1Char('('));
    const qsizetype close = first.indexOf(QLatin1Char(')'), open + 1);
    if (open < 0 || close < 0)
        return QString();
    const QString pattern = first.mid(open + 1, close - open - 1).trimmed().section(QLatin1Char(' '), 0, 0);
    if (!pattern.startsWith(QLatin1String("*.")))
        return QString();
    const QString suffix = pattern.mid(2);
    for (const QChar c : suffix)
        if (!c.isLetterOrNumber())
            return QString();
    return suffix;
}

QString QtFileDialogs::saveFileName(QWidget *parent, const QString &title, const QString &proposedPath,
                                    const QString &filter) {
    QFileDialog dlg(parent, title, proposedPath, filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension still ends up as the kind of file the filter offers.
    dlg.setDefaultSuffix(DefaultSuffix(filter));
    if (dlg.exec() != QDialog::Accepted)
        return QString();
    return dlg.selectedFiles().value(0);
}

} // namespace vn47p
