#include "AmplifierClient.h"

#include "Protocol.h"
#include "UnacknowledgedBytes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {

// How often the delivery of an update is looked at once the socket has handed everything to the system.
constexpr std::chrono::milliseconds deliveryPollInterval{2};

} // namespace

AmplifierClient::AmplifierClient(HostAddress host, std::chrono::milliseconds timeout, const Transcript& transcript,
                                 QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_timeout(timeout)
    , m_transcript(transcript)
    , m_socket(this)
    , m_replyTimer(this)
    , m_deliveryPoll(this)
    , m_stallTimer(this) {
    // An answer that comes just inside the timeout must count: a coarse timer may fire early.
    m_replyTimer.setTimerType(Qt::PreciseTimer);
    m_replyTimer.setSingleShot(true);
    m_stallTimer.setTimerType(Qt::PreciseTimer);
    m_stallTimer.setSingleShot(true);
    m_deliveryPoll.setTimerType(Qt::PreciseTimer);
    connect(&m_replyTimer, &QTimer::timeout, this, &AmplifierClient::timedOut);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        fail(Failure::LostLink, QStringLiteral("no delivery progress for %1 s").arg(stallTimeout.count() / 1000));
    });
    connect(&m_deliveryPoll, &QTimer::timeout, this, &AmplifierClient::measureDelivery);

    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A descriptor of our own for the same connection: the socket closes its descriptor as soon as the link
        // breaks, and the count of acknowledged bytes is wanted just then.
        m_countingDescriptor = ::fcntl(int(m_socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (m_waiting == Waiting::Connection)
            complete(true);
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &AmplifierClient::takeBytes);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_waiting == Waiting::Delivery)
            measureDelivery();
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_waiting == Waiting::Connection) {
            if (error == QAbstractSocket::ConnectionRefusedError)
                fail(Failure::Refused, QStringLiteral("connection refused"));
            else if (error == QAbstractSocket::HostNotFoundError)
                fail(Failure::NotAnswering, QStringLiteral("host %1 not found").arg(m_host.host));
            else
                fail(Failure::NotAnswering, m_socket.errorString());
            return;
        }
        linkEnded(error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("the amplifier closed the link")
                                                                  : m_socket.errorString());
    });
    connect(&m_socket, &QTcpSocket::disconnected, this,
            [this] { linkEnded(QStringLiteral("the amplifier closed the link")); });
}

AmplifierClient::~AmplifierClient() {
    // The socket is destroyed after this body and reports its end as it goes; a job cut short by a second signal
    // must not hear that as a failure of an operation after it has gone itself.
    m_socket.disconnect(this);
    m_done = nullptr;
    releaseCountingDescriptor();
}

void AmplifierClient::releaseCountingDescriptor() {
    if (m_countingDescriptor >= 0)
        ::close(std::exchange(m_countingDescriptor, -1));
}

void AmplifierClient::start(Waiting waiting, Done done) {
    Q_ASSERT(m_waiting == Waiting::Nothing);
    m_waiting = waiting;
    m_done = std::move(done);
}

void AmplifierClient::complete(bool ok) {
    m_replyTimer.stop();
    m_stallTimer.stop();
    m_deliveryPoll.stop();
    m_waiting = Waiting::Nothing;
    if (Done done = std::exchange(m_done, nullptr))
        done(ok);
}

void AmplifierClient::fail(Failure failure, const QString& error) {
    if (m_failure == Failure::None) {
        m_failure = failure;
        m_error = error;
    }
    if (m_waiting == Waiting::Delivery)
        measureDelivery(); // what the amplifier had acknowledged when the link broke
    m_socket.abort();
    releaseCountingDescriptor();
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
    if (m_failure != Failure::None)
        return done(false);
    start(Waiting::Delivery, std::move(done));
    m_progress = std::move(progress);
    m_total = bytes.size();
    m_delivered = 0;
    m_transcript.sent(m_host.text, bytes, 26);
    m_written = m_socket.write(bytes);
    m_stallTimer.start(stallTimeout);
    m_deliveryPoll.start(deliveryPollInterval);
    measureDelivery();
}

void AmplifierClient::close(Done done) {
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        m_socket.abort();
        releaseCountingDescriptor();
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
        releaseCountingDescriptor();
        complete(true);
        return;
    }
    if (m_waiting == Waiting::Connection)
        return; // errorOccurred tells why
    fail(Failure::LostLink, reason);
}

void AmplifierClient::measureDelivery() {
    const bool connected = m_socket.state() == QAbstractSocket::ConnectedState;
    const std::optional<qint64> unacknowledged = unacknowledgedBytes(m_countingDescriptor);
    // Where the system cannot tell, bytes handed to it count as delivered while the link is up.
    const bool known = systemCountsUnacknowledgedBytes ? unacknowledged.has_value() : connected;
    if (known) {
        const qint64 delivered = m_written - m_socket.bytesToWrite() - unacknowledged.value_or(0);
        if (delivered > m_delivered) {
            m_delivered = delivered;
            m_stallTimer.start(stallTimeout);
            if (m_progress)
                m_progress(m_delivered);
        }
    }
    if (m_waiting == Waiting::Delivery && connected && known && m_delivered == m_total)
        complete(true);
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
             QStringLiteral("no \"X\" for %1 within %2").arg(Transcript::escaped(m_command.trimmed()), timeoutText()));
        return;
    case Waiting::Settings:
        fail(Failure::NotAnswering, QStringLiteral("no settings reply within %1").arg(timeoutText()));
        return;
    case Waiting::Close:
        m_socket.abort(); // everything sent was delivered already
        releaseCountingDescriptor();
        complete(true);
        return;
    case Waiting::Delivery:
    case Waiting::Nothing:
        return;
    }
}
