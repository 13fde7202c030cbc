#pragma once

#include <QObject>
#include <QUdpSocket>

// A control surface as the benchmarks need it: sends datagrams (OSC messages encoded beforehand, so that encoding is
// not timed) from a UDP port of 127.0.0.1 to the hub's OSC port, and counts the datagrams that come back.
class OscClient : public QObject {
    Q_OBJECT
public:
    explicit OscClient(QObject* parent = nullptr);

    // Binds a port the system picks on `local` (a loopback address); false when it could not.
    bool open(quint16 hubPort, const QHostAddress& local = QHostAddress(QHostAddress::LocalHost));
    // Sends the datagram at once; false when the system did not take it.
    bool send(const QByteArray& datagram);

    int datagrams = 0;

private:
    QUdpSocket m_socket;
    quint16 m_hubPort = 0;
};
