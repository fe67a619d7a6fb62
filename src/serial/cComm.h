#pragma once
// The one way to a serial port: open with line settings, write frames, gather bytes, and report
// each received burst that more than IdleGap ms of silence ends.
//
// Over a serial layer that tells of its bytes, the port object wakes only for them and for the
// end of a burst: its timer runs once per burst, set to the moment the gap is over. Over one that
// cannot tell, the timer polls every PollIntervalMs while the port is open.
#include "codec/Codec.h"
#include "platform/SerialLib.h"
#include "platform/TimeSource.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

namespace vn47p {

class cComm : public QObject {
    Q_OBJECT
public:
    static constexpr int ReadBufSize = 1024;
    static constexpr int RecvBufSize = 20480;
    static constexpr int PollIntervalMs = 50;
    static constexpr std::size_t MaxMarks = 256;

    cComm(ISerialLib &lib, ITimeSource &time, QObject *parent = nullptr);
    ~cComm() override;

    // Takes the timer (not owned): disabled, 50 ms, its ticks handled by this object. It polls
    // only where the serial layer cannot tell of bytes; otherwise it waits out each burst's gap.
    void InitObject(ITimer *oFrmTimer);
    // COM1..COM100 as the serial layer sees them, without opening any: entry n-1 tells of COMn.
    std::vector<SioPortInfo> CheckPorts();
    // The numbers CheckPorts finds nothing against; out gets 100 entries, those numbers first.
    int GetComPortList(std::vector<std::int32_t> &outComPortList);
    // 0 opened, 1 open or set-up failed, 2 already open, 3 no code for the baud rate.
    int OpenComm(int ComPort, int Baudrate, int StopBit, int Parity);
    // After an OpenComm that gave 1: why, as the serial layer tells it.
    const SioPortInfo &OpenError() const { return m_openError; }
    // While the port is open: what the serial layer knows of another program reading the line.
    SioSharing Sharing() { return m_portOpen ? m_lib.sio_sharing(m_port) : SioSharing{}; }
    void CloseComm();
    // True when the serial layer took the whole frame.
    bool SendData(const ByteFrame &arrData);
    // The gathered bytes (at least one element) and DataLen back to 0.
    ByteFrame GetData();
    // The gathered bytes as they arrived, each run with the tick the serial layer received it
    // at; DataLen back to 0. Empty when nothing was gathered.
    struct Arrival {
        ByteFrame bytes;
        std::uint32_t tick;
    };
    std::vector<Arrival> TakeArrivals();

    int DataLen() const { return m_dataLen; }
    bool PortOpen() const { return m_portOpen; }

    // Line settings, for whoever needs to look (tests, diagnostics).
    int Port() const { return m_port; }
    int BaudCode() const { return m_baudCode; }
    int ParityCode() const { return m_parityCode; }
    int DataBitsCode() const { return m_dataBitsCode; }
    int StopBitsCode() const { return m_stopBitsCode; }
    int IdleGap() const { return m_idleGap; }
    bool BurstDone() const { return m_burstDone; }
    std::uint32_t LastRecvTick() const { return m_lastRecvTick; }

signals:
    void OnComm();
    // Raised as soon as the serial layer tells of new bytes, and by every poll that gathered
    // some, before its idle-gap check: whoever splits the stream into frames takes them here
    // instead of waiting for the gap.
    void BytesArrived();
    void OnSend(const vn47p::ByteFrame &SendBytes);
    // The device went away under the open port; raised once per open. PortOpen stays true
    // until the owner closes the port.
    void OnPortLost();

private:
    bool SetupComm();
    void Poll();
    // Takes what the serial layer has, with its times; true when anything came.
    bool Gather(bool drain);
    void BytesNotified();
    // With a layer that tells of bytes: the timer set to the end of the live burst's gap, or
    // stopped when no burst is live.
    void ArmGap();

    ISerialLib &m_lib;
    ITimeSource &m_time;
    std::vector<std::uint8_t> m_readBuf;
    std::uint32_t m_lastRecvTick = 0;
    bool m_burstDone = true;
    int m_idleGap = 100;
    // Room for RecvBufSize bytes is taken when a port opens, and it holds only as many as have
    // come: bytes that never came are never written. Its first byte is what GetData gives when
    // nothing was gathered.
    std::vector<std::uint8_t> m_recvBuf;
    int m_dataLen = 0;
    // Where each arrival in m_recvBuf ends, and when it came.
    std::vector<std::pair<int, std::uint32_t>> m_marks;
    bool m_portOpen = false;
    bool m_lostReported = false;
    // The layer of the open port tells of every arrival: no poll.
    bool m_notified = false;
    SioPortInfo m_openError;
    int m_port = 1;
    std::int16_t m_baudCode = 12;
    std::int16_t m_parityCode = 0;
    std::int16_t m_dataBitsCode = 3;
    std::int16_t m_stopBitsCode = 0;
    std::int16_t m_hwFlow = 0;
    std::int16_t m_swFlow = 0;
    std::int16_t m_dtrState = 1;
    std::int16_t m_rtsState = 1;
    QPointer<ITimer> m_timer;
    // Reads false once this object is gone: for a listener that lets it go while it is told.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QMetaObject::Connection m_tickConn;
};

} // namespace vn47p
