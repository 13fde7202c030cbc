#include "HttpRequestGuard.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>

#include <sys/socket.h>

namespace {

QString peerOf(const QTcpSocket& socket) {
    const QHostAddress address = socket.peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket.peerPort());
}

} // namespace

HttpRequestGuard::HttpRequestGuard(QTcpSocket* socket, QObject* server, const HttpConnectionRules& rules,
                                   HeadCheck check)
    : QObject(socket)
    , m_socket(socket)
    , m_server(server)
    , m_rules(rules)
    , m_check(std::move(check))
    , m_reader(rules.limits) {
    // What the socket holds at once is bounded too: a whole request, head and body, and a little more.
    socket->setReadBufferSize(rules.limits.maxHeadBytes + rules.limits.maxBodyBytes + 4096);
    connect(socket, &QTcpSocket::readyRead, this, &HttpRequestGuard::readyRead);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpRequestGuard::timedOut);
    m_timer.start(m_rules.requestMs);
}

HttpRequestGuard::~HttpRequestGuard() {
    if (m_ended)
        m_ended();
}

HttpRequestGuard* HttpRequestGuard::of(const QTcpSocket* socket) {
    return socket ? socket->findChild<HttpRequestGuard*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void HttpRequestGuard::requestTaken() {
    if (m_phase == Phase::Closed)
        return;
    m_reader.reset();
    m_bodyLeft = 0;
    m_phase = Phase::Handling;
    m_timer.stop();
}

void HttpRequestGuard::answered() {
    if (m_phase != Phase::Handling)
        return;
    if (m_closeAfter) {
        // The server reads nothing more of this connection.
        if (m_server)
            disconnect(m_socket, &QTcpSocket::readyRead, m_server, nullptr);
        m_phase = Phase::Closed;
        closeAfterAnswer();
        return;
    }
    m_phase = Phase::Waiting;
    m_timer.start(m_rules.idleMs);
}

void HttpRequestGuard::handedOver() {
    m_phase = Phase::Closed;
    m_timer.stop();
    disconnect(m_socket, nullptr, this, nullptr);
}

void HttpRequestGuard::readyRead() {
    // Refused: nothing more is read; the socket's bounded buffer fills and the client's sending stalls.
    if (m_phase == Phase::Closed || !m_socket->isOpen())
        return;
    if (!m_socket->isTransactionStarted()) {
        // The server is between requests: the buffer starts with the next one, read here from its start.
        if (m_phase == Phase::Handling && m_socket->bytesAvailable() == 0)
            return;
        m_reader.reset();
        m_bodyLeft = 0;
        if (m_phase != Phase::Reading && m_phase != Phase::Body) {
            m_phase = Phase::Reading;
            m_timer.start(m_rules.requestMs);
        } else {
            m_phase = Phase::Reading;
        }
    } else if (m_phase == Phase::Handling || m_phase == Phase::Waiting) {
        // The server is inside a request this guard has not seen: they no longer agree where requests end.
        refuse(400, QStringLiteral("the request could not be framed"));
        return;
    }
    const QByteArray bytes = m_socket->peek(m_socket->bytesAvailable());
    QByteArrayView rest(bytes);
    if (m_phase == Phase::Reading) {
        rest = rest.sliced(m_reader.feed(rest));
        if (m_reader.state() == HttpHeadReader::State::Refused) {
            refuse(m_reader.refusalStatus(), m_reader.refusal());
            return;
        }
        if (m_reader.state() == HttpHeadReader::State::Reading)
            return;
        if (m_check) {
            if (const std::optional<Refusal> refusal = m_check(m_reader.head(), *m_socket)) {
                refuse(refusal->status, refusal->reason);
                return;
            }
        }
        m_phase = Phase::Body;
        m_bodyLeft = m_reader.head().contentLength;
        m_closeAfter = m_reader.head().asksToClose();
    }
    if (m_phase == Phase::Body) {
        m_bodyLeft -= qMin<qint64>(m_bodyLeft, rest.size());
        if (m_bodyLeft == 0) {
            // Whole: the server reads it in this same round and hands it to the front.
            m_phase = Phase::Handling;
            m_timer.stop();
        }
    }
}

void HttpRequestGuard::timedOut() {
    if (m_phase == Phase::Closed) {
        m_socket->abort();
        return;
    }
    if (m_phase == Phase::Waiting && m_socket->bytesAvailable() == 0 && !m_socket->isTransactionStarted()) {
        // Idle after its answers, or never a byte: no refusal, no log.
        m_phase = Phase::Closed;
        m_socket->disconnectFromHost();
        return;
    }
    const QString peer = peerOf(*m_socket);
    m_phase = Phase::Closed;
    emit refused(
        peer, 408,
        QStringLiteral("the request did not arrive whole within %1 ms; connection closed").arg(m_rules.requestMs));
    m_socket->abort();
}

QByteArray HttpRequestGuard::statusLine(int status) {
    struct Status {
        int code;
        const char* text;
    };
    // clang-format off
    static constexpr Status statuses[] = {
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {408, "Request Timeout"},
        {411, "Length Required"},
        {413, "Content Too Large"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {503, "Service Unavailable"},
    };
    // clang-format on
    for (const Status& known : statuses) {
        if (known.code == status)
            return "HTTP/1.1 " + QByteArray::number(status) + ' ' + known.text;
    }
    return "HTTP/1.1 " + QByteArray::number(status) + " Refused";
}

void HttpRequestGuard::refuse(int status, const QString& reason) {
    // The server reads nothing more of this connection.
    if (m_server)
        disconnect(m_socket, &QTcpSocket::readyRead, m_server, nullptr);
    m_phase = Phase::Closed;
    const QString peer = peerOf(*m_socket);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact);
    m_socket->write(statusLine(status) +
                    "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n"
                    "Content-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    // The answer, then the end of what the hub sends; the body still coming is not read.
    emit refused(peer, status, reason);
    closeAfterAnswer();
}

void HttpRequestGuard::closeAfterAnswer() {
    // The connection is cut once the client has had the time to read the answer (a close with unread bytes would
    // reset the connection, and the client could lose the answer with it).
    m_timer.start(m_rules.requestMs);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpRequestGuard::endSending);
    m_socket->flush();
    endSending();
}

void HttpRequestGuard::endSending() {
    if (m_socket->bytesToWrite() > 0 || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    disconnect(m_socket, &QTcpSocket::bytesWritten, this, &HttpRequestGuard::endSending);
    if (qobject_cast<QSslSocket*>(m_socket))
        m_socket->disconnectFromHost(); // TLS ends with its own closing message
    else
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}
