#pragma once
// The main window on a serial library and a time source of the test's choosing, with the
// recording stand-ins for the rest of the host, and its controls found by object name.
#include "platform/Platform.h"
#include "platform/QtSerialLib.h"
#include "platform/TimeSource.h"
#include "support/FakeSerialLib.h"
#include "support/Fakes.h"
#include "support/VirtualTimeSource.h"
#include "ui/MonitorView.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace vn47p::test {

template <class Serial, class Time>
class WindowHarness {
public:
    Serial serial;
    Time time;
    MemorySettingsStore settings;
    RecordingUrlOpener url;
    RecordingMessageBoxes boxes;
    RecordingFileDialogs files;
    std::unique_ptr<frmMain> w;  // last, so it goes before what it uses

    Platform platform() { return Platform{&serial, &time, &settings, &url, &boxes, &files}; }
    // Builds the window and loads it, as the program does at start.
    void MakeWindow() {
        w = std::make_unique<frmMain>(platform());
        w->Load();
    }

    // A missing control fails the test and gives null.
    template <class T> T *Get(const char *name) {
        T *c = w->findChild<T *>(QString::fromLatin1(name));
        if (!c)
            ADD_FAILURE() << "no control " << name;
        return c;
    }
    QComboBox *Combo(const char *name) { return Get<QComboBox>(name); }
    QLineEdit *Edit(const char *name) { return Get<QLineEdit>(name); }
    QPushButton *Button(const char *name) { return Get<QPushButton>(name); }
    void Click(const char *button) { Button(button)->click(); }
    QString Monitor() { return Get<MonitorView>("txtMonitor")->toPlainText(); }
};

// Over the in-memory line and virtual time.
class FakeWindow : public WindowHarness<FakeSerialLib, VirtualTimeSource> {
public:
    // The window with these port numbers present on the line.
    void Make(std::set<int> ports = {1}) {
        serial.openable = std::move(ports);
        serial.clock = [this] { return time.tickCount(); };
        MakeWindow();
    }
};

// Over the real serial layer and real timers.
using RealWindow = WindowHarness<QtSerialLib, RealTimeSource>;

} // namespace vn47p::test
