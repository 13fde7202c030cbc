#pragma once

#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A TCP server (Server is SteadyTcpServer or a TLS one) that hands each connection to `attach` as the HTTP server
// takes it and before that server connects to it, so that what attach connects to the socket runs first. attach may
// refuse the connection (false): it is then closed here, and the HTTP server never sees it.
template <class Server> class GuardedTcpServer : public Server {
public:
    using Attach = std::function<bool(QTcpSocket*)>;

    // The arguments after attach are the server's own.
    template <class... ServerArguments>
    explicit GuardedTcpServer(Attach attach, ServerArguments&&... arguments)
        : Server(std::forward<ServerArguments>(arguments)...)
        , m_attach(std::move(attach)) {}

    QTcpSocket* nextPendingConnection() override {
        while (QTcpSocket* socket = Server::nextPendingConnection()) {
            if (!m_attach || m_attach(socket))
                return socket;
            socket->abort();
            socket->deleteLater();
        }
        return nullptr;
    }

private:
    Attach m_attach;
};
