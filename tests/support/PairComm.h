#pragma once
// The port object over the real serial layer and real timers, on a socat pseudo-terminal pair:
// end a is the COM port it opens, end b the far end the test writes and reads as a plain tty.
#include "platform/QtSerialLib.h"
#include "platform/TimeSource.h"
#include "serial/cComm.h"
#include "support/RawTty.h"
#include "support/SocatPair.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vn47p::test {

class PairComm : public ::testing::Test {
protected:
    // port: the COM number of end a. holdDevice: end a is also held as a plain tty, to read
    // the line settings the serial layer gives it.
    PairComm(int port, bool holdDevice) : m_port(port), m_holdDevice(holdDevice) {}

    void SetUp() override {
        if (!SocatPair::available())
            GTEST_SKIP() << "socat is not installed";
        ASSERT_TRUE(m_line.start(m_port)) << m_line.error().toStdString();
        if (m_holdDevice)
            m_device.emplace(m_line.a());  // opened first, so the library's exclusive open leaves it be
        m_peer.emplace(m_line.b());
        ASSERT_TRUE((!m_holdDevice || m_device->ok()) && m_peer->ok());
        m_timer = m_time.createTimer();
        m_comm.emplace(m_lib, m_time);
        m_comm->InitObject(m_timer.get());
    }

    void TearDown() override {
        m_comm.reset();
        m_timer.reset();
        m_device.reset();
        m_peer.reset();
        m_line.stop();
    }

    SocatPair m_line;
    std::optional<RawTty> m_device, m_peer;
    QtSerialLib m_lib;
    RealTimeSource m_time;
    std::unique_ptr<ITimer> m_timer;
    std::optional<cComm> m_comm;

private:
    int m_port;
    bool m_holdDevice;
};

} // namespace vn47p::test
