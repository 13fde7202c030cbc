#pragma once

#include "ScanFinding.h"
#include "Transcript.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <memory>

// One try of one address and port: connect within the timeout, send "dump", and take the reply through the window's
// receive step (receiveChunk) within the timeout again. Nothing else is ever sent, and the connection is dropped as
// soon as the verdict is known. One descriptor while it runs; finished() comes once, never from within start().
class ScanProbe : public QObject {
    Q_OBJECT
public:
    ScanProbe(const QHostAddress& address, quint16 port, std::chrono::milliseconds timeout,
              const Transcript& transcript, QObject* parent = nullptr);
    ~ScanProbe() override;

    void start();
    const ScanFinding& finding() const { return m_finding; }
    // The socket could not be made for want of a descriptor; known as soon as start() returns.
    bool lackedDescriptor() const { return m_ended && m_finding.verdict == ScanVerdict::NoDescriptor; }

signals:
    void finished();

private:
    void connected();
    void takeBytes();
    void socketError(QAbstractSocket::SocketError error);
    void timedOut();
    void end(ScanVerdict verdict, const QString& detail = {});

    const Transcript& m_transcript;
    std::chrono::milliseconds m_timeout;
    QString m_host;
    // Deleted as soon as the verdict is known: a socket whose connection failed keeps its descriptor until then.
    std::unique_ptr<QTcpSocket> m_socket = std::make_unique<QTcpSocket>();
    QTimer m_timer;
    QElapsedTimer m_sinceRequest;
    QByteArray m_rxBuffer;
    qint64 m_receivedBytes = 0;
    bool m_connected = false;
    bool m_ended = false;
    ScanFinding m_finding;
};
