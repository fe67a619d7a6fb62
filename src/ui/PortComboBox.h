#pragma once
// The port drop-down: says when its list is about to drop down, so the list can be made afresh
// from what is plugged in right then. The closed box is narrow: it shows an entry's short form
// (ShortTextRole: "COM8" for "COM8 (tcp://192.168.1.20:4001)"), and any text that still does
// not fit ends in "…" rather than being cut at the box's edge; the dropped list and the tool tip
// show the whole entry.
#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace vn47p {

class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    static constexpr int ShortTextRole = Qt::UserRole + 16;

    void showPopup() override {
        emit DropDown();
        QComboBox::showPopup();
    }

    // What the closed box shows of the current entry.
    QString closedText() const {
        if (currentIndex() < 0)
            return currentText();
        const QString shortText = itemData(currentIndex(), ShortTextRole).toString();
        return fontMetrics().elidedText(shortText.isEmpty() ? currentText() : shortText, Qt::ElideRight,
                                        closedTextWidth());
    }
    // The room the closed box has for its text, as the style lays it out.
    int closedTextWidth() const {
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        // The style's label leaves a pixel on either side of the field.
        return style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this).width() - 2;
    }

signals:
    void DropDown();

protected:
    void paintEvent(QPaintEvent *) override {
        QStylePainter p(this);
        p.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        p.drawComplexControl(QStyle::CC_ComboBox, opt);
        opt.currentText = closedText();
        p.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
};

} // namespace vn47p
