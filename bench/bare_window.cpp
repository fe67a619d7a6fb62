// The peer of the whole-process figures: a Qt Widgets program that does nothing but show one
// frameless, centred window of the splash's size, built and started the same way as the tool.
// With --timer-ms N it also runs an empty precise timer of N ms: the cost of waking Qt alone.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QWidget w(nullptr, Qt::FramelessWindowHint);
    w.setFixedSize(801, 712);
    if (QScreen *s = w.screen())
        w.move(s->availableGeometry().center() - w.rect().center());
    w.show();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    if (argc == 3 && !std::strcmp(argv[1], "--timer-ms")) {
        timer.setInterval(std::atoi(argv[2]));
        timer.start();
    }
    return app.exec();
}
