#pragma once
// The main window over the real serial layer and real timers, with vn47p-sim as a COM port in
// a ports directory of its own, which VN47P_PORTS_DIR points at while the object lives.
#include "support/ScopedEnv.h"
#include "support/SimProcess.h"
#include "support/WindowHarness.h"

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

private:
    ScopedEnv m_ports;
};

} // namespace vn47p::test
