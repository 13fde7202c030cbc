#include "TcpUpstreamLink.h"

#include "LeanSocketIo.h"
#include "OperatorTexts.h"
#include "Socket.h"

#include <chrono>

namespace {

// The amplifier's answers are at most 32 bytes; anything beyond waits in the kernel for the next turn.
constexpr qint64 maxReadChunk = 64 * 1024;

// The core asks for the count whenever it waits for a delivery and applies its own limit to a delivery that stops
// moving (HubTimings), so the tracker's own poll and stall limit only back that up.
constexpr DeliveryTimings deliveryTimings{std::chrono::milliseconds{500}, std::chrono::hours{24},
                                          std::chrono::milliseconds{20}};

} // namespace

TcpUpstreamLink::TcpUpstreamLink(QObject* parent)
    : UpstreamLink(parent)
    , m_socket(this)
    , m_delivery(m_socket, deliveryTimings, this) {
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit opened();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        const QByteArray chunk = readWaiting(m_socket, maxReadChunk);
        // An unbuffered socket that reads the end of the connection, or a reset, closes itself without a signal.
        const bool ended = m_socket.state() == QAbstractSocket::UnconnectedState;
        const int connection = m_connection;
        if (!chunk.isEmpty())
            emit received(chunk);
        // Unless what was received made the core close the link or open a new one meanwhile.
        if (ended && connection == m_connection)
            failed(m_socket.error());
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpUpstreamLink::failed);
}

void TcpUpstreamLink::open(const QString& host, quint16 port) {
    ++m_connection;
    m_delivery.stop();
    m_socket.abort();
    m_host = host;
    m_endpoint = endpointText(host, port);
    m_socket.connectToHost(host, port, unbufferedReadWrite);
}

void TcpUpstreamLink::close() {
    // abort() raises no error, so the core hears nothing of a close it asked for.
    ++m_connection;
    m_delivery.stop();
    m_socket.abort();
}

void TcpUpstreamLink::send(const QByteArray& bytes) {
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    m_socket.write(bytes);
    m_socket.flush();
    // Commands count too: every byte handed over is part of the delivery under way until the amplifier acknowledges
    // it, and the core waits for none of them to be left.
    m_delivery.follow(bytes.size());
}

void TcpUpstreamLink::failed(QAbstractSocket::SocketError error) {
    QString reason;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        reason = QString(reason::refused).arg(m_endpoint);
        break;
    case QAbstractSocket::HostNotFoundError:
        reason = QString(reason::hostNotFound).arg(m_host);
        break;
    case QAbstractSocket::RemoteHostClosedError:
        reason = reason::amplifierClosed;
        break;
    default:
        reason = QString(reason::cannotReach).arg(m_endpoint, m_socket.errorString());
        break;
    }
    m_delivery.linkEnded();
    m_socket.abort();
    emit lost(reason);
}

qint64 TcpUpstreamLink::bytesUndelivered() {
    m_delivery.measure();
    return m_delivery.total() - m_delivery.delivered();
}
