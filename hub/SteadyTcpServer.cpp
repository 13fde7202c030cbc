#include "SteadyTcpServer.h"

#include <QTimerEvent>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

// Connections taken per turn of the event loop at most.
constexpr int batch = 32;

// accept() failed for the connection it was taking, not for the server: the next one may be taken at once.
bool concernsOneConnection(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM: // a firewall rule refused this connection
        return true;
    default:
        return false;
    }
}

QString reasonFor(int error) {
    switch (error) {
    case EMFILE:
        return QStringLiteral("no file descriptor left (the process's limit on open files is reached)");
    case ENFILE:
        return QStringLiteral("no file descriptor left (the system's limit on open files is reached)");
    case ENOBUFS:
    case ENOMEM:
        return QStringLiteral("no memory left for another connection");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace

SteadyTcpServer::SteadyTcpServer(QObject* parent)
    : QTcpServer(parent) {}

void SteadyTcpServer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_pause.timerId()) {
        QTcpServer::timerEvent(event);
        return;
    }
    m_pause.stop();
    if (m_notifier && isListening())
        m_notifier->setEnabled(true);
}

SteadyTcpServer::~SteadyTcpServer() = default;

bool SteadyTcpServer::steady(int pauseMs) {
    if (!isListening())
        return false;
    // QTcpServer's own accepting stays off from now on; nextPendingConnection() keeps it so.
    pauseAccepting();
    m_pauseMs = pauseMs;
    m_notifier = std::make_unique<QSocketNotifier>(socketDescriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SteadyTcpServer::acceptWaiting);
    return true;
}

void SteadyTcpServer::close() {
    m_notifier.reset();
    m_pause.stop();
    QTcpServer::close();
}

QTcpSocket* SteadyTcpServer::nextPendingConnection() {
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    // Taking a connection turns QTcpServer's own accepting back on; it must stay off.
    if (m_notifier && isListening())
        pauseAccepting();
    return socket;
}

void SteadyTcpServer::acceptWaiting() {
    if (!isListening()) {
        m_notifier.reset();
        return;
    }
    int taken = 0;
    while (taken < batch) {
        const int descriptor = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            if (concernsOneConnection(error))
                continue;
            m_notifier->setEnabled(false);
            m_pause.start(m_pauseMs, this);
            if (!std::exchange(m_failing, true))
                emit acceptFailed(reasonFor(error));
            break;
        }
        ++taken;
        if (std::exchange(m_failing, false))
            emit acceptingAgain();
        incomingConnection(descriptor);
    }
    if (taken > 0 && hasPendingConnections())
        emit newConnection();
}
