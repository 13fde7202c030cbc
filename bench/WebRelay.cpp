/*
 * Accepts WebSocket clients on a port the system picks on the loopback address and, whatever text
 * one sends, writes the set event text to every other client.
 */
#include "WebRelay.h"

#include <QHostAddress>
#include <QWebSocket>

WebRelay::WebRelay(QObject* parent)
    : QObject(parent)
    , m_server(QStringLiteral("relay"), QWebSocketServer::NonSecureMode) {
    connect(&m_server, &QWebSocketServer::newConnection, this, &WebRelay::accept);
}

bool WebRelay::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void WebRelay::accept() {
    // All pending connections are taken, since one signal may stand for several.
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        m_clients.push_back(socket);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket] { relay(socket); });
    }
}

void WebRelay::relay(QWebSocket* from) {
    for (QWebSocket* client : m_clients) {
        if (client != from)
            client->sendTextMessage(m_event);
    }
}
