// The frames of the main window, drawn by FrameStyle: the line runs round the frame, breaks for
// the caption near the top left and nowhere else, and leaves the inside to the controls.
#include "ui/FrameStyle.h"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <gtest/gtest.h>

namespace vn47p {
namespace {

struct Drawn {
    QImage image;
    QRect frame, caption;
};

Drawn Draw(const QString &caption, double pt) {
    QWidget root;
    auto *box = new QGroupBox(caption, &root);
    QFont f = box->font();
    f.setPointSizeF(pt);
    box->setFont(f);
    box->setGeometry(0, 0, 200, 60);
    FrameStyle::Apply(&root);
    Drawn d;
    d.image = QImage(box->size(), QImage::Format_RGB32);
    d.image.fill(Qt::white);
    box->render(&d.image);
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    d.frame = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, box);
    d.caption = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
    return d;
}

// Darker than the window behind the frame (the palette's window colour, which render() paints).
bool Inked(const QImage &img, int x, int y) { return qGray(img.pixel(x, y)) < 215; }

TEST(FrameStyle, TheLineGoesRoundAndBreaksOnlyForTheCaption) {
    for (const double pt : {9.0, 10.5, 14.25}) {
        SCOPED_TRACE(pt);
        const Drawn d = Draw(QStringLiteral("实时温度"), pt);
        ASSERT_FALSE(d.caption.isEmpty());
        const int top = d.frame.top();
        // The caption's box straddles the line, starting near the frame's left edge.
        EXPECT_LT(d.caption.top(), top);
        EXPECT_GT(d.caption.bottom(), top);
        EXPECT_EQ(d.caption.left(), d.frame.left() + 6);
        for (int x = d.frame.left() + 3; x < d.frame.right() - 3; ++x) {
            const bool inGap = x >= d.caption.left() && x <= d.caption.right();
            if (!inGap)
                EXPECT_TRUE(Inked(d.image, x, top)) << "a hole in the top line at x " << x;
        }
        // The caption's own text is drawn inside its box, and the rest of the box's rows on the
        // line are the gap, not the line.
        bool text = false;
        for (int y = d.caption.top(); y <= d.caption.bottom(); ++y)
            for (int x = d.caption.left(); x <= d.caption.right(); ++x)
                text = text || Inked(d.image, x, y);
        EXPECT_TRUE(text);
        EXPECT_FALSE(Inked(d.image, d.caption.left() + 1, top)) << "the line crosses the caption";
        EXPECT_FALSE(Inked(d.image, d.caption.right() - 1, top)) << "the line crosses the caption";
        // The other three sides, and nothing inside.
        const int midY = (top + d.frame.bottom()) / 2;
        EXPECT_TRUE(Inked(d.image, d.frame.left(), midY));
        EXPECT_TRUE(Inked(d.image, d.frame.right(), midY));
        EXPECT_TRUE(Inked(d.image, d.frame.center().x(), d.frame.bottom()));
        EXPECT_FALSE(Inked(d.image, d.frame.center().x(), midY));
    }
}

TEST(FrameStyle, AFrameWithoutACaptionIsClosedAndOtherControlsKeepTheirStyle) {
    const Drawn d = Draw(QString(), 10.5);
    EXPECT_TRUE(d.caption.isEmpty());
    for (int x = d.frame.left() + 3; x < d.frame.right() - 3; ++x)
        EXPECT_TRUE(Inked(d.image, x, d.frame.top())) << x;

    QWidget root;
    auto *box = new QGroupBox(&root);
    auto *button = new QWidget(box);
    FrameStyle::Apply(&root);
    EXPECT_NE(box->style(), QApplication::style());
    EXPECT_EQ(button->style(), QApplication::style());
}

} // namespace
} // namespace vn47p
