// Half an hour of a module sending on its own, in virtual time: the window, the port object
// and an in-memory line whose peer pushes one frame per auto-send interval.
#include "support/WindowHarness.h"
#include "codec/Codec.h"
#include "serial/cComm.h"
#include "ui/TemperatureChart.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps the books; its header is not installed with every compiler.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace vn47p;

namespace {

// Bytes the program holds on the heap right now.
std::size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks + mallinfo2().hblkhd;
#endif
}

long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

ByteFrame WithCrc(ByteFrame f) {
    const std::uint16_t crc = Crc16Modbus(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    return f;
}

// The temperature in tenths as the module reports it, in the layout of a read reply.
ByteFrame Temperature(int tenths) {
    return WithCrc({0x01, 0x03, 0x02, static_cast<std::uint8_t>((tenths >> 8) & 0xFF),
                    static_cast<std::uint8_t>(tenths & 0xFF)});
}

struct SoakRow {
    const char *name;
    int intervalMs;        // the module's auto-send interval
    bool framesSeparate;   // whether the idle gap and the reply timer can tell the frames apart
};

// Frames 100 ms apart never leave the more than 100 ms of silence the port object waits for,
// so they run together into one endless burst; from about 450 ms apart each frame ends its
// burst and gets its reply-timer tick before the next one comes.
const SoakRow kSoaks[] = {
    {"EveryTenthOfASecond", 100, false},
    {"EveryHalfSecond", 500, true},
};

void PrintTo(const SoakRow &r, std::ostream *os) { *os << r.name; }

const std::uint64_t kSoakMs = (qEnvironmentVariableIntValue("SOAK_MIN") ? qEnvironmentVariableIntValue("SOAK_MIN") : 30) * 60ull * 1000;
constexpr std::uint64_t kWarmUpMs = 60 * 1000;

class Soak : public ::testing::TestWithParam<SoakRow>, public test::FakeWindow {
protected:
    std::unique_ptr<ITimer> autoSend;
    int sent = 0;       // frames the module sent by itself
    int temperature = 0;

    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        Make({1});
        // The module echoes writes and answers a read from its registers, the temperature being
        // the value it last measured.
        module.regs[0x0000] = static_cast<std::uint16_t>(temperature);
        ModuleAnswers();
        autoSend = time.createTimer();
        QObject::connect(autoSend.get(), &ITimer::tick, [this] {
            temperature = (temperature + 7) % 1000;
            module.regs[0x0000] = static_cast<std::uint16_t>(temperature);
            serial.arrive(1, Temperature(temperature));
            ++sent;
        });
    }
    void TearDown() override {
        autoSend.reset();
        w.reset();
    }

    // Virtual time, with the window's pending events run once per virtual second as the
    // event loop would.
    void Run(std::uint64_t ms) {
        for (std::uint64_t done = 0; done < ms; done += 1000) {
            time.advance(std::min<std::uint64_t>(1000, ms - done));
            QCoreApplication::processEvents();
        }
    }
    std::size_t SettledHeap() {
        QCoreApplication::processEvents();
        return LiveHeapBytes();
    }
};

TEST_P(Soak, HalfAnHourOfAutoSendingKeepsMemoryFlatAndTheWindowAnswering) {
    const SoakRow &row = GetParam();
    Get<QComboBox>("Combt")->setCurrentIndex(5);
    Click("cmdOpenPort");
    ASSERT_TRUE(w->oComm->PortOpen());
    Get<QLineEdit>("Slaveaddr")->setText(QStringLiteral("1"));
    Get<QLineEdit>("SNEDTIME")->setText(QString::number(row.intervalMs / 100));
    Click("Command27");
    Run(1000);
    Click("Command19");
    Run(1000);
    ASSERT_TRUE(boxes.shown.empty());
    // From here the module sends by itself; a temperature read makes the window decode what comes.
    autoSend->setInterval(row.intervalMs);
    autoSend->start();
    Click("Command8");

    Run(kWarmUpMs);

    // Each half runs with the monitor logging, then pauses the module, counts what was logged
    // and clears the monitor. The document keeps the capacity its largest text needed (and its
    // undo history), so the halves, being alike, leave the same amount behind: anything more
    // after the second is memory that something else kept.
    struct Half {
        int sent = 0, logged = 0;
        qsizetype monitorChars = 0;
        std::size_t heapFull = 0, heapCleared = 0;
        std::size_t record = 0;  // the temperature chart's record, which keeps every reading by design
        long rss = 0;
    };
    const TemperatureTrend *trend = w->findChild<TemperatureTrend *>();
    ASSERT_NE(trend, nullptr);
    auto runHalf = [&](std::uint64_t ms) {
        Half h;
        const int sentBefore = sent;
        autoSend->start();
        for (std::uint64_t done = 0; done < ms; done += 60000) {
            Run(std::min<std::uint64_t>(60000, ms - done));
            EXPECT_GE(w->oComm->DataLen(), 0);
            EXPECT_LE(w->oComm->DataLen(), cComm::RecvBufSize);
        }
        autoSend->stop();
        Run(2000);
        h.sent = sent - sentBefore;
        const QString monitor = Monitor();
        h.logged = static_cast<int>(monitor.count(QStringLiteral("接收: ")));
        h.monitorChars = monitor.size();
        h.heapFull = SettledHeap();
        h.rss = RssKiB();
        Click("Command23");
        h.heapCleared = SettledHeap();
        h.record = trend->Data().Points().capacity() * sizeof(trend::Point);
        return h;
    };
    autoSend->stop();
    Run(2000);
    Click("Command23");
    const std::size_t heapStart = SettledHeap();
    const long rssStart = RssKiB();
    const std::uint64_t halfMs = (kSoakMs - kWarmUpMs) / 2;
    const Half first = runHalf(halfMs);
    const Half second = runHalf(halfMs);

    for (const Half &h : {first, second}) {
        if (row.framesSeparate) {
            EXPECT_EQ(h.logged, h.sent) << "every frame is logged once";
        } else {
            // Frames closer than the idle gap run together into bursts that fail the frame
            // check; whatever is logged must still be a frame the module sent.
            EXPECT_LE(h.logged, h.sent);
        }
    }

    // The window answers a click while the module keeps sending.
    autoSend->start();
    Run(1250);
    const std::size_t writesBefore = serial.written(1).size();
    Click("Command2");
    EXPECT_EQ(serial.written(1).size(), writesBefore + 1);
    EXPECT_TRUE(Monitor().endsWith(QStringLiteral("发送: \n01 03 00 0A 00 02 E4 09\n"))) << Monitor().right(80).toStdString();
    autoSend->stop();
    Run(2000);

    // And with the line quiet again, a read is answered and shown.
    boxes.shown.clear();
    Click("Command8");
    Run(1000);
    EXPECT_EQ(Get<QLineEdit>("TC")->text(), QString::number(temperature / 10.0));
    EXPECT_TRUE(boxes.shown.empty());

    const long long recordGrowth = static_cast<long long>(second.record) - static_cast<long long>(first.record);
    const long long growth =
        static_cast<long long>(second.heapCleared) - static_cast<long long>(first.heapCleared) - recordGrowth;
    std::printf("soak %s, %llu virtual min: %d + %d frames, %d + %d logged; heap %zu B after the warm-up; "
                "per half with the monitor full (%lld chars) %zu / %zu B, cleared %zu / %zu B "
                "(second half kept %lld B more besides %lld B more of the temperature record); "
                "RSS %ld -> %ld -> %ld KiB\n",
                row.name, static_cast<unsigned long long>(kSoakMs / 60000), first.sent, second.sent, first.logged,
                second.logged, heapStart, static_cast<long long>(second.monitorChars), first.heapFull,
                second.heapFull, first.heapCleared, second.heapCleared, growth, recordGrowth, rssStart, first.rss, second.rss);
    RecordProperty("heap_after_warm_up", static_cast<int>(heapStart));
    RecordProperty("heap_cleared_first_half", static_cast<int>(first.heapCleared));
    RecordProperty("heap_cleared_second_half", static_cast<int>(second.heapCleared));
    EXPECT_LT(growth, 64 * 1024) << "memory other than the monitor text grew";
}

INSTANTIATE_TEST_SUITE_P(AutoSend, Soak, ::testing::ValuesIn(kSoaks),
                         [](const ::testing::TestParamInfo<SoakRow> &i) { return std::string(i.param.name); });

} // namespace
