#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

// A peer that answers its first connection's settings request ("dump" CR LF) with a fixed reply and then reads
// nothing more. Its receive buffer is small, so an update sent after the reply fills it and the rest waits
// unacknowledged at the sender. Once the bytes it holds have not grown for `settle`, it resets the connection, and
// held() says how many bytes after the request its end took in, and so acknowledged.
class SettlingPeer : public QTcpServer {
public:
    SettlingPeer(QByteArray reply, int settleMs)
        : m_reply(std::move(reply))
        , m_settleMs(settleMs) {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { look(); });
    }
    ~SettlingPeer() override {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    bool listenWithSmallBuffer() {
        if (!listen(QHostAddress::LocalHost, 0))
            return false;
        const int size = 4096; // inherited by every connection accepted later
        return ::setsockopt(int(socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
    }
    qint64 held() const { return m_held; }
    // From now on reads and drops whatever arrives, as an amplifier that took up reading again.
    void drain() {
        m_poll.stop();
        if (!m_notifier)
            return;
        QObject::disconnect(m_notifier.get(), nullptr, this, nullptr);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            char bytes[65536];
            if (::recv(m_descriptor, bytes, sizeof bytes, 0) <= 0)
                m_notifier->setEnabled(false);
        });
        m_notifier->setEnabled(true);
    }
    bool hasReset() const { return m_reset; }

protected:
    void incomingConnection(qintptr descriptor) override {
        if (m_descriptor != -1) {
            ::close(int(descriptor));
            return;
        }
        m_descriptor = int(descriptor);
        m_notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readRequest(); });
    }

private:
    // Takes the six bytes of the request and no more, answers, and from then on only watches.
    void readRequest() {
        char bytes[6];
        const ssize_t got = ::recv(m_descriptor, bytes, size_t(6 - m_request.size()), 0);
        if (got <= 0) {
            m_notifier->setEnabled(false);
            return;
        }
        m_request.append(bytes, got);
        if (m_request.size() < 6)
            return;
        m_notifier->setEnabled(false);
        if (m_request == "dump\r\n")
            ::send(m_descriptor, m_reply.constData(), size_t(m_reply.size()), MSG_NOSIGNAL);
        m_settled.start();
        m_poll.start();
    }

    void look() {
        int queued = 0;
        ::ioctl(m_descriptor, FIONREAD, &queued);
        if (queued != m_held) {
            m_held = queued;
            m_settled.start();
            return;
        }
        if (m_held == 0 || m_settled.elapsed() < m_settleMs)
            return;
        m_poll.stop();
        m_notifier.reset();
        const linger reset{1, 0};
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(std::exchange(m_descriptor, -2)); // -2: no further connection is taken
        m_reset = true;
    }

    QByteArray m_reply;
    int m_settleMs;
    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_request;
    QTimer m_poll;
    QElapsedTimer m_settled;
    qint64 m_held = 0;
    bool m_reset = false;
};
