#pragma once
// The main window on a serial library and a time source of the test's choosing, with the
// recording stand-ins for the rest of the host, and its controls found by object name.
#include "platform/Platform.h"
#include "platform/QtSerialLib.h"
#include "platform/TimeSource.h"
#include "serial/Global.h"
#include "serial/cComm.h"
#include "support/FakeModule.h"
#include "support/FakeSerialLib.h"
#include "support/Fakes.h"
#include "support/Frames.h"
#include "support/VirtualTimeSource.h"
#include "ui/HintWrap.h"
#include "ui/MonitorView.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <type_traits>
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
    // Opening the port is followed, in virtual time, by the quiet that the window listens for
    // before its first request, as a person's next click would be.
    void Click(const char *button) {
        Button(button)->click();
        if constexpr (std::is_same_v<Time, VirtualTimeSource>)
            if (std::string_view(button) == "cmdOpenPort")
                PassSettle();
    }
    void PassSettle() {
        for (int ms = 0; ms < 1000 && w->LineSettling(); ++ms)
            time.advance(1);
    }
    // The monitor's text, its long lines joined again where the window broke them to its width.
    QString Monitor() { return UnwrapLines(Get<MonitorView>("txtMonitor")->toPlainText()); }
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

// Over the in-memory line and virtual time, with the module on COM1 played by `module`: what it
// says comes no sooner than a module can say it, after the request has left the line, the
// module's turnaround and its own time on the line, and one frame at a time.
class FakeWindow : public WindowHarness<FakeSerialLib, VirtualTimeSource> {
public:
    FakeModule module;
    // From the last byte of a request to the first of its answer.
    int turnaroundMs = 5;
    // Told of each request written, after its tick is noted: the module's part, when a test
    // lets it answer (ModuleAnswers, AnswerWith). Set this, not serial.onWrite.
    std::function<void(int port, const ByteFrame &request)> onRequest;

    // The window goes first, while the line it may still write to is there; the line's timer
    // before the time source.
    ~FakeWindow() {
        w.reset();
        serial.TellIn(nullptr);
    }

    // The window with these port numbers present on the line.
    void Make(std::set<int> ports = {1}) {
        serial.openable = std::move(ports);
        serial.clock = [this] { return time.tickCount(); };
        // It tells of every arrival, as the real layer does: the window polls for nothing.
        serial.TellIn(&time);
        serial.onWrite = [this](int port, const std::vector<std::uint8_t> &request) {
            m_lastWrite[port] = time.now();
            if (onRequest)
                onRequest(port, request);
        };
        if (!m_line) {
            m_line = time.createTimer();
            QObject::connect(m_line.get(), &ITimer::tick, [this] { PutOnTheLine(); });
        }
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
    // reply, as the answer to the last request written to COM1: when the test has not waited
    // as long as a module takes, time goes on until it could have come. Then the poll.
    void ArriveAsAnswer(const ByteFrame &reply) {
        ASSERT_TRUE(m_lastWrite.count(1)) << "nothing was asked";
        const std::uint64_t due = m_lastWrite[1] + LineMs(1, serial.written(1).back().size()) +
                                  static_cast<std::uint64_t>(turnaroundMs) + LineMs(1, reply.size());
        if (due > time.now())
            time.advance(due - time.now());
        Arrive(reply);
    }
    // The module's own answer to the last request written to COM1, as above.
    void ArriveAnswer() {
        ASSERT_FALSE(serial.written(1).empty()) << "nothing was asked";
        const std::optional<ByteFrame> reply = module.Answer(serial.written(1).back());
        ASSERT_TRUE(reply.has_value()) << "the module answers no such request";
        ArriveAsAnswer(*reply);
    }
    // The module answers every request from what it holds, as soon as it can.
    void ModuleAnswers() {
        onRequest = [this](int port, const ByteFrame &request) {
            if (const std::optional<ByteFrame> reply = module.Answer(request))
                Answer(port, request, *reply);
        };
    }
    // The module answers every request with reply, whatever it asked.
    void AnswerWith(const ByteFrame &reply) {
        onRequest = [this, reply](int port, const ByteFrame &request) { Answer(port, request, reply); };
    }
    // reply on the line of port as the answer to request, just written: it begins once the
    // request has left the line and the turnaround has passed.
    void Answer(int port, const ByteFrame &request, const ByteFrame &reply) {
        Put(port, time.now() + LineMs(port, request.size()) + static_cast<std::uint64_t>(turnaroundMs), reply);
    }
    // The module's own frame (its automatic sending), begun now on COM1.
    void SendOnItsOwn(const ByteFrame &frame) { Put(1, time.now(), frame); }
    // How long n characters take on the line of port, in whole milliseconds.
    std::uint64_t LineMs(int port, std::size_t n) {
        const FakeSerialLib::PortState &p = serial.ports[port];
        const std::int32_t rate = p.baudCode >= 0 ? BaudRateOfCode(p.baudCode) : 9600;
        const int mode = p.mode >= 0 ? p.mode : 0;
        const int bits = 1 + 8 + ((mode & P_EVEN) != P_NONE ? 1 : 0) + ((mode & STOP_2) ? 2 : 1);
        return static_cast<std::uint64_t>(std::ceil(1000.0 * bits * static_cast<double>(n) / (rate > 0 ? rate : 9600)));
    }

    // Four requests to module 1 that end four ways: a read answered 50 ms later, a read nobody
    // answers, a reply with a spoiled CRC, and a refusal that comes as soon as it can. The
    // refusal is the module's failure (04), not a refused address, which would have the
    // register asked alone.
    void FourRequestsFourEndings() {
        Click("Command8");
        time.advance(50);
        ArriveAnswer();
        Click("Command20");  // the next request waits for 100 ms of quiet after the no-reply
        time.advance(1200);
        Click("Command36");
        ArriveAsAnswer(Hex("01 03 04 12 34 5A 17 C4 2C"));  // the hardware ID and its neighbour; the CRC is C4 2B
        time.advance(500);
        Click("Command10");
        ArriveAsAnswer(Hex("01 83 04 40 F3"));
    }

private:
    struct Out {
        std::uint64_t start, end;  // its first byte begins, its last has come
        int port;
        ByteFrame frame;
    };
    std::vector<Out> m_out;  // what the module is yet to put on the line, by when it begins
    std::map<int, std::uint64_t> m_lastWrite;
    std::unique_ptr<ITimer> m_line;

    // One frame at a time, as a module's one transmitter sends them: a frame that would begin
    // while another is on the line waits for its end (a frame due while a reply is being made
    // goes first, one due while the reply is on the line right after it).
    void Put(int port, std::uint64_t start, const ByteFrame &frame) {
        auto at = m_out.begin();
        while (at != m_out.end() && at->start <= start)
            ++at;
        m_out.insert(at, {start, start + LineMs(port, frame.size()), port, frame});
        for (std::size_t i = 1; i < m_out.size(); ++i)
            if (m_out[i].start < m_out[i - 1].end) {
                const std::uint64_t line = m_out[i].end - m_out[i].start;
                m_out[i].start = m_out[i - 1].end;
                m_out[i].end = m_out[i].start + line;
            }
        ArmLine();
    }
    void ArmLine() {
        m_line->stop();
        if (m_out.empty())
            return;
        const std::uint64_t end = m_out.front().end;
        m_line->setInterval(end > time.now() ? static_cast<int>(end - time.now()) : 0);
        m_line->start();
    }
    void PutOnTheLine() {
        m_line->stop();
        while (!m_out.empty() && m_out.front().end <= time.now()) {
            const Out o = m_out.front();
            m_out.erase(m_out.begin());
            serial.arrive(o.port, o.frame);
        }
        ArmLine();
    }
};

// Over the real serial layer and real timers.
class RealWindow : public WindowHarness<QtSerialLib, RealTimeSource> {
public:
    // Clicks button and waits up to waitMs for one more reply in the monitor and the exchange's
    // end (a module that refuses the read of two is then asked the register alone). Where
    // another frame may meet the answer on the line (automatic sending), attempts > 1 clicks
    // again after an exchange that came to nothing.
    bool ExchangeWithin(const char *button, int waitMs, int attempts = 1) {
        for (int i = 0; i < attempts; ++i) {
            const int before = Received();
            Button(button)->click();
            if (QTest::qWaitFor([&] { return Received() > before && !w->LinkBusy(); }, waitMs))
                return true;
        }
        return false;
    }
};

} // namespace vn47p::test
