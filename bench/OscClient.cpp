#include "OscClient.h"

#include <QNetworkDatagram>

OscClient::OscClient(QObject* parent)
    : QObject(parent) {
    connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
        while (m_socket.hasPendingDatagrams()) {
            m_socket.receiveDatagram();
            ++datagrams;
        }
    });
}

bool OscClient::open(quint16 hubPort, const QHostAddress& local) {
    m_hubPort = hubPort;
    return m_socket.bind(local, 0);
}

bool OscClient::send(const QByteArray& datagram) {
    return m_socket.writeDatagram(datagram, QHostAddress::LocalHost, m_hubPort) == datagram.size();
}
