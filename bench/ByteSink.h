#pragma once

#include "WorkerThread.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <atomic>
#include <memory>
#include <vector>

// A loopback peer that takes one connection and reads everything as fast as it comes, on a worker thread so that its
// reading never waits for the sender's event loop. It notes the moment an expected number of bytes has arrived.
class ByteSink : public QObject {
    Q_OBJECT
public:
    // Listens on 127.0.0.1 at a free port and reads on `thread`, which must outlive the sink.
    explicit ByteSink(WorkerThread& thread);
    ~ByteSink() override;

    quint16 port() const { return m_port; }
    // Every byte received on the connection so far.
    long long totalBytes() const { return m_total.load(); }
    // Counts from zero again; arrived() follows once `bytes` more have come. With keepBytes they are kept as well.
    void expect(long long bytes, bool keepBytes = false);
    bool hasArrived() const { return m_arrived.load(); }
    // When the last expected byte was read, on the clock of Clock.h.
    long long arrivedAtNs() const { return m_arrivedAtNs.load(); }
    QByteArray keptBytes();

signals:
    void arrived(); // raised from the sink's thread

private:
    void takeConnection();
    void readAvailable(QTcpSocket* socket);

    WorkerThread& m_thread;
    std::unique_ptr<QTcpServer> m_server; // made, used and destroyed on m_thread; accepted sockets are its children
    quint16 m_port = 0;
    std::vector<char> m_readBuffer = std::vector<char>(1 << 20);
    // Touched on the sink's thread only.
    long long m_count = 0;
    long long m_target = 0;
    bool m_keep = false;
    QByteArray m_kept;
    // Read from the bench's thread too.
    std::atomic<long long> m_total{0};
    std::atomic<bool> m_arrived{false};
    std::atomic<long long> m_arrivedAtNs{0};
};
