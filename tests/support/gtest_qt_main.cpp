// Test entry: one QApplication for the whole program, offscreen unless a display is asked for.
// The host's serial devices are out of reach of every test: the folder that stands for "/" when
// the program looks for /dev/ttyS*, ttyUSB*, ttyACM*, their drivers and their locks is an empty
// one of the run's own, unless the run names one (VN47P_HOST_ROOT). A test that needs devices
// makes them in a folder of its own and points the variable there.
// Every run gets a runtime folder of its own (XDG_RUNTIME_DIR, mode 0700), which the programs it
// starts inherit: Qt complains on every start without one (under CTest, in a container), and the
// record each program keeps there of the answer it may still have on the line must not reach
// another test's programs, nor the user's own, which run on the same port names.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir noDevices;
    if (qEnvironmentVariableIsEmpty("VN47P_HOST_ROOT")) {
        if (!noDevices.isValid())
            qFatal("no folder for the test host root: %s", qPrintable(noDevices.errorString()));
        qputenv("VN47P_HOST_ROOT", QFile::encodeName(noDevices.path()));
    }
    QTemporaryDir runtime;
    {
        if (!runtime.isValid() || !QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                                               QFile::ExeOwner))
            qFatal("no runtime folder for the test: %s", qPrintable(runtime.errorString()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
