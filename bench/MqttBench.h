#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

struct mosquitto;

// A mosquitto broker of the benchmark's own on 127.0.0.1, on a port the system picked, logging nothing.
class BenchBroker {
public:
    ~BenchBroker();
    bool start();
    quint16 port() const { return m_port; }
    QString problem;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

// A client of the broker on libmosquitto. Publishing writes at once from the calling thread (QoS 0, no callback in
// between); with a subscription, a thread of the library's own reads and notes when the watched message arrived, so
// that the moment is known whatever the main thread is doing.
class BenchMqttClient {
public:
    BenchMqttClient();
    ~BenchMqttClient();
    // Connects and, with a filter, subscribes on the library's thread; false when either failed within 10 s.
    bool connectTo(quint16 port, const QByteArray& filter = {});
    bool publish(const QByteArray& topic, const QByteArray& payload);
    // From now on, the arrival of this topic with this payload is noted in seenAt.
    void watch(const QByteArray& topic, const QByteArray& payload);
    // Every message received so far, on the library's thread.
    std::atomic<long long> received{0};
    std::atomic<long long> seenAt{0};
    // The distinct topics received that end with this text, counted once each (set before connecting).
    QByteArray countEnding;
    std::atomic<int> counted{0};

private:
    static void onConnect(mosquitto*, void* client, int code);
    static void onMessage(mosquitto*, void* client, const struct mosquitto_message* message);

    mosquitto* m_client = nullptr;
    bool m_threaded = false;
    std::atomic<int> m_connected{-1};
    std::atomic<bool> m_subscribed{false};
    QByteArray m_filter;
    std::mutex m_watchLock;
    QByteArray m_watchedTopic;
    QByteArray m_watchedPayload;
    std::mutex m_countLock;
    QList<QByteArray> m_countedTopics;
};
