#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

// A client of the amplifier's protocol as the benchmarks need it: sends setting commands and "dump", and sorts what
// comes back into acknowledgements ("X") and settings replies (32 characters beginning with "d"), however the bytes
// are cut into reads. Counts both and keeps the last reply with the time it was complete.
class ProtocolClient : public QObject {
    Q_OBJECT
public:
    explicit ProtocolClient(QObject* parent = nullptr);

    // Connects to 127.0.0.1:port and waits for the connection; false when it failed.
    bool connectTo(quint16 port, int timeoutMs);
    void send(const QByteArray& bytes);
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    int acknowledgements = 0;
    int replies = 0;
    int strayBytes = 0;      // bytes that were neither
    long long lastAckNs = 0; // when the last "X" was read
    long long lastReplyNs = 0;
    QByteArray lastReply;

signals:
    void acknowledged();
    void replied();
    void closed();

private:
    void take();

    QTcpSocket m_socket;
    QByteArray m_buffer;
};
