/*
 * Accepts connections on a port the system picks on the loopback address and reads each client's
 * lines. For every valid gain line it acknowledges the sender and writes the updated settings
 * reply to all the other clients.
 */
#include "PlainRelay.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
// A settings reply: "d", three filler characters, then the channels' characters; the gain of channel N is at 23 + N.
QByteArray emptyReply() {
    // 32 characters like the protocol's replies, all '0' except the leading 'd'.
    QByteArray reply(32, '0');
    reply[0] = 'd';
    return reply;
}
} // namespace

PlainRelay::PlainRelay(QObject* parent)
    : QObject(parent)
    , m_reply(emptyReply()) {
    connect(&m_server, &QTcpServer::newConnection, this, &PlainRelay::accept);
}

bool PlainRelay::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void PlainRelay::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clients.push_back(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
    }
}

void PlainRelay::take(QTcpSocket* from) {
    while (from->canReadLine()) {
        const QByteArray line = from->readLine().trimmed(); // "gN=V"
        const int equals = line.indexOf('=');
        // Only a one-digit channel fits: the equals sign must sit at index 2, so "g12=3" is
        // skipped.
        if (line.size() < 4 || line[0] != 'g' || equals != 2)
            continue;
        const int channel = line[1] - '0';
        const int gain = line.mid(3).toInt();
        if (channel < 1 || channel > 4)
            continue;
        // For "g3=5", channel 3 writes '5' at index 26; the reply keeps every earlier gain.
        m_reply[23 + channel] = char('0' + gain);
        from->write("X");
        from->flush();
        for (QTcpSocket* client : m_clients) {
            if (client != from) {
                client->write(m_reply);
                client->flush();
            }
        }
    }
}
