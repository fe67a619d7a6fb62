#pragma once
// The far end of a network port, on the loopback only: a TCP server on 127.0.0.1 at a port the
// system picks. It keeps what its clients send, answers through a function of the test's, can
// relay everything to and from another device (a serial device server in transparent mode in
// front of the simulator's pseudo-terminal), and can drop its connections as a server that goes
// away does. It lives in the test's thread, so it acts whenever the test lets events run.
#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace vn47p::test {

class TcpPeer {
public:
    // Given what a client has sent and not yet answered; removes what it answers from that
    // buffer and returns the answer (nothing to send: empty).
    using Responder = std::function<QByteArray(QByteArray &pending)>;

    TcpPeer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }
    ~TcpPeer() {
        drop();
        m_server.close();
    }
    TcpPeer(const TcpPeer &) = delete;
    TcpPeer &operator=(const TcpPeer &) = delete;

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const char *scheme) const { return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port()); }

    void respond(Responder r) { m_responder = std::move(r); }
    // Everything a client sends goes to device, and everything device gives goes to the clients.
    void relayTo(QIODevice *device) {
        m_device = device;
        QObject::connect(device, &QIODevice::readyRead, &m_server, [this] {
            const QByteArray bytes = m_device->readAll();
            for (QTcpSocket *c : m_clients)
                if (c)
                    c->write(bytes);
        });
    }

    // Sends bytes to every client, at once.
    void send(const QByteArray &bytes) {
        for (QTcpSocket *c : m_clients)
            if (c) {
                c->write(bytes);
                c->flush();
            }
    }
    // Closes every connection: the client sees the server go.
    void drop() {
        for (QTcpSocket *c : m_clients)
            if (c) {
                c->disconnect();
                c->abort();
                c->deleteLater();
            }
        m_clients.clear();
    }

    int connections() const { return m_connections; }
    int open() const {
        int n = 0;
        for (QTcpSocket *c : m_clients)
            if (c && c->state() == QAbstractSocket::ConnectedState)
                ++n;
        return n;
    }
    const QByteArray &received() const { return m_received; }

private:
    void accept() {
        while (QTcpSocket *c = m_server.nextPendingConnection()) {
            ++m_connections;
            m_clients.append(c);
            auto pending = std::make_shared<QByteArray>();
            QObject::connect(c, &QIODevice::readyRead, c, [this, c, pending] {
                const QByteArray bytes = c->readAll();
                m_received += bytes;
                if (m_device)
                    m_device->write(bytes);
                if (!m_responder)
                    return;
                pending->append(bytes);
                const QByteArray answer = m_responder(*pending);
                if (!answer.isEmpty()) {
                    c->write(answer);
                    c->flush();
                }
            });
        }
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_clients;
    QByteArray m_received;
    int m_connections = 0;
    Responder m_responder;
    QIODevice *m_device = nullptr;
};

} // namespace vn47p::test
