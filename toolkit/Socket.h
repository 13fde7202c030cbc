#pragma once

#include "SentBytes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// The TCP client socket through which all traffic with the amplifier goes. Every byte is one character with that
// code: sends go out exactly as given and received bytes come back exactly as they arrived.
// "host:port" as the operator reads an endpoint, with an IPv6 address in brackets.
inline QString endpointText(const QString& host, int port) {
    const QString shownHost = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shownHost).arg(port);
}

class Socket : public QObject {
    Q_OBJECT
public:
    // The state values the link reads; only Connected is ever compared.
    enum State { Closed = 0, ResolvingHost = 4, Connecting = 6, Connected = 7, Closing = 8, Error = 9 };

    using QObject::QObject;

    // Ends any connection or attempt; harmless on a closed socket. Afterwards connectToRemote() is accepted again.
    virtual void close() = 0;
    virtual void setRemoteHost(const QString& host) = 0;
    virtual void setRemotePort(int port) = 0;
    // Starts connecting to the host and port last set and returns at once; the outcome shows in state().
    virtual void connectToRemote() = 0;
    virtual int state() const = 0;
    // Queues the bytes for sending, in call order, nothing added. False when they cannot be queued (not connected).
    virtual bool sendData(const QByteArray& bytes) = 0;
    // Hands what is queued to the network now, as much as it takes without waiting, instead of at the next turn of
    // the event loop.
    virtual void flush() = 0;
    // Takes every received byte not yet taken.
    virtual QByteArray getData() = 0;
    // Why the last connect failed or the connection ended, in the operator's words ("connection refused by
    // 127.0.0.1:10002"); empty until something went wrong, and again from the next connectToRemote().
    virtual QString problem() const { return {}; }
    // How far the bytes handed to sendData() have got: what the peer has acknowledged and what is still on its way.
    // Nothing while not connected, or where the system cannot tell.
    virtual std::optional<SentBytes> sentBytes() const = 0;

signals:
    // Raised on the event thread when received bytes wait.
    void dataArrival(qint64 bytesWaiting);
    // Raised when everything queued so far has been handed to the network.
    void sendComplete();
    // Raised once when an established connection ends by the peer's doing or by an error (not by close()).
    void linkLost();
    // Raised when close() ends a connection or an attempt: the program's own doing, which the closer reports.
    void closedByProgram();
};
