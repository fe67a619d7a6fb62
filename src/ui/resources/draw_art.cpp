// Draws the splash picture and the program icon. Not part of the build: run it once after a
// change and commit the images it writes.
//   g++ -std=c++17 -fPIC draw_art.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_art
//   QT_QPA_PLATFORM=offscreen /tmp/draw_art <output dir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

namespace {

// One screw terminal seen from the front: a square opening with a slotted screw head.
void terminal(QPainter &p, QRectF r) {
    p.setPen(QPen(QColor(40, 44, 52), r.width() * 0.06));
    p.setBrush(QColor(70, 130, 90));
    p.drawRoundedRect(r, r.width() * 0.12, r.width() * 0.12);
    const QPointF c = r.center();
    const double rad = r.width() * 0.30;
    QRadialGradient g(c - QPointF(rad * 0.4, rad * 0.4), rad * 1.6);
    g.setColorAt(0, QColor(235, 235, 240));
    g.setColorAt(1, QColor(120, 124, 132));
    p.setBrush(g);
    p.drawEllipse(c, rad, rad);
    p.setPen(QPen(QColor(50, 52, 58), rad * 0.28, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-rad * 0.7, rad * 0.7), c + QPointF(rad * 0.7, -rad * 0.7));
}

// A narrow DIN-rail module: grey housing, a row of terminals at top and bottom, a front plate
// with the product name and a status lamp.
void module(QPainter &p, QRectF r, bool withText) {
    const double w = r.width();
    QLinearGradient body(r.topLeft(), r.topRight());
    body.setColorAt(0, QColor(196, 200, 206));
    body.setColorAt(0.5, QColor(232, 234, 238));
    body.setColorAt(1, QColor(170, 174, 182));
    p.setPen(QPen(QColor(60, 64, 72), w * 0.02));
    p.setBrush(body);
    p.drawRoundedRect(r, w * 0.06, w * 0.06);

    const double tw = w * 0.36;
    const double margin = (w - 2 * tw) / 3;
    for (int row = 0; row < 2; ++row) {
        const double y = row == 0 ? r.top() + w * 0.06 : r.bottom() - w * 0.06 - tw;
        for (int i = 0; i < 2; ++i)
            terminal(p, QRectF(r.left() + margin + i * (tw + margin), y, tw, tw));
    }

    const QRectF plate(r.left() + w * 0.10, r.top() + r.height() * 0.30, w * 0.80, r.height() * 0.40);
    QLinearGradient pg(plate.topLeft(), plate.bottomLeft());
    pg.setColorAt(0, QColor(26, 72, 140));
    pg.setColorAt(1, QColor(14, 42, 92));
    p.setPen(QPen(QColor(10, 30, 70), w * 0.015));
    p.setBrush(pg);
    p.drawRoundedRect(plate, w * 0.04, w * 0.04);

    const QPointF lamp(plate.center().x(), plate.top() + plate.height() * 0.16);
    QRadialGradient lg(lamp, w * 0.07);
    lg.setColorAt(0, QColor(190, 255, 190));
    lg.setColorAt(1, QColor(20, 160, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(lg);
    p.drawEllipse(lamp, w * 0.06, w * 0.06);

    if (withText) {
        p.save();
        p.translate(plate.center() + QPointF(0, plate.height() * 0.08));
        p.rotate(-90);
        QFont f("DejaVu Sans");
        f.setBold(true);
        f.setPixelSize(int(w * 0.22));
        p.setFont(f);
        p.setPen(QColor(240, 244, 250));
        p.drawText(QRectF(-plate.height() * 0.4, -w * 0.2, plate.height() * 0.8, w * 0.4), Qt::AlignCenter,
                   "VN47-P");
        p.restore();
    }

    // The clip that grips the rail, peeking out under the housing.
    p.setPen(QPen(QColor(60, 64, 72), w * 0.02));
    p.setBrush(QColor(90, 96, 106));
    p.drawRect(QRectF(r.center().x() - w * 0.15, r.bottom() - 1, w * 0.30, w * 0.08));
}

// A top-hat rail in front view: a long bar with slots along its centre.
void rail(QPainter &p, QRectF r) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(150, 156, 166));
    g.setColorAt(0.2, QColor(226, 230, 236));
    g.setColorAt(0.5, QColor(180, 186, 194));
    g.setColorAt(0.8, QColor(226, 230, 236));
    g.setColorAt(1, QColor(130, 136, 146));
    p.setPen(QPen(QColor(70, 74, 82), 1.5));
    p.setBrush(g);
    p.drawRect(r);
    p.setBrush(QColor(60, 64, 72));
    p.setPen(Qt::NoPen);
    const double sh = r.height() * 0.28, sw = r.height() * 0.9;
    for (double x = r.left() + 30; x + sw < r.right() - 10; x += sw * 2.2)
        p.drawRoundedRect(QRectF(x, r.center().y() - sh / 2, sw, sh), sh / 2, sh / 2);
}

QImage splash() {
    QImage img(800, 641, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 800, 641);
    bg.setColorAt(0, QColor(12, 34, 74));
    bg.setColorAt(0.6, QColor(28, 76, 140));
    bg.setColorAt(1, QColor(70, 132, 196));
    p.fillRect(img.rect(), bg);

    // A faint grid, like the back plate of a control cabinet.
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    for (int x = 0; x < 800; x += 32)
        p.drawLine(x, 0, x, 641);
    for (int y = 0; y < 641; y += 32)
        p.drawLine(0, y, 800, y);

    rail(p, QRectF(-2, 322, 804, 56));
    // Three modules on the rail; the middle one is the product.
    module(p, QRectF(392, 150, 96, 400), false);
    module(p, QRectF(508, 130, 120, 440), true);
    module(p, QRectF(648, 150, 96, 400), false);

    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(76);
    p.setFont(f);
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(QRectF(43, 133, 340, 100), Qt::AlignLeft | Qt::AlignVCenter, "VN47-P");
    p.setPen(QColor(245, 248, 252));
    p.drawText(QRectF(40, 130, 340, 100), Qt::AlignLeft | Qt::AlignVCenter, "VN47-P");
    p.setPen(QPen(QColor(120, 200, 255), 4));
    p.drawLine(44, 236, 330, 236);
    return img;
}

QImage icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    rail(p, QRectF(0, s * 0.42, s, s * 0.16));
    module(p, QRectF(s * 0.28, s * 0.04, s * 0.44, s * 0.88), false);
    return img;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    if (!splash().save(dir + "/splash.jpg", "JPG", 90))
        return 1;
    for (int size : {24, 48, 64, 128, 256})
        if (!icon(size).save(dir + QString("/vn47p-debug-%1.png").arg(size)))
            return 1;
    return 0;
}
