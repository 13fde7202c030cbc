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
    std::optional<SentBytes> sentBytes() const override { return SentBytes{m_acknowledged, m_undelivered}; }

    // Test side.
    void setState(int state) { m_state = state; }
    void deliver(const QByteArray& chunk) {
        m_pending += chunk;
        emit dataArrival(m_pending.size());
    }
    QByteArray allSent() const { return sent.join(); }
    // The test plays the peer's acknowledgements: lowering the bytes on their way acknowledges the difference, raising
    // them hands more over.
    void setUndelivered(qint64 bytes) {
        if (bytes < m_undelivered)
            m_acknowledged += m_undelivered - bytes;
        m_undelivered = bytes;
    }
    qint64 undelivered() const { return m_undelivered; }

    QByteArrayList sent;
    QString remoteHost;
    int remotePort = 0;
    int stateAfterConnect = Connected;
    int closeCount = 0;
    int connectCount = 0;

private:
    int m_state = Closed;
    QByteArray m_pending;
    qint64 m_acknowledged = 0;
    qint64 m_undelivered = 0;
};
