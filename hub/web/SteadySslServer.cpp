/*
 * Accepts each connection as a QSslSocket, starts its server handshake under a single-shot timer,
 * and hands the socket to the pending queue only once it is encrypted. Until then, the server's
 * own handlers abort a socket whose handshake reports an error and delete one that disconnects
 * unencrypted.
 */
#include "SteadySslServer.h"

#include <QSslSocket>
#include <QTimer>

SteadySslServer::SteadySslServer(QSslConfiguration configuration, int handshakeMs, QObject* parent)
    : SteadyTcpServer(parent)
    , m_configuration(std::move(configuration))
    , m_handshakeMs(handshakeMs) {}

void SteadySslServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(m_configuration);
    // The timer is a child of the socket, so it goes when the socket does. Its timeout aborts a
    // handshake still running after handshakeMs.
    auto* handshake = new QTimer(socket);
    handshake->setSingleShot(true);
    connect(handshake, &QTimer::timeout, socket, &QSslSocket::abort);
    connect(socket, &QSslSocket::encrypted, this, [this, socket, handshake] {
        handshake->stop();
        // What the handshake connected is no longer needed; the HTTP server connects its own.
        disconnect(socket, &QSslSocket::errorOccurred, this, nullptr);
        disconnect(socket, &QSslSocket::disconnected, this, nullptr);
        addPendingConnection(socket);
        emit this->newConnection();
    });
    connect(socket, &QSslSocket::errorOccurred, this, [socket] {
        if (!socket->isEncrypted())
            socket->abort();
    });
    connect(socket, &QSslSocket::disconnected, this, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    handshake->start(m_handshakeMs);
    socket->startServerEncryption();
}
