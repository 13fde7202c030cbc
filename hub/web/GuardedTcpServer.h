#pragma once

#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A TCP server (or a TLS one: Server is QTcpServer or QSslServer) that hands each connection to `attach` as the HTTP
// server takes it and before that server connects to it, so that what attach connects to the socket runs first.
template <class Server> class GuardedTcpServer : public Server {
public:
    using Attach = std::function<void(QTcpSocket*)>;

    explicit GuardedTcpServer(Attach attach, QObject* parent = nullptr)
        : Server(parent)
        , m_attach(std::move(attach)) {}

    QTcpSocket* nextPendingConnection() override {
        QTcpSocket* socket = Server::nextPendingConnection();
        if (socket && m_attach)
            m_attach(socket);
        return socket;
    }

private:
    Attach m_attach;
};
