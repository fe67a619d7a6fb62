#include "FileDialog.h"

#include <QFileDialog>

namespace vn47p {

QString QtFileDialogs::saveFileName(QWidget *parent, const QString &title, const QString &proposedPath,
                                    const QString &filter) {
    QFileDialog dlg(parent, title, proposedPath, filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension still ends up as the text file the filter offers.
    dlg.setDefaultSuffix(QStringLiteral("txt"));
    if (dlg.exec() != QDialog::Accepted)
        return QString();
    return dlg.selectedFiles().value(0);
}

} // namespace vn47p
