#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// A mosquitto broker of the test's own on 127.0.0.1, on a port the system picked, with a configuration file that
// listens there only and lets anyone in. stop() and start() again keep the port: a broker restarted, empty, as it
// comes back without persistence.
class MqttTestBroker {
public:
    ~MqttTestBroker() { stop(); }

    // The broker's program, on the PATH or where Debian puts it; empty when it is not installed.
    static QString program() {
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        return onPath.isEmpty()
                   ? QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")})
                   : onPath;
    }

    // From the next start() on, the broker speaks TLS only, with a certificate of its own for 127.0.0.1 (made with
    // openssl, signed by itself); caFile() is what a client checks it against. False when no certificate was made.
    bool useTls() {
        m_caFile = m_folder.filePath(QStringLiteral("broker-cert.pem"));
        m_keyFile = m_folder.filePath(QStringLiteral("broker-key.pem"));
        QProcess openssl;
        openssl.setStandardOutputFile(QProcess::nullDevice());
        openssl.setStandardErrorFile(QProcess::nullDevice());
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", m_keyFile, "-out", m_caFile});
        const bool made = openssl.waitForFinished(30000) && openssl.exitCode() == 0;
        if (!made)
            m_caFile.clear();
        return made;
    }
    const QString& caFile() const { return m_caFile; }

    // Starts the broker and waits until it takes connections; false with the reason in problem.
    bool start() {
        if (m_port == 0) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                problem = QStringLiteral("no free port");
                return false;
            }
            m_port = probe.serverPort();
        }
        QFile config(m_folder.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            config.write(QStringLiteral(
                             "listener %1 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\nuser %2\n")
                             .arg(m_port)
                             .arg(userName())
                             .toUtf8() +
                         (m_caFile.isEmpty()
                              ? QByteArray()
                              : QStringLiteral("certfile %1\nkeyfile %2\n").arg(m_caFile, m_keyFile).toUtf8())) < 0) {
            problem = QStringLiteral("cannot write the broker's configuration");
            return false;
        }
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program(), {QStringLiteral("-c"), config.fileName()});
        if (!m_process.waitForStarted(5000)) {
            problem = QStringLiteral("mosquitto did not start: %1").arg(m_process.errorString());
            return false;
        }
        const bool listening = QTest::qWaitFor(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, m_port);
                return probe.waitForConnected(200);
            },
            10000);
        if (!listening)
            problem = QStringLiteral("mosquitto does not listen on port %1").arg(m_port);
        return listening;
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint16 port() const { return m_port; }
    // The broker started as root would run as the user "mosquitto", who cannot read the test's own folder: it stays
    // who the test is.
    static QString userName() {
        const passwd* entry = ::getpwuid(::geteuid());
        return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
    }

    // Publishes one message with mosquitto_pub, the payload as its standard input (any bytes, none at all too).
    bool publish(const QByteArray& topic, const QByteArray& payload, bool retain = false) const {
        QProcess client;
        QStringList arguments{QStringLiteral("-h"),    QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                              QString::number(m_port), QStringLiteral("-t"),        QString::fromUtf8(topic)};
        if (!m_caFile.isEmpty())
            arguments << QStringLiteral("--cafile") << m_caFile;
        if (payload.isEmpty())
            arguments << QStringLiteral("-n");
        else
            arguments << QStringLiteral("-s");
        if (retain)
            arguments << QStringLiteral("-r");
        client.start(QStringLiteral("mosquitto_pub"), arguments);
        if (!client.waitForStarted(5000))
            return false;
        client.write(payload);
        client.closeWriteChannel();
        return client.waitForFinished(10000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    }

    QString problem;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_caFile;
    QString m_keyFile;
};

// One message as mosquitto_sub printed it.
struct SeenMessage {
    bool retained = false;
    QByteArray topic;
    QByteArray payload;

    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

// mosquitto_sub on a topic filter of the broker, noting every message in order with its retain flag.
class MqttWatcher : public QObject {
    Q_OBJECT
public:
    MqttWatcher(quint16 port, const QString& filter) {
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
            m_buffer += m_process.readAllStandardOutput();
            for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
                const QByteArray line = m_buffer.first(end);
                m_buffer.remove(0, end + 1);
                const qsizetype first = line.indexOf(' ');
                const qsizetype second = line.indexOf(' ', first + 1);
                if (first < 0 || second < 0)
                    continue;
                seen.append(
                    {line.first(first) == "1", line.sliced(first + 1, second - first - 1), line.sliced(second + 1)});
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("mosquitto_sub"),
                        {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                         QStringLiteral("-t"), filter, QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-F"),
                         QStringLiteral("%r %t %p")});
        m_process.waitForStarted(5000);
    }
    ~MqttWatcher() override {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The index of the first message from `from` on that topic (with that payload, when given), or -1 after 10 s.
    qsizetype waitFor(const QByteArray& topic, const QByteArray& payload = {}, qsizetype from = 0) {
        qsizetype found = -1;
        // Not found in time: found stays -1, which the caller checks.
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype index = from; index < seen.size(); ++index)
                    if (seen[index].topic == topic && (payload.isNull() || seen[index].payload == payload)) {
                        found = index;
                        return true;
                    }
                return false;
            },
            10000);
        return found;
    }
    // The messages on a topic, from index `from`.
    QList<SeenMessage> on(const QByteArray& topic, qsizetype from = 0) const {
        QList<SeenMessage> messages;
        for (qsizetype index = from; index < seen.size(); ++index)
            if (seen[index].topic == topic)
                messages << seen[index];
        return messages;
    }

    QList<SeenMessage> seen;

private:
    QProcess m_process;
    QByteArray m_buffer;
};
