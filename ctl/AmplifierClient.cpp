#include "AmplifierClient.h"

#include "ByteText.h"
#include "Protocol.h"

#include <sys/socket.h>

#include <utility>

namespace {

const QString amplifierClosed = QStringLiteral("the amplifier closed the link");
// An amplifier that ended the link before the update's first byte went out has none of it, whatever the socket took.
const QString closedBeforeUpdate = QStringLiteral("the amplifier closed the link before the update began");

} // namespace

const QString AmplifierClient::outOfDescriptors = QStringLiteral("ostrel-ctl ran out of file descriptors");

AmplifierClient::AmplifierClient(HostAddress host, std::chrono::milliseconds timeout, const Transcript& transcript,
                                 QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_timeout(timeout)
    , m_transcript(transcript)
    , m_socket(this)
    , m_replyTimer(this)
    , m_delivery(m_socket, deliveryTimings, this) {
    // An answer that comes just inside the timeout must count: a coarse timer may fire early.
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    m_replyTimer.setSingleShot(true);
    connect(&m_replyTimer, &QTimer::timeout, this, &AmplifierClient::timedOut);
    connect(&m_delivery, &DeliveryTracker::progress, this, [this](qint64 delivered) {
        if (m_progress)
            m_progress(delivered);
    });
    connect(&m_delivery, &DeliveryTracker::completed, this, [this] {
        if (m_waiting == Waiting::Delivery)
            complete(true);
    });
    connect(&m_delivery, &DeliveryTracker::stalled, this, [this] {
        fail(Failure::LostLink, QStringLiteral("no delivery progress for %1 s").arg(stallTimeout.count() / 1000));
    });

    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (m_waiting == Waiting::Connection)
            complete(true);
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &AmplifierClient::takeBytes);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_waiting == Waiting::Delivery)
            m_delivery.measure();
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_waiting == Waiting::Connection) {
            // The socket could not even be made: this process is out of descriptors, which says nothing about the
            // amplifier.
            if (error == QAbstractSocket::SocketResourceError)
                fail(Failure::NoDescriptor, outOfDescriptors);
            else if (error == QAbstractSocket::ConnectionRefusedError)
                fail(Failure::Refused, QStringLiteral("connection refused"));
            else if (error == QAbstractSocket::HostNotFoundError)
                fail(Failure::NotAnswering, QStringLiteral("host %1 not found").arg(m_host.host));
            else
                fail(Failure::NotAnswering, m_socket.errorString());
            return;
        }
        linkEnded(error == QAbstractSocket::RemoteHostClosedError ? amplifierClosed : m_socket.errorString());
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] { linkEnded(amplifierClosed); });
}

AmplifierClient::~AmplifierClient() {
    // The socket is destroyed after this body and reports its end as it goes; a job cut short by a second signal
    // must not hear that as a failure of an operation after it has gone itself.
    m_socket.disconnect(this);
    m_done = nullptr;
}

void AmplifierClient::start(Waiting waiting, Done done) {
    Q_ASSERT(m_waiting == Waiting::Nothing);
    m_waiting = waiting;
    m_done = std::move(done);
}

void AmplifierClient::complete(bool ok) {
    m_replyTimer.stop();
    m_delivery.stop();
    m_waiting = Waiting::Nothing;
    if (Done done = std::exchange(m_done, nullptr))
        done(ok);
}

void AmplifierClient::fail(Failure failure, const QString& error) {
    if (m_failure == Failure::None) {
        m_failure = failure;
        m_error = error;
        if (m_waiting == Waiting::Delivery && m_delivery.peerEndedFirst())
            m_error = closedBeforeUpdate;
    }
    if (m_waiting == Waiting::Delivery)
        m_delivery.linkEnded(); // what the amplifier had acknowledged when the link broke
    m_socket.abort();
    if (m_waiting != Waiting::Nothing)
        complete(false);
}

void AmplifierClient::open(Done done) {
    if (m_failure != Failure::None)
        return done(false);
    start(Waiting::Connection, std::move(done));
    m_replyTimer.start(m_timeout);
    m_socket.connectToHost(m_host.host, quint16(m_host.port));
}

void AmplifierClient::readSettings(Done done) {
    if (m_failure != Failure::None)
        return done(false);
    start(Waiting::Settings, std::move(done));
    // As the window's "Load Remote Settings" does: a reply must not be read behind acknowledgements still held.
    m_rxBuffer.clear();
    m_command = settingsRequest.toByteArray();
    m_transcript.sent(m_host.text, m_command);
    m_replyTimer.start(m_timeout);
    m_socket.write(m_command);
    m_socket.flush();
}

void AmplifierClient::sendCommand(const QByteArray& command, Done done) {
    if (m_failure != Failure::None)
        return done(false);
    start(Waiting::Acknowledgement, std::move(done));
    m_command = command;
    m_transcript.sent(m_host.text, command);
    m_replyTimer.start(m_timeout);
    m_socket.write(command);
    m_socket.flush();
}

void AmplifierClient::sendUpdate(const QByteArray& bytes, std::function<void(qint64)> progress, Done done) {
    if (m_failure != Failure::None) {
        // Only the amplifier's end of the link ends it between requests.
        if (m_failure == Failure::LostLink)
            m_error = closedBeforeUpdate;
        return done(false);
    }
    start(Waiting::Delivery, std::move(done));
    m_progress = std::move(progress);
    m_transcript.sent(m_host.text, bytes, 26);
    m_socket.write(bytes);
    // Everything handed over counts, also when the socket took less: the rest then never arrives and the delivery
    // stalls, as it must.
    m_delivery.follow(bytes.size());
}

void AmplifierClient::close(Done done) {
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        m_socket.abort();
        return done(true);
    }
    start(Waiting::Close, std::move(done));
    m_socket.flush();
    // Half-close: the amplifier reads what was sent up to here and then sees the end, and closes its side. A full
    // close could reset the link and lose bytes the amplifier has not read yet.
    if (m_socket.bytesToWrite() == 0)
        ::shutdown(int(m_socket.socketDescriptor()), SHUT_WR);
    else
        m_socket.disconnectFromHost();
    m_replyTimer.start(m_timeout);
}

void AmplifierClient::takeBytes() {
    const QByteArray chunk = m_socket.readAll();
    if (chunk.isEmpty())
        return;
    m_transcript.received(m_host.text, chunk);
    const ReceiveOutcome outcome = receiveChunk(m_rxBuffer, chunk);
    if (m_waiting == Waiting::Acknowledgement && outcome.arrival == Arrival::Acknowledged) {
        complete(true);
    } else if (m_waiting == Waiting::Settings && outcome.arrival == Arrival::SettingsComplete) {
        m_settings = outcome.settings;
        complete(true);
    }
}

void AmplifierClient::linkEnded(const QString& reason) {
    if (m_waiting == Waiting::Close) {
        m_socket.abort();
        complete(true);
        return;
    }
    if (m_waiting == Waiting::Connection)
        return; // errorOccurred tells why
    if (m_waiting == Waiting::Delivery) {
        // An amplifier that acknowledged every byte and then ended the link has the whole update.
        m_delivery.linkEnded();
        if (m_delivery.delivered() == m_delivery.total()) {
            m_socket.abort();
            return complete(true);
        }
    }
    fail(Failure::LostLink, reason);
}

QString AmplifierClient::timeoutText() const {
    return QStringLiteral("%1 ms").arg(m_timeout.count());
}

void AmplifierClient::timedOut() {
    switch (m_waiting) {
    case Waiting::Connection:
        fail(Failure::NotAnswering, QStringLiteral("no connection within %1").arg(timeoutText()));
        return;
    case Waiting::Acknowledgement:
        fail(Failure::NotAnswering,
             QStringLiteral("no \"X\" for %1 within %2").arg(escapedBytes(m_command.trimmed()), timeoutText()));
        return;
    case Waiting::Settings:
        fail(Failure::NotAnswering, QStringLiteral("no settings reply within %1").arg(timeoutText()));
        return;
    case Waiting::Close:
        m_socket.abort(); // everything sent was delivered already
        complete(true);
        return;
    case Waiting::Delivery:
    case Waiting::Nothing:
        return;
    }
}
