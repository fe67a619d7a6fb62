#pragma once
// The port drop-down: says when its list is about to drop down, so the list can be made afresh
// from what is plugged in right then.
#include <QComboBox>

namespace vn47p {

class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override {
        emit DropDown();
        QComboBox::showPopup();
    }

signals:
    void DropDown();
};

} // namespace vn47p
