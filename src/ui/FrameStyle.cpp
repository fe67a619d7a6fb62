#include "FrameStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

namespace vn47p {

namespace {
// The caption's gap in the line begins this far from the frame's left edge; its text begins
// kTextLeft into the gap, which goes on kTextRight after it: the frames' look as the window has
// it, measured on screen.
constexpr int kCaptionLeft = 6;
constexpr int kTextLeft = 5;
constexpr int kTextRight = 6;
constexpr qreal kRadius = 2.0;
} // namespace

FrameStyle::FrameStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void FrameStyle::Apply(QWidget *root) {
    auto *style = new FrameStyle;
    style->setParent(root);
    for (QGroupBox *box : root->findChildren<QGroupBox *>())
        box->setStyle(style);
}

QRect FrameStyle::subControlRect(ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc,
                                 const QWidget *widget) const {
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(opt);
    if (cc != CC_GroupBox || !box)
        return QProxyStyle::subControlRect(cc, opt, sc, widget);
    const int lineHeight = box->fontMetrics.height();
    // The frame's line runs through the caption, half a line of the application's font below
    // the frame's top, whatever the frame's own font.
    const int top = qRound(QFontMetrics(QApplication::font()).height() * 0.5);
    switch (sc) {
    case SC_GroupBoxFrame:
        return opt->rect.adjusted(0, top, 0, 0);
    case SC_GroupBoxContents:
        return opt->rect.adjusted(1, top + 1, -1, -1);
    case SC_GroupBoxLabel: {
        if (box->text.isEmpty())
            return {};
        const int w = kTextLeft + box->fontMetrics.horizontalAdvance(box->text) + kTextRight;
        return QRect(opt->rect.left() + kCaptionLeft, opt->rect.top(), w, lineHeight);
    }
    case SC_GroupBoxCheckBox:
        return {};
    default:
        return QProxyStyle::subControlRect(cc, opt, sc, widget);
    }
}

void FrameStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p,
                                    const QWidget *widget) const {
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(opt);
    if (cc != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(cc, opt, p, widget);
        return;
    }
    const QRect frame = subControlRect(cc, opt, SC_GroupBoxFrame, widget);
    const QRect caption = subControlRect(cc, opt, SC_GroupBoxLabel, widget);
    p->save();
    if (!caption.isEmpty())
        p->setClipRegion(QRegion(opt->rect) - QRegion(caption));
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(QPen(box->palette.color(QPalette::Mid), 1));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p->restore();
    if (!caption.isEmpty())
        drawItemText(p, caption.adjusted(kTextLeft, 0, -kTextRight, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                     box->palette, box->state & State_Enabled, box->text, QPalette::WindowText);
}

} // namespace vn47p
