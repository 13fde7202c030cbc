#pragma once

#include "UpstreamLink.h"

#include <QByteArrayList>

// An amplifier link whose outcome the test decides: open() only records the attempt until the test calls
// accept() or refuse(); every send is recorded; the test delivers the amplifier's reads one by one and plays TCP's
// acknowledgements through `undelivered`.
class FakeUpstreamLink : public UpstreamLink {
    Q_OBJECT
public:
    using UpstreamLink::UpstreamLink;

    void open(const QString& host, quint16 port) override {
        ++openCount;
        openHost = host;
        openPort = port;
        m_attempting = true;
        m_open = false;
    }
    void close() override {
        ++closeCount;
        m_attempting = false;
        m_open = false;
    }
    void send(const QByteArray& bytes) override {
        if (m_open)
            sent << bytes;
    }
    qint64 bytesUndelivered() override { return undelivered; }

    // Test side.
    bool isAttempting() const { return m_attempting; }
    bool isOpen() const { return m_open; }
    void accept() {
        m_attempting = false;
        m_open = true;
        emit opened();
    }
    void refuse(const QString& reason) {
        m_attempting = false;
        emit lost(reason);
    }
    void drop(const QString& reason) {
        m_open = false;
        emit lost(reason);
    }
    void deliver(const QByteArray& chunk) { emit received(chunk); }
    QByteArray takeSent() {
        const QByteArray all = sent.join();
        sent.clear();
        return all;
    }

    QByteArrayList sent;
    QString openHost;
    quint16 openPort = 0;
    int openCount = 0;
    int closeCount = 0;
    qint64 undelivered = 0;

private:
    bool m_attempting = false;
    bool m_open = false;
};
