#pragma once
// The main window over the real serial layer and real timers, with vn47p-sim as a COM port in
// a ports directory of its own, which VN47P_PORTS_DIR points at while the object lives.
#include "serial/cComm.h"
#include "support/ScopedEnv.h"
#include "support/SimProcess.h"
#include "support/WindowHarness.h"

#include <QComboBox>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vn47p::test {

class SimWindow : public RealWindow {
public:
    QTemporaryDir dir;
    SimProcess sim;

    // Numbers in the fields are read and written the same way on every machine.
    SimWindow() : m_ports("VN47P_PORTS_DIR", QFile::encodeName(dir.path())) { QLocale::setDefault(QLocale::c()); }
    // The window lets go of the line before the simulator on its other end is stopped.
    ~SimWindow() { w.reset(); }

    // Starts the simulator (again, after sim.stop()) as COM com with the options in args.
    // Fails the test fatally when it does not come up: call it in ASSERT_NO_FATAL_FAILURE.
    void StartSim(int com, const QStringList &args) {
        ASSERT_TRUE(dir.isValid()) << dir.errorString().toStdString();
        ASSERT_TRUE(sim.start(dir.path(), com, args)) << sim.error().toStdString();
    }

    // Chooses COM com and the PC's rate, leaving stop bits and parity as they are; false when
    // the port list has no COM com.
    bool ChoosePort(int com, const char *rate) {
        QComboBox *ports = Combo("ComboPort");
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(com)));
        Combo("Combt")->setCurrentIndex(Combo("Combt")->findText(QString::fromLatin1(rate)));
        return ports->currentIndex() >= 0;
    }
    // Opens the simulator's COM1 at rate and addresses module 1, as most tests begin. Fails the
    // test fatally when the port stays closed: call it in ASSERT_NO_FATAL_FAILURE.
    void OpenCom1(const char *rate = "9600") {
        ASSERT_TRUE(ChoosePort(1, rate)) << "COM1 is not in the port list";
        Click("cmdOpenPort");
        ASSERT_TRUE(w->oComm->PortOpen()) << "COM1 at " << rate;
        Edit("Slaveaddr")->setText("1");
    }

private:
    ScopedEnv m_ports;
};

// Whether a field shows a number, whatever number it is.
inline bool IsNumber(const QString &s) {
    bool ok = false;
    s.toDouble(&ok);
    return ok;
}

} // namespace vn47p::test
