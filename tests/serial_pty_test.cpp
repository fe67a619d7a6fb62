// cComm on a real QSerialPort and real timers: a socat pseudo-terminal pair stands in for the line.
#include "support/PairComm.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace vn47p {
namespace {

// Drives m_comm at one end of the line while m_peer plays the device at the other. Each test opens
// port 7, then inspects the terminal settings, sends a frame for the peer to read, or has the peer
// write and waits for OnComm. Time is real here, so waiting is done by spinning the event loop,
// with WaitMs as the upper limit for what should happen.
constexpr int WaitMs = 5000;

class CommOnPty : public test::PairComm {
protected:
    static constexpr int Port = 7;

    CommOnPty() : PairComm(Port, true) {}

    // Gathers until at least count bytes are in or WaitMs runs out. A timeout returns what came so
    // far, so the caller's comparison shows what is missing.
    ByteFrame peerReads(std::size_t count) {
        ByteFrame got;
        (void)QTest::qWaitFor([&] {
            ByteFrame more = m_peer->readAvailableBytes();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= count;
        }, WaitMs);
        return got;
    }
};

TEST_F(CommOnPty, TheProbeFindsThePortAndOpenCommSetsTheLine) {
    std::vector<std::int32_t> ports;
    // The host may have other ports, so only a lower bound holds.
    EXPECT_GE(m_comm->GetComPortList(ports), 1);
    ASSERT_EQ(ports.size(), 100u);
    EXPECT_NE(std::find(ports.begin(), ports.end(), Port), ports.end());

    const struct {
        int baud, stopIndex, parityIndex;
        bool twoStops;
    } cases[] = {{9600, 0, 0, false}, {115200, 1, 2, true}, {7200, 0, 1, false}, {50, 1, 0, true}, {921600, 0, 2, false}};
    for (const auto &c : cases) {
        ASSERT_EQ(m_comm->OpenComm(Port, c.baud, c.stopIndex, c.parityIndex), 0) << c.baud;
        EXPECT_TRUE(m_comm->PortOpen());
        auto t = m_device->settings();
        ASSERT_TRUE(t);
        // Compared as a plain number, since rates such as 7200 have no speed constant on Linux.
        EXPECT_EQ(long(t->c_ospeed), c.baud);
        EXPECT_EQ((t->c_cflag & CSTOPB) != 0, c.twoStops) << c.baud;
        // OpenComm refuses while a port is open, so each round must close before the next.
        m_comm->CloseComm();
        EXPECT_FALSE(m_comm->PortOpen());
    }
}

TEST_F(CommOnPty, AFrameSentArrivesAtTheOtherEnd) {
    ASSERT_EQ(m_comm->OpenComm(Port, 9600, 0, 0), 0);
    const ByteFrame frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    QSignalSpy sent(&*m_comm, &cComm::OnSend);
    m_comm->SendData(frame);
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(peerReads(frame.size()), frame);
}

TEST_F(CommOnPty, AReplyInThreePiecesGivesOneOnCommAndAllItsBytesInOrder) {
    ASSERT_EQ(m_comm->OpenComm(Port, 9600, 0, 0), 0);
    const ByteFrame pieces[] = {{0x01, 0x03}, {0x02, 0x00, 0xFD}, {0x79, 0xC5}};
    const ByteFrame whole{0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};
    QSignalSpy onComm(&*m_comm, &cComm::OnComm);
    int gatheredAtEvent = -1;
    QObject::connect(&*m_comm, &cComm::OnComm, [&] {
        if (gatheredAtEvent < 0)
            gatheredAtEvent = m_comm->DataLen();
    });
    // Pieces leave at about 0, 20 and 40 ms, well inside the 100 ms idle gap, so 2 + 3 + 2 bytes
    // form one burst of 7.
    for (int i = 0; i < 3; ++i)
        QTimer::singleShot(20 * i, [&, i] { ASSERT_TRUE(m_peer->write(pieces[i])); });

    ASSERT_TRUE(onComm.wait(WaitMs));
    EXPECT_EQ(gatheredAtEvent, int(whole.size())) << "the burst ended before its last piece";
    // Long enough for a second event if the gap logic split the burst: several polls past the gap.
    EXPECT_FALSE(onComm.wait(400));
    EXPECT_EQ(onComm.count(), 1);
    EXPECT_EQ(m_comm->GetData(), whole);
    EXPECT_EQ(m_comm->DataLen(), 0);
}

} // namespace
} // namespace vn47p
