#include "NetworkLine.h"

#include "SocketPeek.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace vn47p {

namespace {

// QHostInfo::fromName waits as long as the system's resolver does, which may be many seconds
// on a plant network without a name server. The look-up runs on a thread of its own, so the
// wait for it is ours to bound; a look-up that outlives the wait finishes unseen.
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    QHostInfo info;
};

std::optional<QHostInfo> LookUp(const QString &host, int waitMs) {
    auto state = std::make_shared<Lookup>();
    std::thread([state, host] {
        QHostInfo info = QHostInfo::fromName(host);
        std::lock_guard<std::mutex> lock(state->m);
        state->info = std::move(info);
        state->done = true;
        state->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->m);
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)), [&] { return state->done; }))
        return std::nullopt;
    return state->info;
}

std::string Seconds(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

NetworkLine::NetworkLine(NetworkAddress address) : m_address(std::move(address)) {}

std::unique_ptr<NetworkLine> NetworkLine::For(const NetworkAddress &address) {
    if (address.kind == NetworkAddress::Kind::ModbusTcp)
        return std::make_unique<ModbusTcpLine>(address);
    return std::make_unique<RtuTcpLine>(address);
}

NetworkLine::~NetworkLine() {
    *m_alive = false;
    if (m_socket) {
        m_socket->disconnect();
        m_socket->abort();
    }
}

bool NetworkLine::open(int waitMs, SioPortInfo &why) {
    why = SioPortInfo{};
    why.device = m_address.url;
    why.network = true;
    why.reason = SIO_R_OTHER;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return std::max<qint64>(waitMs - clock.elapsed(), 0); };
    const QString host = QString::fromStdString(m_address.host);

    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses << literal;
    } else {
        const std::optional<QHostInfo> info = LookUp(host, int(left()));
        if (!info) {
            why.text = "no address for " + m_address.host + " within " + Seconds(waitMs);
            return false;
        }
        if (info->error() != QHostInfo::NoError || info->addresses().isEmpty()) {
            why.text = info->errorString().toStdString();
            return false;
        }
        addresses = info->addresses();
    }

    // A name may stand for several addresses (localhost: ::1 and 127.0.0.1) of which the
    // server listens on one: each is tried in turn within the one wait.
    for (const QHostAddress &a : addresses) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setReadBufferSize(ReadBufferBound);
        socket->connectToHost(a, m_address.port);
        if (socket->waitForConnected(int(std::min<qint64>(left(), INT_MAX)))) {
            m_socket = std::move(socket);
            break;
        }
        why.text = socket->error() == QAbstractSocket::SocketTimeoutError || left() == 0
                       ? "no connection within " + Seconds(waitMs)
                       : socket->errorString().toStdString();
        socket->abort();
        if (left() == 0)
            break;
    }
    if (!m_socket)
        return false;

    // A request is one small frame that waits for its reply: sent at once, not gathered.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(m_socket.get(), &QIODevice::readyRead, m_socket.get(), [this] { arrived(); });
    QObject::connect(m_socket.get(), &QAbstractSocket::disconnected, m_socket.get(), [this] { lost(); });
    QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, m_socket.get(),
                     [this](QAbstractSocket::SocketError e) {
                         // A wait that ran out is no fault of the connection.
                         if (e != QAbstractSocket::SocketTimeoutError)
                             lost();
                     });
    why = SioPortInfo{};
    why.reason = SIO_R_NONE;
    why.device = m_address.url;
    why.network = true;
    return true;
}

void NetworkLine::take() {
    if (!m_socket)
        return;
    const qint64 room = ReadBufferBound - m_in.held();
    const qint64 n = std::min(room, m_socket->bytesAvailable());
    if (n <= 0)
        return;
    const QByteArray bytes = m_socket->read(n);
    received(bytes, MonotonicTick());
}

void NetworkLine::queue(QByteArray bytes, std::uint32_t tick) {
    m_in.push(std::move(bytes), tick);
}

void RtuTcpLine::received(const QByteArray &bytes, std::uint32_t tick) { queue(bytes, tick); }

std::optional<QByteArray> RtuTcpLine::framed(const QByteArray &rtu) { return rtu; }

void ModbusTcpLine::received(const QByteArray &bytes, std::uint32_t tick) {
    for (MbapReader::Piece &p : m_mbap.feed(bytes)) {
        // Only an answer under the id of the request last sent is its reply; any other (a late
        // answer to an earlier request, whose reply content could fit this one) goes on as it
        // came, with no CRC, so nothing above can take it for a frame of the module's.
        if (p.frame && p.transaction != m_transaction) {
            if (const std::optional<QByteArray> asCame = RtuToMbap(p.bytes, p.transaction))
                p.bytes = *asCame;
        }
        queue(std::move(p.bytes), tick);
    }
}

std::optional<QByteArray> ModbusTcpLine::framed(const QByteArray &rtu) { return RtuToMbap(rtu, ++m_transaction); }

void NetworkLine::arrived() {
    take();
    if (!m_quiet)
        tell(false);
}

void NetworkLine::fetch() {
    if (!m_socket || m_closed || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Bytes the system has received that the event loop has not taken yet (they came in during
    // this very pass of it), taken now without waiting.
    if (!SocketHasNews(m_socket->socketDescriptor()))
        return;
    m_quiet = true;
    m_socket->waitForReadyRead(0);
    m_quiet = false;
    take();
}

void NetworkLine::tell(bool nested) {
    if (!m_notify || (m_notifying && !nested))
        return;
    if (m_in.empty() && !(m_closed && !m_lossTold))
        return;
    if (m_closed && m_in.empty())
        m_lossTold = true;
    const bool outer = m_notifying;
    m_notifying = true;
    // The callback may close the port, and this object with it.
    const std::function<void()> cb = m_notify;
    const std::shared_ptr<bool> stillHere = m_alive;
    cb();
    if (*stillHere)
        m_notifying = outer;
}

void NetworkLine::lost() {
    if (m_closed)
        return;
    // What came with the end of the connection is still read first.
    take();
    m_closed = true;
    // Not from inside the socket's own signal: its owner may close the port, deleting it.
    QTimer::singleShot(0, m_socket.get(), [this] { tell(false); });
}

int NetworkLine::read(char *buf, int len) {
    if (m_in.held() < len)
        fetch();
    if (m_in.empty() && m_closed)
        return SIO_BADPORT;
    const int n = m_in.take(buf, len);
    take();
    return n;
}

int NetworkLine::readStamped(char *buf, int len, std::uint32_t &tick) {
    if (m_in.empty())
        fetch();
    if (m_in.empty())
        return m_closed ? SIO_BADPORT : 0;
    if (len == 0)
        return 0;
    tick = m_in.frontTick();
    const int k = m_in.takeFront(buf, len);
    take();
    return k;
}

void NetworkLine::deliverPending() {
    fetch();
    tell(true);
}

int NetworkLine::write(const char *buf, int len) {
    if (m_closed || !m_socket)
        return SIO_BADPORT;
    const std::optional<QByteArray> framedOut = framed(QByteArray(buf, len));
    if (!framedOut)
        return SIO_FAIL;  // no whole RTU frame: nothing a gateway could carry
    const QByteArray &out = *framedOut;
    if (m_socket->write(out) != out.size())
        return m_closed ? SIO_BADPORT : SIO_FAIL;
    m_socket->flush();
    const qint64 limit = qint64(std::min<unsigned long>(writeTimeoutMs, INT_MAX));
    QElapsedTimer clock;
    clock.start();
    // Bytes that come while this waits get their time, and their owner hears of them from the
    // event loop: told from in here, it could close the port under this very write.
    const qint64 before = m_in.held();
    m_quiet = true;
    while (m_socket->bytesToWrite() > 0 && !m_closed && clock.elapsed() < limit)
        m_socket->waitForBytesWritten(int(std::max<qint64>(limit - clock.elapsed(), 0)));
    m_quiet = false;
    if (m_in.held() > before)
        QTimer::singleShot(0, m_socket.get(), [this] { tell(false); });
    if (m_closed)
        return SIO_BADPORT;
    if (m_socket->bytesToWrite() > 0) {
        // The server takes nothing: what is left would reach it later, in front of the next
        // request, so the connection is given up, as a device that went away.
        m_socket->abort();
        lost();
        return SIO_BADPORT;
    }
    return len;
}

} // namespace vn47p
