#pragma once

#include "HubCore.h"
#include "HubLog.h"
#include "MqttMessage.h"
#include "MqttOptions.h"
#include "MqttTranslation.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// The MQTT front: the hub as one client of a broker. It publishes each amplifier's link and settings as retained
// messages of the topic tree (MqttTopics.h), each change once after the amplifier's "X", marks the hub online (and
// offline by its last will), and takes changes on the set topics through the core as every front does, answering
// each on the result topic. Channel names go the same way: each published retained once per change, and taken on
// their set topics through the core's rule for names. It is one client of the core for all amplifiers, as the OSC front
// is: a flood of set messages fills that one client's fair share of a queue, and every other client still finds room.
//
// It runs on the hub's event loop, not on libmosquitto's own thread: notifiers on the client's socket call
// mosquitto_loop_read() and mosquitto_loop_write(), a timer mosquitto_loop_misc() for the keepalive, and every
// callback so runs on the core's thread, where the core may be called directly and nothing needs a lock. When the
// connection breaks it connects again by itself, after a pause from HubTimings::firstRetry doubling to maxRetry, and
// publishes the whole state again. The connect itself does not block on the network (mosquitto_connect_async());
// only a host name is looked up in the system's resolver, as the hub's amplifiers are.
class MqttFront : public QObject {
    Q_OBJECT
public:
    struct Timings {
        int firstRetry = 1000;
        int maxRetry = 10000;
        int keepAliveSeconds = 30;
        // An attempt the broker has not accepted by then has failed (a broker that takes the connection and never
        // answers, a TLS handshake that never ends).
        int connectTimeout = 5000;
    };

    MqttFront(HubCore& core, HubLog& log, const MqttOptions& options, const MqttSetup& setup, Timings timings,
              QObject* parent = nullptr);
    ~MqttFront() override;

    // Makes the client and begins the first connect; false with the reason when the client cannot be made (the
    // broker being away is no failure: it is tried again).
    bool start(QString* error);
    // Publishes offline, disconnects cleanly and goes quiet.
    void stop();
    bool connected() const { return m_connected; }
    // How often the broker accepted the hub again after the connection was lost, since start().
    quint64 reconnectCount() const { return m_reconnects; }
    // Set messages refused by the front or by the core at once (not those the amplifier refused later).
    quint64 refusalCount() const { return m_refusals; }
    const QString& hubId() const { return m_setup.hubId; }

signals:
    // The broker accepted the connection and the whole state went out; or the connection was lost.
    void connectedChanged(bool connected);

private:
    static void onConnect(mosquitto* client, void* front, int code);
    static void onDisconnect(mosquitto* client, void* front, int code);
    static void onMessage(mosquitto* client, void* front, const mosquitto_message* message);

    void connectNow();
    void watchSocket();
    void dropSocket();
    // After any call into the client: a connection that ended is dropped and tried again; writing is watched while
    // the client has bytes to send.
    void afterLoop(int code);
    void scheduleRetry(const QString& why);
    void brokerAccepted();
    void publishAll();
    void publishAmplifier(int amplifier);
    void publish(const MqttMessage& message);
    void take(const QByteArray& topic, QByteArrayView whole, bool retained);
    void takeName(const QByteArray& topic, const QByteArray& payload, const MqttRequest& request);
    void publishNames(int amplifier);
    // The outcome of one set message on the result topic; a name's carries its channel and the name asked for.
    void result(const QByteArray& topic, const QByteArray& payload, QByteArrayView outcome, int amplifier,
                const std::optional<SettingCommand>& command, const QString& reason, int nameChannel = 0,
                const std::optional<QString>& channelName = std::nullopt);

    void settingsChanged(int amplifier, const AmplifierSettings& settings);
    void linkStatusChanged(int amplifier, const LinkStatus& status);
    void requestEnded(const RequestEnd& end);
    void changeNotApplied(const NotApplied& report);
    void amplifierChanged(int amplifier, AmplifierChange change);
    void channelNameChanged(int amplifier, int channel, const QString& name);
    QStringList channelNamesOf(int amplifier) const;
    QString nameOf(int amplifier) const;
    static QByteArrayView linkWord(LinkState state);

    // Who asked for a change, for its result.
    struct Asked {
        QByteArray topic;
        QByteArray payload;
    };

    HubCore& m_core;
    HubLog& m_log;
    MqttOptions m_options;
    MqttSetup m_setup;
    Timings m_timings;
    MqttRules m_rules;
    mosquitto* m_client = nullptr; // freed in the destructor
    ClientId m_coreClient = noClient;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_keepAliveTimer;
    QTimer m_retryTimer;
    QTimer m_connectTimer; // from an attempt's start to the broker's answer
    int m_retryMs = 0;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_lostLogged = false;
    bool m_begun = false;         // the first connect was made
    bool m_everConnected = false; // the broker accepted the hub once
    quint64 m_reconnects = 0;
    quint64 m_refusals = 0;
    std::vector<std::optional<AmplifierState>> m_published;     // per amplifier: the settings the broker holds from us
    std::vector<QByteArray> m_publishedLink;                    // per amplifier: the link word it holds from us
    std::map<RequestId, Asked> m_pending;                       // accepted changes, until their end
    std::map<int, std::pair<RequestId, Asked>> m_lastConfirmed; // per amplifier, for a change that did not hold
};
