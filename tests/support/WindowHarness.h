#pragma once
// The main window on a serial library and a time source of the test's choosing, with the
// recording stand-ins for the rest of the host, and its controls found by object name.
#include "platform/Platform.h"
#include "platform/QtSerialLib.h"
#include "platform/TimeSource.h"
#include "serial/cComm.h"
#include "support/FakeSerialLib.h"
#include "support/Fakes.h"
#include "support/Frames.h"
#include "support/VirtualTimeSource.h"
#include "ui/MonitorView.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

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
    // How often the monitor shows what.
    int Count(const QString &what) { return static_cast<int>(Monitor().count(what)); }
    // Replies the monitor shows, each under its label.
    int Received() { return Count(QStringLiteral("接收: ")); }
    // Every frame the monitor shows as received, in order.
    std::vector<ByteFrame> ReceivedFrames() {
        std::vector<ByteFrame> out;
        const QStringList lines = Monitor().split('\n');
        for (int i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == QStringLiteral("接收: "))
                out.push_back(GetByteArrForHexString(lines[i + 1].toStdString()).value_or(ByteFrame{}));
        return out;
    }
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
    // Chooses the rate and opens the port chosen; a port left closed fails the test fatally.
    void OpenAt(const char *rate) {
        Combo("Combt")->setCurrentIndex(Combo("Combt")->findText(QString::fromLatin1(rate)));
        Click("cmdOpenPort");
        ASSERT_TRUE(w->oComm->PortOpen());
    }
    // Bytes from the module on COM1, then the poll that gathers them.
    void Arrive(const ByteFrame &bytes) {
        serial.arrive(1, bytes);
        time.advance(cComm::PollIntervalMs);
    }
    // Four requests to module 1 that end four ways: a read answered 50 ms later, a read nobody
    // answers, a reply with a spoiled CRC, and a refusal that comes at once.
    void FourRequestsFourEndings() {
        Click("Command8");
        time.advance(50);
        Arrive(ReadReply(253));
        Click("Command20");  // the next request waits for 100 ms of quiet after the no-reply
        time.advance(1200);
        Click("Command36");
        Arrive(Hex("01 03 02 00 07 F9 87"));
        time.advance(500);
        Click("Command10");
        Arrive(Hex("01 83 02 C0 F1"));
    }
};

// Over the real serial layer and real timers.
class RealWindow : public WindowHarness<QtSerialLib, RealTimeSource> {
public:
    // Clicks button and waits up to waitMs for one more reply in the monitor. Where another
    // frame may meet the answer on the line (automatic sending), attempts > 1 clicks again
    // after an exchange that came to nothing.
    bool ExchangeWithin(const char *button, int waitMs, int attempts = 1) {
        for (int i = 0; i < attempts; ++i) {
            const int before = Received();
            Button(button)->click();
            if (QTest::qWaitFor([&] { return Received() > before; }, waitMs))
                return true;
        }
        return false;
    }
};

} // namespace vn47p::test
