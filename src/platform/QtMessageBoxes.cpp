#include "MessageBox.h"

#include <QMessageBox>
#include <QPushButton>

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

bool QtMessageBoxes::ask(QWidget *parent, const QString &text, const QString &title) {
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowTitle(title);
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    // The buttons say 是 and 否 whether or not the toolkit's catalogue is there.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    return box.exec() == QMessageBox::Yes;
}

} // namespace vn47p
