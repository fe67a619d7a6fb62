#include "MessageBox.h"

#include <QMessageBox>

namespace vn47p {

void QtMessageBoxes::show(QWidget *parent, const QString &text, const QString &title, MsgIcon icon) {
    QMessageBox box(parent);
    // Every text the program shows is plain; a file name with "<" in it must not turn into markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowTitle(title);
    switch (icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

} // namespace vn47p
