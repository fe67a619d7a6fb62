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
};

class QtMessageBoxes : public IMessageBoxes {
public:
    void show(QWidget *parent, const QString &text, const QString &title, MsgIcon icon) override;
};

} // namespace vn47p
