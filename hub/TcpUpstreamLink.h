#pragma once

#include "DeliveryTracker.h"
#include "UpstreamLink.h"

#include <QTcpSocket>

// The link to an amplifier on QTcpSocket. Each read is handed on as it came, so that the amplifier's lone "X" stays
// a read of its own, as the window sees it. What the amplifier holds is counted by the DeliveryTracker that the window
// and ostrel-ctl use too: only the bytes its end acknowledged.
class TcpUpstreamLink : public UpstreamLink {
    Q_OBJECT
public:
    explicit TcpUpstreamLink(QObject* parent = nullptr);

    void open(const QString& host, quint16 port) override;
    void close() override;
    void send(const QByteArray& bytes) override;
    qint64 bytesUndelivered() override;

private:
    void failed(QAbstractSocket::SocketError error);

    QTcpSocket m_socket;
    DeliveryTracker m_delivery;
    QString m_endpoint;
    QString m_host;
    int m_connection = 0; // counts open() and close(), so that a read can tell whether the link it ended is still on
};
