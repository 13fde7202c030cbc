/*
 * Keeps one low-delay loopback connection, buffers what arrives and splits it into
 * acknowledgements and 32-byte replies, emitting a signal for each.
 */
#include "ProtocolClient.h"

#include "Clock.h"

#include <QHostAddress>

namespace {
constexpr qsizetype replyLength = 32;
}

ProtocolClient::ProtocolClient(QObject* parent)
    : QObject(parent) {
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(&m_socket, &QTcpSocket::readyRead, this, &ProtocolClient::take);
    connect(&m_socket, &QTcpSocket::disconnected, this, &ProtocolClient::closed);
}

bool ProtocolClient::connectTo(quint16 port, int timeoutMs) {
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(timeoutMs);
}

void ProtocolClient::send(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
}

void ProtocolClient::take() {
    m_buffer += m_socket.readAll();
    // One time stamp serves every item completed by this read.
    const long long now = nowNs();
    qsizetype at = 0;
    while (at < m_buffer.size()) {
        if (m_buffer[at] == 'X') {
            ++at;
            ++acknowledgements;
            lastAckNs = now;
            emit acknowledged();
        } else if (m_buffer[at] == 'd') {
            // A reply cut short by the read stays buffered: with "Xd" and ten more bytes, the X is
            // counted and the 11 bytes wait.
            if (m_buffer.size() - at < replyLength)
                break;
            lastReply = m_buffer.mid(at, replyLength);
            at += replyLength;
            ++replies;
            lastReplyNs = now;
            emit replied();
        } else {
            ++at;
            ++strayBytes;
        }
    }
    // Only consumed bytes are dropped, so a partial reply is completed on the next read.
    m_buffer.remove(0, at);
}
