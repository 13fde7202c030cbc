/*
 * Runs a listening server entirely on the worker thread. The constructor makes it there and takes
 * a free loopback port, and takeConnection hooks each accepted socket to readAvailable. expect
 * resets the counters on that same thread, so they never race the reads. Results reach the bench
 * through the atomic fields.
 */
#include "ByteSink.h"

#include "Clock.h"

#include <QTcpSocket>

ByteSink::ByteSink(WorkerThread& thread)
    : m_thread(thread) {
    m_thread.run([this] {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { takeConnection(); });
        // If listening fails, the port stays 0.
        if (m_server->listen(QHostAddress::LocalHost, 0))
            m_port = m_server->serverPort();
    });
}

ByteSink::~ByteSink() {
    m_thread.run([this] { m_server.reset(); });
}

void ByteSink::takeConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readAvailable(socket); });
}

void ByteSink::readAvailable(QTcpSocket* socket) {
    qint64 length = 0;
    // Drains the socket in chunks of up to 1 MiB.
    while ((length = socket->read(m_readBuffer.data(), qint64(m_readBuffer.size()))) > 0) {
        m_total += length;
        m_count += length;
        if (m_keep)
            m_kept.append(m_readBuffer.data(), length);
        // A target of 0 means nothing is expected. m_arrived makes the stamp and the signal happen
        // once per expect().
        if (m_target > 0 && m_count >= m_target && !m_arrived) {
            m_arrivedAtNs = nowNs();
            m_arrived = true;
            emit arrived();
        }
    }
}

void ByteSink::expect(long long bytes, bool keepBytes) {
    m_thread.run([this, bytes, keepBytes] {
        m_count = 0;
        m_target = bytes;
        m_keep = keepBytes;
        m_kept.clear();
        m_arrived = false;
        m_arrivedAtNs = 0;
    });
}

QByteArray ByteSink::keptBytes() {
    QByteArray bytes;
    // The copy is made on the sink's thread, where m_kept is written.
    m_thread.run([this, &bytes] { bytes = m_kept; });
    return bytes;
}
