// The peer of the whole-process figures: a Qt Widgets program that does nothing but show one
// frameless, centred window of the splash's size, built and started the same way as the tool.
#include <QApplication>
#include <QScreen>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget w(nullptr, Qt::FramelessWindowHint);
    w.setFixedSize(801, 712);
    if (QScreen *s = w.screen())
        w.move(s->availableGeometry().center() - w.rect().center());
    w.show();
    return app.exec();
}
