#pragma once
// A real frmMain on the real serial layer (QtSerialLib) and real timers (RealTimeSource),
// shown, against whatever answers on COM<port> (bench/run starts vn47p-sim there). Only the
// settings store, the URL opener and the message boxes are stand-ins. What goes wrong on the
// way to an open port is said on standard error under the program's name.
#include "Fakes.h"
#include "device/Device.h"
#include "platform/QtSerialLib.h"
#include "platform/TimeSource.h"
#include "serial/cComm.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vn47p::bench {

// The options as "--name value" pairs; a name not asked for is passed over with its value,
// and of a name given twice the last counts.
class PairArgs {
public:
    PairArgs(int argc, char **argv) : m_argc(argc), m_argv(argv) {}
    PairArgs &Int(const char *name, int &v) {
        if (const char *s = Value(name))
            v = std::atoi(s);
        return *this;
    }
    PairArgs &Real(const char *name, double &v) {
        if (const char *s = Value(name))
            v = std::atof(s);
        return *this;
    }

private:
    const char *Value(const char *name) const {
        const char *found = nullptr;
        for (int i = 1; i + 1 < m_argc; i += 2)
            if (!std::strcmp(m_argv[i], name))
                found = m_argv[i + 1];
        return found;
    }
    int m_argc;
    char **m_argv;
};

// Runs the event loop for ms, to the millisecond.
inline void Idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

class LiveWindow {
public:
    QtSerialLib serial;
    RealTimeSource time;
    RateOnlySettings settings;
    NoUrl url;
    PrintBoxes boxes;
    std::unique_ptr<frmMain> w;  // last, so it goes before what it uses

    explicit LiveWindow(const char *program) : boxes(program), m_program(program) {}

    // Builds the window to start at baud, shows it and loads it; false when baud is not a
    // rate of the list.
    bool Start(int baud) {
        const int baudPos = device::BaudItems().indexOf(QString::number(baud));
        if (baudPos < 0) {
            std::fprintf(stderr, "%s: %d is not a rate of the list\n", m_program, baud);
            return false;
        }
        settings.baudPos = QString::number(baudPos);
        w = std::make_unique<frmMain>(Platform{&serial, &time, &settings, &url, &boxes});
        w->show();
        w->Load();
        return true;
    }

    template <class T> T *Find(const char *name) const { return w->findChild<T *>(QString::fromLatin1(name)); }
    // For a control the program looked for in vain.
    void SayLacking() const { std::fprintf(stderr, "%s: the window lacks a control this program drives\n", m_program); }

    // Chooses COM<port>, opens it with 打开串口 and addresses module 1, as the operator does.
    bool OpenPort(int port) {
        auto *comboPort = Find<QComboBox>("ComboPort");
        auto *open = Find<QPushButton>("cmdOpenPort");
        auto *slave = Find<QLineEdit>("Slaveaddr");
        if (!comboPort || !open || !slave || !w->oComm) {
            SayLacking();
            return false;
        }
        const int entry = comboPort->findText(QStringLiteral("COM%1").arg(port));
        if (entry < 0) {
            std::fprintf(stderr, "%s: COM%d is not in the port list\n", m_program, port);
            return false;
        }
        comboPort->setCurrentIndex(entry);
        QTest::mouseClick(open, Qt::LeftButton);
        if (!w->oComm->PortOpen()) {
            std::fprintf(stderr, "%s: COM%d did not open\n", m_program, port);
            return false;
        }
        slave->setText(QStringLiteral("1"));
        return true;
    }

private:
    const char *m_program;
};

} // namespace vn47p::bench
