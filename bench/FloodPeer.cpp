/*
 * Runs socat as a child process that listens on a free loopback port. Through a shell command it
 * discards the client's first 6 bytes, then repeats a fixed text line until m_bytes bytes are
 * sent. start reads socat's debug log on standard error until the listening line names the port.
 * The destructor ends the process gently first, then by force.
 */
#include "FloodPeer.h"

#include "Waiting.h"

#include <QRegularExpression>

FloodPeer::FloodPeer(long long bytes, QObject* parent)
    : QObject(parent)
    , m_bytes(bytes) {}

FloodPeer::~FloodPeer() {
    // terminate asks first, kill follows after 5 s, and the second wait lets the process be
    // reaped.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QStringList FloodPeer::arguments() const {
    // -d -d makes socat tell the port it got; 64 KiB blocks let it write as fast as the connection takes them.
    const QString flood = QStringLiteral("head -c 6 >/dev/null && yes 'noise 0123456789 abcefghijklmnopqrstuvwxyz' | "
                                         "head -c %1")
                              .arg(m_bytes);
    // Port 0 in TCP-LISTEN lets the system choose, which is why start must read the port from the
    // log.
    return {QStringLiteral("-d"),
            QStringLiteral("-d"),
            QStringLiteral("-b"),
            QStringLiteral("65536"),
            QStringLiteral("TCP-LISTEN:0,bind=127.0.0.1"),
            QStringLiteral("SYSTEM:") + flood};
}

QString FloodPeer::commandLine() const {
    QStringList quoted{QStringLiteral("socat")};
    for (const QString& argument : arguments())
        quoted << (argument.contains(QLatin1Char(' ')) ? QStringLiteral("\"%1\"").arg(argument) : argument);
    return quoted.join(QLatin1Char(' '));
}

quint16 FloodPeer::start() {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded; only standard error carries the log that names the port.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("socat"), arguments());
    if (!m_process.waitForStarted(5000))
        return 0;
    const QRegularExpression listening(QStringLiteral("listening on AF=2 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray log;
    quint16 port = 0;
    // The log is accumulated across polls in case the listening line arrives in pieces. The wait
    // ends early if socat exits, and port stays 0 then or after 5 s without a match.
    waitUntil(
        [&] {
            log += m_process.readAllStandardError();
            const QRegularExpressionMatch match = listening.match(QString::fromLatin1(log));
            if (match.hasMatch())
                port = quint16(match.captured(1).toUInt());
            return port != 0 || m_process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(5));
    // Its further log lines are of no interest; unread they would only pile up.
    m_process.setReadChannel(QProcess::StandardError);
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { m_process.readAllStandardError(); });
    return port;
}
