// Test entry: one QApplication for the whole program, offscreen unless a display is asked for.
// The host's serial devices are out of reach of every test: the folder that stands for "/" when
// the program looks for /dev/ttyS*, ttyUSB*, ttyACM*, their drivers and their locks is an empty
// one of the run's own, unless the run names one (VN47P_HOST_ROOT). A test that needs devices
// makes them in a folder of its own and points the variable there.
// Qt wants a runtime folder of the user's (XDG_RUNTIME_DIR, mode 0700) and complains on every
// start without one, as under CTest or in a container: the run gets one of its own then, which
// the programs it starts inherit.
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
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        if (!runtime.isValid() || !QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                                               QFile::ExeOwner))
            qFatal("no runtime folder for the test: %s", qPrintable(runtime.errorString()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
