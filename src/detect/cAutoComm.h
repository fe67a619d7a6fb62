#pragma once
// Auto-detection: tries COM1..COM16 at each rate of BaudList with a broadcast probe, one
// timer-driven step at a time, and reports every attempt through its events.
#include "codec/Codec.h"
#include "serial/cComm.h"

#include <QObject>
#include <QPointer>

namespace vn47p {

class cAutoComm : public QObject {
    Q_OBJECT
public:
    static constexpr const char *BaudListText = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";
    static constexpr int LastPort = 16;

    cAutoComm(ITimeSource &time, QObject *parent = nullptr);
    ~cAutoComm() override;

    void InitComm(cComm *oFrmComm, ITimer *oFrmTimer, const ByteFrame &arrSendBuff);
    void StartAutoDetect();
    int ComPort() const { return m_comPort; }
    int Baudrate() const;

    int DetectState() const { return m_detectState; }
    int BaudIndex() const { return m_baudIndex; }
    const std::vector<std::int32_t> &BaudList() const { return m_baudList; }

    // How long an attempt waits for the answer to a probe of frameBytes bytes at rate bit/s.
    static int ReplyTimeoutMs(std::size_t frameBytes, std::int32_t rate);

signals:
    // Raised synchronously; a listener sets isContinue to true to go on scanning.
    void RecvData(vn47p::ByteFrame &outData, bool &isContinue);
    void StartDetect(int CurCommPort, int CurBaudrate);
    void EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void AllOK();

private:
    void Step();
    void PortEvent();
    void Restart(int intervalMs);

    ITimeSource &m_time;
    int m_detectState = 0;
    std::vector<std::int32_t> m_baudList;
    int m_comPort = 0;
    int m_baudIndex = -1;
    ByteFrame m_sendBuff;
    ByteFrame m_recvBuff;
    bool m_continueFlag = false;
    bool m_replyGrace = false;  // the attempt under way has had its extra wait for a reply under way
    QPointer<cComm> m_comm;
    QPointer<ITimer> m_timer;
    QMetaObject::Connection m_commConn, m_tickConn;
};

} // namespace vn47p
