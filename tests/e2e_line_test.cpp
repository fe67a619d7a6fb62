// The module's automatic sending at its fastest (every 0.1 s), end to end: the real serial layer
// and timers, the main window, and vn47p-sim on a pseudo-terminal.
#include "codec/Codec.h"
#include "device/Device.h"
#include "serial/cComm.h"
#include "support/SimWindow.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vn47p;

namespace {

constexpr int kReplyWaitMs = 8000;

class AutoSendStream : public ::testing::Test, public test::SimWindow {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartSim(1, {"--log"}));
        MakeWindow();
        ASSERT_NO_FATAL_FAILURE(OpenCom1());
        Click("Command23");  // the line that says the port opened is not what this test counts
    }

    // The last frame the monitor shows as received.
    ByteFrame LastReceived() {
        const std::vector<ByteFrame> frames = ReceivedFrames();
        return frames.empty() ? ByteFrame{} : frames.back();
    }
};

TEST_F(AutoSendStream, EveryFrameIsLoggedAndTheTemperatureFollows) {
    // Clicked one after the other without waiting: they go out in turn.
    Edit("SNEDTIME")->setText("1");
    Click("Command27");
    Click("Command19");
    Click("Command8");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Edit("TC")->text().isEmpty(); }, kReplyWaitMs)) << Monitor().toStdString();

    // Two seconds of frames 0.1 s apart: no gap ends a burst, yet each is shown as it comes.
    const int before = Received();
    for (int sample = 0; sample < 20; ++sample) {
        QTest::qWait(100);
        const ByteFrame last = LastReceived();
        if (last.size() == 7 && last[1] == 0x03) {
            float v = 0;
            device::byte_to_Integer(v, last[3], last[4]);
            EXPECT_EQ(Edit("TC")->text(), device::ShowTenths(v, QLocale::c())) << "TC shows the latest frame";
        }
    }
    EXPECT_GE(Received() - before, 12) << "frames arrive about ten a second";

    Click("Command22");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.log().contains("06 00 0A 00 00"); }, kReplyWaitMs));
    QTest::qWait(600);  // the last frames on their way, and the echo
    const int autoFrames = static_cast<int>(sim.log().count("(auto-send)"));
    // Besides the automatic frames: the echoes of the interval, the switch on and off, and the read.
    EXPECT_EQ(Received(), autoFrames + 4) << "every frame the module sent is logged";
    EXPECT_FALSE(Monitor().contains(QStringLiteral("提示: "))) << Monitor().toStdString();
}

} // namespace
