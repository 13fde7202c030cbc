#include "TcpUpstreamLink.h"

#include "OperatorTexts.h"
#include "Socket.h"

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {

// The amplifier's answers are at most 32 bytes; anything beyond waits in the kernel for the next turn.
constexpr qint64 maxReadChunk = 64 * 1024;

} // namespace

TcpUpstreamLink::TcpUpstreamLink(QObject* parent)
    : UpstreamLink(parent)
    , m_socket(this) {
    m_socket.setReadBufferSize(maxReadChunk);
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit opened();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        const QByteArray chunk = m_socket.readAll();
        if (!chunk.isEmpty())
            emit received(chunk);
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpUpstreamLink::failed);
}

void TcpUpstreamLink::open(const QString& host, quint16 port) {
    m_socket.abort();
    m_host = host;
    m_endpoint = endpointText(host, port);
    m_socket.connectToHost(host, port);
}

void TcpUpstreamLink::close() {
    // abort() raises no error, so the core hears nothing of a close it asked for.
    m_socket.abort();
}

void TcpUpstreamLink::send(const QByteArray& bytes) {
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    m_socket.write(bytes);
    m_socket.flush();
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
    m_socket.abort();
    emit lost(reason);
}

qint64 TcpUpstreamLink::bytesUndelivered() const {
    qint64 waiting = m_socket.bytesToWrite();
#ifdef Q_OS_LINUX
    // The kernel's send queue holds every byte the amplifier has not acknowledged yet.
    int unacknowledged = 0;
    const qintptr descriptor = m_socket.socketDescriptor();
    if (descriptor != -1 && ::ioctl(int(descriptor), SIOCOUTQ, &unacknowledged) == 0)
        waiting += unacknowledged;
#endif
    return waiting;
}
