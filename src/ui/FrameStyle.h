#pragma once
// The main window's frames: a thin rounded line in the palette's mid tone with the caption on
// its top edge, near the left. Drawn by a proxy of the application's style rather than a style
// sheet, which would polish every control of the window through the style-sheet machinery and
// keep its rules for each (about 1.3 MB, and slower paints) for the sake of the frames alone.
#include <QProxyStyle>

class QWidget;

namespace vn47p {

class FrameStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Gives every frame (QGroupBox) under root this style; the style belongs to root.
    static void Apply(QWidget *root);

    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc,
                         const QWidget *widget) const override;
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p,
                            const QWidget *widget) const override;

private:
    FrameStyle();
};

} // namespace vn47p
