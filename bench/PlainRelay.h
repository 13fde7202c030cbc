#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <vector>

class QTcpSocket;

// The least a relay can do for a push: a server that answers each line a client sends with "X" and writes one
// settings reply carrying that line's gain to every other client, with no queue, no amplifier and no pacing. The
// hub's push to many clients is measured against it, since its loopback writes and the readers' reads are the floor
// that no relay with one socket per client gets under.
class PlainRelay : public QObject {
    Q_OBJECT
public:
    explicit PlainRelay(QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

private:
    void accept();
    void take(QTcpSocket* from);

    QTcpServer m_server;
    std::vector<QTcpSocket*> m_clients; // children of the server
    QByteArray m_reply;
};
