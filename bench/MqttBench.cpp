/*
 * Runs a private mosquitto broker for the benchmarks and a libmosquitto client of it. A client
 * either publishes, running the library's loop itself only until the connection is answered, or
 * subscribes, with its loop on the library's thread calling onConnect and onMessage there. Those
 * callbacks share the watched message and the counted topics with the main thread under two
 * mutexes, and post an empty event so that a waiting main thread looks again.
 */
#include "MqttBench.h"

#include "Clock.h"
#include "Waiting.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <mosquitto.h>

using namespace std::chrono_literals;

BenchBroker::~BenchBroker() {
    // Ends the broker with SIGTERM and gives it 5 s before killing it, so that no broker outlives
    // the benchmark.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
}

bool BenchBroker::start() {
    // Port 0 lets the system pick a free port; the probe is closed before the broker starts so
    // that the broker can bind it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        problem = QStringLiteral("no free port for the broker");
        return false;
    }
    m_port = probe.serverPort();
    probe.close();
    QFile config(m_folder.filePath(QStringLiteral("mosquitto.conf")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n"
                                    "max_queued_messages 100000\n")
                         .arg(m_port)
                         .toUtf8()) < 0) {
        problem = QStringLiteral("cannot write the broker's configuration");
        return false;
    }
    config.close();
    const QString program = QFile::exists(QStringLiteral("/usr/sbin/mosquitto")) ? QStringLiteral("/usr/sbin/mosquitto")
                                                                                 : QStringLiteral("mosquitto");
    m_process.start(program, {QStringLiteral("-c"), config.fileName()});
    if (!m_process.waitForStarted(5000)) {
        problem = QStringLiteral("mosquitto did not start: %1").arg(m_process.errorString());
        return false;
    }
    // waitForStarted only says the process runs; a TCP connect that succeeds within 10 s shows
    // that the broker listens.
    const bool listening = waitUntil(
        [this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            return socket.waitForConnected(200);
        },
        10s);
    if (!listening)
        problem = QStringLiteral("mosquitto does not listen on %1").arg(m_port);
    return listening;
}

BenchMqttClient::BenchMqttClient() {
    static std::once_flag ready;
    // mosquitto_lib_init runs once for all clients in the process, whichever thread makes the
    // first.
    std::call_once(ready, [] { mosquitto_lib_init(); });
    m_client = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_client, &BenchMqttClient::onConnect);
    mosquitto_message_callback_set(m_client, &BenchMqttClient::onMessage);
}

BenchMqttClient::~BenchMqttClient() {
    mosquitto_disconnect(m_client);
    if (m_threaded)
        mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
}

bool BenchMqttClient::connectTo(quint16 port, const QByteArray& filter) {
    m_filter = filter;
    if (mosquitto_connect(m_client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
        return false;
    if (!filter.isEmpty()) {
        m_threaded = mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
        // m_subscribed is set in onConnect as soon as the subscription is sent, not when the
        // broker confirms it.
        return m_threaded && waitUntil([this] { return m_subscribed.load(); }, 10s);
    }
    // The connection's answer is read here; from then on this client only writes.
    return waitUntil(
        [this] {
            mosquitto_loop(m_client, 10, 1);
            // m_connected starts at -1 and takes the broker's code in onConnect; a refusal code
            // keeps this waiting until the 10 s limit.
            return m_connected.load() == 0;
        },
        10s);
}

bool BenchMqttClient::publish(const QByteArray& topic, const QByteArray& payload) {
    return mosquitto_publish(m_client, nullptr, topic.constData(), int(payload.size()), payload.constData(), 0,
                             false) == MOSQ_ERR_SUCCESS;
}

void BenchMqttClient::watch(const QByteArray& topic, const QByteArray& payload) {
    // The lock keeps onMessage from matching a half-changed topic and payload; seenAt is cleared
    // so that the next arrival is noted.
    const std::lock_guard lock(m_watchLock);
    m_watchedTopic = topic;
    m_watchedPayload = payload;
    seenAt = 0;
}

void BenchMqttClient::onConnect(mosquitto* client, void* self, int code) {
    auto* bench = static_cast<BenchMqttClient*>(self);
    bench->m_connected = code;
    if (code == 0 && !bench->m_filter.isEmpty()) {
        mosquitto_subscribe(client, nullptr, bench->m_filter.constData(), 0);
        bench->m_subscribed = true;
    }
}

void BenchMqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    // The time is taken before any lock, so that waiting for the main thread does not delay the
    // noted arrival.
    const long long at = nowNs();
    auto* bench = static_cast<BenchMqttClient*>(self);
    ++bench->received;
    const QByteArrayView topic(message->topic);
    const QByteArrayView payload(static_cast<const char*>(message->payload), message->payloadlen);
    bool wake = false;
    {
        const std::lock_guard lock(bench->m_watchLock);
        // Only the first matching arrival after watch() is kept; later copies leave seenAt alone.
        if (topic == bench->m_watchedTopic && payload == bench->m_watchedPayload && bench->seenAt == 0) {
            bench->seenAt = at;
            wake = true;
        }
    }
    if (!bench->countEnding.isEmpty() && topic.endsWith(bench->countEnding)) {
        const std::lock_guard lock(bench->m_countLock);
        // Each topic is counted once: a second arrival on the same topic is found in the list and
        // ignored.
        if (!bench->m_countedTopics.contains(topic.toByteArray())) {
            bench->m_countedTopics << topic.toByteArray();
            ++bench->counted;
            wake = true;
        }
    }
    // The main thread may be asleep in waitUntil on one of the counts above; an event makes it look again.
    if (wake)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}
