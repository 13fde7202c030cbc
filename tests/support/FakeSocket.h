#pragma once

#include "Socket.h"

#include <QByteArrayList>

// A socket whose state the test sets and whose received chunks the test delivers one by one, each as exactly one
// dataArrival; every send is recorded.
class FakeSocket : public Socket {
    Q_OBJECT
public:
    using Socket::Socket;

    void close() override {
        ++closeCount;
        const bool wasOpen = m_state != Closed;
        m_state = Closed;
        if (wasOpen)
            emit closedByProgram();
    }
    void setRemoteHost(const QString& host) override { remoteHost = host; }
    void setRemotePort(int port) override { remotePort = port; }
    void connectToRemote() override {
        ++connectCount;
        m_state = stateAfterConnect;
    }
    int state() const override { return m_state; }
    bool sendData(const QByteArray& bytes) override {
        if (m_state != Connected)
            return false;
        sent << bytes;
        return true;
    }
    void flush() override {} // every send is recorded at once
    QByteArray getData() override { return std::exchange(m_pending, QByteArray()); }
    qint64 bytesUndelivered() const override { return undelivered; }

    // Test side.
    void setState(int state) { m_state = state; }
    void deliver(const QByteArray& chunk) {
        m_pending += chunk;
        emit dataArrival(m_pending.size());
    }
    QByteArray allSent() const { return sent.join(); }

    QByteArrayList sent;
    QString remoteHost;
    int remotePort = 0;
    int stateAfterConnect = Connected;
    int closeCount = 0;
    int connectCount = 0;
    // What bytesUndelivered() reports: the test plays the peer's acknowledgements by lowering it.
    qint64 undelivered = 0;

private:
    int m_state = Closed;
    QByteArray m_pending;
};
