#pragma once

#include "SteadyTcpServer.h"

#include <QSslConfiguration>

// The page's port over TLS: a SteadyTcpServer (it goes on accepting after any accept error) whose connections are
// QSslSockets; a connection becomes pending, for the HTTP server to take, once its handshake is done. A handshake
// that fails is closed, and one that does not end within handshakeMs too, so that a client cannot hold a connection
// by never finishing it.
class SteadySslServer : public SteadyTcpServer {
    Q_OBJECT
public:
    SteadySslServer(QSslConfiguration configuration, int handshakeMs, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_configuration;
    int m_handshakeMs;
};
