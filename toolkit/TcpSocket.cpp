#include "TcpSocket.h"

#include "OperatorTexts.h"

TcpSocket::TcpSocket(QObject* parent)
    : Socket(parent)
    , m_socket(this) {
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Without a bound the socket takes in all the kernel holds at once, megabytes when the peer sends faster than the
    // window reads: fresh memory at every turn, and a turn long enough to stall the window. The amplifier's answers
    // are at most 32 bytes.
    m_socket.setReadBufferSize(maxReadChunk);
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { emit dataArrival(m_socket.bytesAvailable()); });
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_socket.bytesToWrite() == 0)
            emit sendComplete();
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpSocket::noteProblem);
    connect(&m_socket, &QTcpSocket::connected, this,
            [this] { m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    // A connection that ends while nobody asked for it is reported once, whether by the peer or by an error.
    connect(&m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState && m_wasConnected && !m_closing) {
            m_wasConnected = false;
            emit linkLost();
        }
        if (state == QAbstractSocket::ConnectedState)
            m_wasConnected = true;
    });
}

void TcpSocket::close() {
    const bool wasOpen = m_socket.state() != QAbstractSocket::UnconnectedState;
    m_closing = true;
    m_socket.abort();
    m_closing = false;
    m_wasConnected = false;
    if (wasOpen)
        emit closedByProgram();
}

void TcpSocket::connectToRemote() {
    m_wasConnected = false;
    m_problem.clear();
    if (m_port < 1 || m_port > 65535)
        return; // stays closed; state() tells the caller
    m_socket.connectToHost(m_host, static_cast<quint16>(m_port));
}

int TcpSocket::state() const {
    switch (m_socket.state()) {
    case QAbstractSocket::HostLookupState:
        return ResolvingHost;
    case QAbstractSocket::ConnectingState:
        return Connecting;
    case QAbstractSocket::ConnectedState:
        return Connected;
    case QAbstractSocket::ClosingState:
        return Closing;
    default:
        return Closed;
    }
}

bool TcpSocket::sendData(const QByteArray& bytes) {
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    return m_socket.write(bytes) == bytes.size();
}

void TcpSocket::noteProblem(QAbstractSocket::SocketError error) {
    const QString endpoint = endpointText(m_host, m_port);
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        m_problem = QString(reason::refused).arg(endpoint);
        break;
    case QAbstractSocket::HostNotFoundError:
        m_problem = QString(reason::hostNotFound).arg(m_host);
        break;
    case QAbstractSocket::RemoteHostClosedError:
        m_problem = reason::amplifierClosed;
        break;
    default:
        m_problem = QString(reason::cannotReach).arg(endpoint, m_socket.errorString());
        break;
    }
}

std::optional<SentBytes> TcpSocket::sentBytes() const {
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return std::nullopt;
    return sentBytesOf(m_socket);
}
