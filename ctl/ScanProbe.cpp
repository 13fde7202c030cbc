#include "ScanProbe.h"

#include "Protocol.h"
#include "ScanTargets.h"

ScanProbe::ScanProbe(const QHostAddress& address, quint16 port, std::chrono::milliseconds timeout,
                     const Transcript& transcript, QObject* parent)
    : QObject(parent)
    , m_transcript(transcript)
    , m_timeout(timeout)
    , m_host(hostText(address, port))
    , m_timer(this) {
    m_finding.address = address;
    m_finding.port = port;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ScanProbe::timedOut);
    connect(m_socket.get(), &QTcpSocket::connected, this, &ScanProbe::connected);
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &ScanProbe::takeBytes);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, &ScanProbe::socketError);
    connect(m_socket.get(), &QTcpSocket::disconnected, this,
            [this] { socketError(QAbstractSocket::RemoteHostClosedError); });
}

ScanProbe::~ScanProbe() {
    // A socket torn down with its connection still open reports the end; this probe's members are gone by then.
    if (m_socket)
        m_socket->disconnect(this);
}

void ScanProbe::start() {
    m_timer.start(m_timeout);
    // An error found at once (no route, no descriptor) is reported by the socket from within this call; end()
    // defers finished() so that it never comes from within start().
    m_socket->connectToHost(m_finding.address, m_finding.port);
}

void ScanProbe::connected() {
    m_connected = true;
    const QByteArray request = settingsRequest.toByteArray();
    m_transcript.sent(m_host, request);
    m_sinceRequest.start();
    m_timer.start(m_timeout);
    m_socket->write(request);
    m_socket->flush();
}

void ScanProbe::takeBytes() {
    if (m_ended)
        return;
    const QByteArray chunk = m_socket->readAll();
    if (chunk.isEmpty())
        return;
    m_transcript.received(m_host, chunk);
    m_receivedBytes += chunk.size();
    const ReceiveOutcome outcome = receiveChunk(m_rxBuffer, chunk);
    if (outcome.arrival == Arrival::SettingsComplete) {
        m_finding.replyMs = double(m_sinceRequest.nsecsElapsed()) / 1e6;
        m_finding.settings = outcome.settings;
        end(ScanVerdict::Amplifier);
    }
}

void ScanProbe::socketError(QAbstractSocket::SocketError error) {
    if (m_ended)
        return;
    if (!m_connected) {
        // The socket could not even be made: this process is out of descriptors (or buffers), which says nothing
        // about the host.
        if (error == QAbstractSocket::SocketResourceError)
            return end(ScanVerdict::NoDescriptor, m_socket->errorString());
        return end(ScanVerdict::Closed, m_socket->errorString());
    }
    if (m_receivedBytes == 0)
        return end(ScanVerdict::Busy, QStringLiteral("it closed the connection at once"));
    end(ScanVerdict::NotAmplifier,
        QStringLiteral("it closed the connection after %1 bytes that are no settings reply").arg(m_receivedBytes));
}

void ScanProbe::timedOut() {
    if (!m_connected)
        return end(ScanVerdict::Closed, QStringLiteral("no connection within %1 ms").arg(m_timeout.count()));
    end(ScanVerdict::NotAmplifier,
        m_receivedBytes == 0
            ? QStringLiteral("no answer to \"dump\" within %1 ms").arg(m_timeout.count())
            : QStringLiteral("%1 bytes within %2 ms, no settings reply").arg(m_receivedBytes).arg(m_timeout.count()));
}

void ScanProbe::end(ScanVerdict verdict, const QString& detail) {
    m_ended = true;
    m_timer.stop();
    m_finding.verdict = verdict;
    m_finding.detail = detail;
    // Dropped at once, whatever the verdict: the scan takes nothing more from this host. The socket itself goes in
    // the next turn of the event loop, outside its own signals, and takes its descriptor with it.
    m_socket->abort();
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_socket.reset();
            emit finished();
        },
        Qt::QueuedConnection);
}
