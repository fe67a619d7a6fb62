#include "frmMain_Lamp.h"

#include <QPainter>

namespace vn47p {

LampWidget::LampWidget(QWidget *parent) : QWidget(parent) {}

void LampWidget::setFillColor(const QColor &c) {
    if (c == m_fill)
        return;
    m_fill = c;
    update();
}

void LampWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The rim takes the window's own background colour, so the lamp reads as a plain disc.
    p.setPen(QPen(palette().color(QPalette::Window), 1));
    p.setBrush(m_fill);
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace vn47p
