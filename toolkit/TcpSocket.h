#pragma once

#include "Socket.h"

#include <QTcpSocket>

// The socket on QTcpSocket. Host names, IPv4 and IPv6 addresses are accepted.
class TcpSocket : public Socket {
    Q_OBJECT
public:
    // The most received bytes taken in at one turn of the event loop; the rest waits in the kernel for the next turn.
    static constexpr qint64 maxReadChunk = 64 * 1024;

    explicit TcpSocket(QObject* parent = nullptr);

    void close() override;
    void setRemoteHost(const QString& host) override { m_host = host; }
    void setRemotePort(int port) override { m_port = port; }
    void connectToRemote() override;
    int state() const override;
    bool sendData(const QByteArray& bytes) override;
    void flush() override { m_socket.flush(); }
    QByteArray getData() override { return m_socket.readAll(); }
    QString problem() const override { return m_problem; }
    std::optional<SentBytes> sentBytes() const override;

    const QString& remoteHost() const { return m_host; }
    int remotePort() const { return m_port; }

private:
    void noteProblem(QAbstractSocket::SocketError error);

    QTcpSocket m_socket;
    QString m_host;
    int m_port = 0;
    bool m_closing = false;
    bool m_wasConnected = false;
    QString m_problem;
};
