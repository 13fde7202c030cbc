#pragma once

#include <QObject>
#include <QString>
#include <QWebSocketServer>

#include <vector>

class QWebSocket;

// The least a WebSocket broadcaster can do for a push: a server that answers any text a client sends by writing one
// fixed event text to every other client, with no state, queue or amplifier behind it. The hub's push to many
// browsers is measured against it, since its writes and the readers' reads are the floor of any such relay.
class WebRelay : public QObject {
    Q_OBJECT
public:
    explicit WebRelay(QObject* parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    int clients() const { return int(m_clients.size()); }
    // The text written to the others; the benchmark gives it the hub's own settings event.
    void setEvent(const QString& text) { m_event = text; }

private:
    void accept();
    void relay(QWebSocket* from);

    QWebSocketServer m_server;
    std::vector<QWebSocket*> m_clients; // children of the server
    QString m_event;
};
