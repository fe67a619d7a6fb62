// The peers of the whole-process figures, built and started the same way as the tool.
//
//   bench_bare_window               one frameless, centred window of the splash's size, nothing in
//                                   it: the peer of the splash's start
//   bench_bare_window --form        the main window's form, Qt's own widgets in place of ours, its
//                                   texts in the program's Song face: the peer of the window's
//                                   idle and memory, a bare Qt window with the same controls and
//                                   CJK text
//   bench_bare_window --timer-ms N  the empty window and an empty precise timer of N ms: the cost of
//                                   waking Qt alone
#include "ui/SongFont.h"
#include "ui_frmMain.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const bool form = argc == 2 && !std::strcmp(argv[1], "--form");
    QWidget w(nullptr, form ? Qt::Window : Qt::FramelessWindowHint);
    Ui::frmMain ui;
    if (form) {
        QFont song = QApplication::font();
        song.setFamilies({vn47p::SongFamily()});
        song.setPointSizeF(10.5);
        QApplication::setFont(song);
        ui.setupUi(&w);
        w.setFixedSize(696, 508);
    } else {
        w.setFixedSize(801, 712);
    }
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
