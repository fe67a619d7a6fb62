#pragma once
// The round lamp of the main window: a filled circle whose fill colour replies set.
#include <QColor>
#include <QWidget>

namespace vn47p {

class LampWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
public:
    explicit LampWidget(QWidget *parent = nullptr);
    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &c);
    QSize sizeHint() const override { return {25, 25}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_fill{64, 64, 64};
};

} // namespace vn47p
