#pragma once
// Modal message boxes behind an interface, so tests record them instead of blocking.
#include <QString>

class QWidget;

namespace vn47p {

enum class MsgIcon { None, Information, Warning };

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Shows a modal box with an OK button and returns when it is dismissed.
    virtual void show(QWidget *parent, const QString &text, const QString &title, MsgIcon icon) = 0;
    // Shows a modal question with the buttons 是 and 否 (否 the default) and gives true for 是.
    // Boxes that cannot ask show the text and answer 否, which leaves everything as it is.
    virtual bool ask(QWidget *parent, const QString &text, const QString &title) {
        show(parent, text, title, MsgIcon::None);
        return false;
    }
};

class QtMessageBoxes : public IMessageBoxes {
public:
    void show(QWidget *parent, const QString &text, const QString &title, MsgIcon icon) override;
    bool ask(QWidget *parent, const QString &text, const QString &title) override;
};

} // namespace vn47p
