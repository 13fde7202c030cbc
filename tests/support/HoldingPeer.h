#pragma once

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

// A peer that accepts connections and reads nothing from them until drain() is called. Its receive buffer is made
// small, so that what the program sends backs up into the program's socket and kernel, unacknowledged.
class HoldingPeer : public QTcpServer {
public:
    ~HoldingPeer() override {
        for (qintptr descriptor : std::as_const(m_held))
            ::close(int(descriptor));
    }
    bool listenWithSmallBuffer() {
        if (!listen(QHostAddress::LocalHost, 0))
            return false;
        const int size = 4096; // inherited by every connection accepted later
        return ::setsockopt(int(socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
    }
    // From now on takes in everything that arrives on every connection, now and later.
    void drain() {
        m_draining = true;
        for (qintptr descriptor : std::exchange(m_held, {}))
            readFrom(descriptor);
    }
    // How many bytes it has taken in since drain().
    qint64 taken() const { return m_taken; }

protected:
    // Until drain(), no socket object is made for the connection, so nothing reads it.
    void incomingConnection(qintptr descriptor) override {
        if (m_draining)
            readFrom(descriptor);
        else
            m_held << descriptor;
    }

private:
    void readFrom(qintptr descriptor) {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_taken += socket->readAll().size(); });
        m_taken += socket->readAll().size();
    }

    QList<qintptr> m_held;
    bool m_draining = false;
    qint64 m_taken = 0;
};
