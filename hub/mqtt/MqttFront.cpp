#include "MqttFront.h"

#include "MqttDiscovery.h"
#include "MqttState.h"
#include "MqttTopics.h"

#include <mosquitto.h>

#include <algorithm>
#include <mutex>

namespace {

constexpr RepeatedLine refusalLine{"MQTT: %1 more refused set messages from %2 not logged"};
// What the hub publishes goes at most once: TCP carries it while the connection holds, and every new connection
// publishes the whole state again. At least once would have the broker acknowledge each message, and at a broker that
// leaves Nagle's algorithm on (mosquitto's default) the next change to the hub would wait behind that small answer
// for the hub's delayed ACK: tens of milliseconds per change.
constexpr int publishQuality = 0;
// The last will is kept by the broker and sent by it, so it asks for the stronger promise; so do set messages, which
// the broker forwards at the lower of the publisher's and this.
constexpr int subscribeQuality = 1;
// How often the keepalive is looked after; well inside the keepalive itself.
constexpr int keepAliveCheckMs = 1000;

// "The connection was lost", without the library's full stop, to sit inside a line of the log.
QString codeText(int code) {
    QString text = QString::fromUtf8(mosquitto_strerror(code));
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

MqttFront::MqttFront(HubCore& core, HubLog& log, const MqttOptions& options, const MqttSetup& setup, Timings timings,
                     QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_log(log)
    , m_options(options)
    , m_setup(setup)
    , m_timings(timings) {
    m_rules.hubId = setup.hubId;
    m_rules.allowPhantom = options.allowPhantom;
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier)
        m_rules.amplifierNames << (m_core.removed(amplifier) ? QString() : nameOf(amplifier));
    m_published.resize(size_t(m_core.amplifierCount()));
    m_publishedLink.resize(size_t(m_core.amplifierCount()));
    m_keepAliveTimer.setInterval(keepAliveCheckMs);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, [this] {
        if (m_client && m_readNotifier)
            afterLoop(mosquitto_loop_misc(m_client));
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &MqttFront::connectNow);
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_connected || m_stopping)
            return;
        dropSocket();
        scheduleRetry(QStringLiteral("no answer within %1 s").arg(m_timings.connectTimeout / 1000.0));
    });

    connect(
        &m_core, &HubCore::settingsChanged, this,
        [this](quint64, int amplifier, const AmplifierSettings& settings) { settingsChanged(amplifier, settings); });
    connect(&m_core, &HubCore::linkStatusChanged, this,
            [this](quint64, int amplifier, const LinkStatus& status) { linkStatusChanged(amplifier, status); });
    connect(&m_core, &HubCore::requestEnded, this, [this](quint64, const RequestEnd& end) { requestEnded(end); });
    connect(&m_core, &HubCore::changeNotApplied, this,
            [this](quint64, const NotApplied& report) { changeNotApplied(report); });
    connect(&m_core, &HubCore::amplifierChanged, this,
            [this](quint64, int amplifier, AmplifierChange change) { amplifierChanged(amplifier, change); });
    connect(&m_core, &HubCore::channelNameChanged, this,
            [this](quint64, int amplifier, int channel, const QString& name) {
                channelNameChanged(amplifier, channel, name);
            });
}

MqttFront::~MqttFront() {
    stop();
    if (m_client)
        mosquitto_destroy(m_client);
}

bool MqttFront::start(QString* error) {
    static std::once_flag libraryReady;
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    const QByteArray clientId = QStringLiteral("ostrel-hub-%1").arg(m_setup.hubId).toUtf8();
    m_client = mosquitto_new(clientId.constData(), true, this);
    const auto fail = [&](const QString& what, int code) {
        if (error)
            *error = QStringLiteral("MQTT: %1: %2").arg(what, codeText(code));
        return false;
    };
    if (!m_client)
        return fail(QStringLiteral("cannot make the client"), MOSQ_ERR_NOMEM);
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A change is one small packet: sent at once, not held back for more.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    const MqttMessage will = mqttStatusMessage(m_setup.hubId, false);
    if (const int code = mosquitto_will_set(m_client, will.topic.constData(), int(will.payload.size()),
                                            will.payload.constData(), subscribeQuality, true))
        return fail(QStringLiteral("cannot set the last will"), code);
    if (!m_options.user.isEmpty()) {
        const QByteArray user = m_options.user.toUtf8();
        if (const int code = mosquitto_username_pw_set(
                m_client, user.constData(), m_setup.password.isEmpty() ? nullptr : m_setup.password.constData()))
            return fail(QStringLiteral("cannot set the user"), code);
    }
    if (m_options.tls) {
        const QByteArray caFile = m_options.caFile.toUtf8();
        if (const int code = m_options.caFile.isEmpty()
                                 ? mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                 : mosquitto_tls_set(m_client, caFile.constData(), nullptr, nullptr, nullptr, nullptr))
            return fail(QStringLiteral("cannot use TLS"), code);
    }
    mosquitto_connect_callback_set(m_client, &MqttFront::onConnect);
    mosquitto_disconnect_callback_set(m_client, &MqttFront::onDisconnect);
    mosquitto_message_callback_set(m_client, &MqttFront::onMessage);
    m_coreClient = m_core.joinClient(QStringLiteral("MQTT %1").arg(m_options.host), HubCore::allAmplifiers);
    m_log.event(QStringLiteral("MQTT: connecting to %1 as %2, topics under ostrel/%3/")
                    .arg(mqttBrokerText(m_options), QString::fromUtf8(clientId), m_setup.hubId));
    if (m_options.allowPhantom)
        m_log.warning(QStringLiteral("MQTT: phantom power may be switched over MQTT (--mqtt-allow-phantom)"));
    m_retryMs = m_timings.firstRetry;
    connectNow();
    return true;
}

void MqttFront::stop() {
    if (std::exchange(m_stopping, true))
        return;
    m_retryTimer.stop();
    m_connectTimer.stop();
    if (m_client && m_connected) {
        // A clean disconnect sends no will: the hub says itself that it is gone.
        publish(mqttStatusMessage(m_setup.hubId, false));
        mosquitto_disconnect(m_client);
        // What the client still holds goes out before the socket closes, as far as the socket takes it now.
        if (m_readNotifier && mosquitto_want_write(m_client))
            mosquitto_loop_write(m_client, 1);
    }
    dropSocket();
    m_connected = false;
    if (m_coreClient != noClient && m_core.hasClient(m_coreClient))
        m_core.leaveClient(m_coreClient);
    m_coreClient = noClient;
    m_pending.clear();
}

void MqttFront::connectNow() {
    if (m_stopping || !m_client)
        return;
    // The first attempt gives the client the broker's address; every later one uses it again.
    const QByteArray host = m_options.host.toUtf8();
    const int code = std::exchange(m_begun, true) ? mosquitto_reconnect_async(m_client)
                                                  : mosquitto_connect_async(m_client, host.constData(), m_options.port,
                                                                            m_timings.keepAliveSeconds);
    if (code != MOSQ_ERR_SUCCESS) {
        scheduleRetry(codeText(code));
        return;
    }
    m_connectTimer.start(m_timings.connectTimeout);
    watchSocket();
}

void MqttFront::watchSocket() {
    dropSocket();
    const int socket = mosquitto_socket(m_client);
    if (socket < 0) {
        scheduleRetry(QStringLiteral("no socket"));
        return;
    }
    m_readNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    m_writeNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
            [this] { afterLoop(mosquitto_loop_read(m_client, 1)); });
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
            [this] { afterLoop(mosquitto_loop_write(m_client, 1)); });
    m_keepAliveTimer.start();
    afterLoop(MOSQ_ERR_SUCCESS);
}

void MqttFront::dropSocket() {
    m_keepAliveTimer.stop();
    // The notifiers may be the ones whose signal is running now: they go once it has returned.
    for (std::unique_ptr<QSocketNotifier>* notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
}

void MqttFront::afterLoop(int code) {
    if (!m_client || !m_readNotifier)
        return;
    if (code != MOSQ_ERR_SUCCESS || mosquitto_socket(m_client) < 0) {
        dropSocket();
        const bool wasConnected = std::exchange(m_connected, false);
        if (wasConnected)
            emit connectedChanged(false);
        if (!m_stopping)
            scheduleRetry(code == MOSQ_ERR_SUCCESS ? QStringLiteral("the connection closed") : codeText(code));
        return;
    }
    m_writeNotifier->setEnabled(mosquitto_want_write(m_client));
}

void MqttFront::scheduleRetry(const QString& why) {
    if (m_stopping || m_retryTimer.isActive())
        return;
    // One line when the broker goes, not one per attempt while it stays away.
    if (!std::exchange(m_lostLogged, true))
        m_log.warning(QStringLiteral("MQTT: no connection to %1 (%2); trying again every %3 to %4 s")
                          .arg(mqttBrokerText(m_options), why)
                          .arg(m_timings.firstRetry / 1000.0)
                          .arg(m_timings.maxRetry / 1000.0));
    m_retryTimer.start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, m_timings.maxRetry);
}

void MqttFront::onConnect(mosquitto*, void* front, int code) {
    auto* self = static_cast<MqttFront*>(front);
    if (code == 0) {
        self->brokerAccepted();
        return;
    }
    // The broker closes the connection after refusing it; that is tried again like any loss.
    self->m_log.limited(HubLog::Level::Warning, refusalLine, QStringLiteral("the broker"),
                        QStringLiteral("MQTT: %1 refused the connection: %2")
                            .arg(mqttBrokerText(self->m_options), QString::fromUtf8(mosquitto_connack_string(code))));
}

void MqttFront::onDisconnect(mosquitto*, void*, int) {
    // Nothing here: the loop call that saw the end returns an error, and afterLoop() drops the socket there, outside
    // the client's own code.
}

void MqttFront::onMessage(mosquitto*, void* front, const mosquitto_message* message) {
    auto* self = static_cast<MqttFront*>(front);
    self->take(QByteArray(message->topic),
               QByteArrayView(static_cast<const char*>(message->payload), std::max(message->payloadlen, 0)),
               message->retain);
}

void MqttFront::brokerAccepted() {
    m_connectTimer.stop();
    m_connected = true;
    if (std::exchange(m_everConnected, true))
        ++m_reconnects;
    m_retryMs = m_timings.firstRetry;
    const bool wasLost = std::exchange(m_lostLogged, false);
    const QByteArray filter = MqttTopics::setFilter(m_setup.hubId);
    mosquitto_subscribe(m_client, nullptr, filter.constData(), subscribeQuality);
    publish(mqttStatusMessage(m_setup.hubId, true));
    publishAll();
    const auto served = std::count_if(m_rules.amplifierNames.cbegin(), m_rules.amplifierNames.cend(),
                                      [](const QString& name) { return !name.isEmpty(); });
    m_log.event(QStringLiteral("MQTT: %1 %2; the state of %3 published under ostrel/%4/")
                    .arg(wasLost ? QStringLiteral("connected again to") : QStringLiteral("connected to"),
                         mqttBrokerText(m_options),
                         served == 1 ? QStringLiteral("1 amplifier") : QStringLiteral("%1 amplifiers").arg(served),
                         m_setup.hubId));
    emit connectedChanged(true);
}

void MqttFront::publishAll() {
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier)
        if (!m_core.removed(amplifier))
            publishAmplifier(amplifier);
}

void MqttFront::publishAmplifier(int amplifier) {
    const QString name = nameOf(amplifier);
    if (m_options.discovery)
        for (const MqttMessage& message :
             mqttDiscoveryMessages(m_setup.hubId, name, channelNamesOf(amplifier), m_options.allowPhantom))
            publish(message);
    const QByteArray word = linkWord(m_core.status(amplifier).state).toByteArray();
    publish(mqttLinkMessage(m_setup.hubId, name, word));
    m_publishedLink[size_t(amplifier)] = word;
    // Before the settings, so that the last setting stays the last message of the state. An unnamed channel's empty
    // message clears a name a broker with persistence may still keep from an earlier run.
    publishNames(amplifier);
    auto& published = m_published[size_t(amplifier)];
    published.reset();
    if (const auto& settings = m_core.settings(amplifier)) {
        for (const MqttMessage& message : mqttSettingsMessages(m_setup.hubId, name, settings->state))
            publish(message);
        published = settings->state;
    }
}

void MqttFront::publish(const MqttMessage& message) {
    if (!m_client || !m_connected)
        return;
    const int code = mosquitto_publish(m_client, nullptr, message.topic.constData(), int(message.payload.size()),
                                       message.payload.constData(), publishQuality, message.retain);
    // A message that cannot go now is not kept: the whole state goes out again on the next connection.
    if (code == MOSQ_ERR_SUCCESS && m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_client));
}

void MqttFront::take(const QByteArray& topic, QByteArrayView whole, bool retained) {
    const MqttRequest request = translateMqttSet(topic, whole, retained, m_rules);
    // A payload beyond what any set takes is kept no longer than the result shows of it.
    const QByteArray payload = whole.first(std::min(whole.size(), maxResultPayload)).toByteArray();
    if (request.kind == MqttRequest::Kind::Name) {
        takeName(topic, payload, request);
        return;
    }
    if (request.kind == MqttRequest::Kind::Refused) {
        ++m_refusals;
        if (request.forName)
            result(topic, payload, MqttTopics::refused, request.amplifier, std::nullopt, request.reason,
                   request.command.channel);
        else
            result(topic, payload, MqttTopics::refused, request.amplifier,
                   request.commandRead ? std::optional(request.command) : std::nullopt, request.reason);
        return;
    }
    // One setting to one value on the channel named, and so on those linked with it, as the page and OSC do.
    const SettingCommand& change = request.command;
    const QList<HubCore::ChannelSubmission> submissions =
        request.step
            ? m_core.stepLinked(m_coreClient, request.amplifier, {change.channel}, change.setting, change.value)
            : m_core.submitLinked(m_coreClient, request.amplifier, {change.channel}, change.setting, change.value);
    bool refused = false;
    for (const auto& [command, submission] : submissions) {
        if (submission.accepted()) {
            m_pending[submission.request] = {topic, payload};
        } else {
            refused = true;
            result(topic, payload, MqttTopics::refused, request.amplifier, command, submission.reason);
        }
    }
    // One message, counted once, whatever number of linked channels it was refused for.
    m_refusals += refused ? 1 : 0;
}

void MqttFront::takeName(const QByteArray& topic, const QByteArray& payload, const MqttRequest& request) {
    // The core logs the name with who gave it, and the name goes out on its topic before the result.
    const int channel = request.command.channel;
    const QString problem =
        m_core.setChannelName(request.amplifier, channel, request.name, QStringLiteral("MQTT %1").arg(m_options.host));
    if (!problem.isEmpty())
        ++m_refusals;
    result(topic, payload, problem.isEmpty() ? MqttTopics::confirmed : MqttTopics::refused, request.amplifier,
           std::nullopt, problem, channel, request.name);
}

void MqttFront::result(const QByteArray& topic, const QByteArray& payload, QByteArrayView outcome, int amplifier,
                       const std::optional<SettingCommand>& command, const QString& reason, int nameChannel,
                       const std::optional<QString>& channelName) {
    const QString name = amplifier >= 0 ? nameOf(amplifier) : QString();
    if (outcome == MqttTopics::refused || outcome == MqttTopics::notApplied)
        m_log.limited(HubLog::Level::Event, refusalLine, QStringLiteral("the broker"),
                      QStringLiteral("MQTT: %1 %2: %3")
                          .arg(QString::fromUtf8(topic), QString::fromLatin1(outcome.data(), outcome.size()), reason));
    publish(
        mqttResultMessage(m_setup.hubId, {topic, payload, outcome, name, command, reason, nameChannel, channelName}));
}

void MqttFront::settingsChanged(int amplifier, const AmplifierSettings& settings) {
    // Disconnected, nothing is noted: the next connection publishes what then holds.
    if (!m_connected)
        return;
    std::optional<AmplifierState>& published = m_published[size_t(amplifier)];
    const QString name = nameOf(amplifier);
    const QList<MqttMessage> messages =
        published ? mqttChangedSettingsMessages(m_setup.hubId, name, *published, settings.state)
                  : mqttSettingsMessages(m_setup.hubId, name, settings.state);
    for (const MqttMessage& message : messages)
        publish(message);
    published = settings.state;
}

void MqttFront::linkStatusChanged(int amplifier, const LinkStatus& status) {
    if (!m_connected)
        return;
    const QByteArray word = linkWord(status.state).toByteArray();
    if (std::exchange(m_publishedLink[size_t(amplifier)], word) != word)
        publish(mqttLinkMessage(m_setup.hubId, nameOf(amplifier), word));
}

void MqttFront::requestEnded(const RequestEnd& end) {
    const auto pending = m_pending.find(end.request);
    if (pending == m_pending.end())
        return;
    const Asked asked = pending->second;
    m_pending.erase(pending);
    QByteArrayView outcome;
    switch (end.outcome) {
    case Outcome::Confirmed:
        outcome = MqttTopics::confirmed;
        m_lastConfirmed[end.amplifier] = {end.request, asked};
        break;
    case Outcome::Refused:
        outcome = MqttTopics::refused;
        break;
    case Outcome::Unanswered:
        outcome = MqttTopics::unanswered;
        break;
    case Outcome::Superseded:
        outcome = MqttTopics::superseded;
        break;
    }
    result(asked.topic, asked.payload, outcome, end.amplifier, end.command, end.reason);
}

void MqttFront::changeNotApplied(const NotApplied& report) {
    const auto found = m_lastConfirmed.find(report.amplifier);
    if (found == m_lastConfirmed.end() || found->second.first != report.request)
        return;
    const Asked asked = found->second.second;
    m_lastConfirmed.erase(found);
    result(asked.topic, asked.payload, MqttTopics::notApplied, report.amplifier, report.command,
           QStringLiteral("the amplifier acknowledged the change but holds %1")
               .arg(QString::fromUtf8(mqttSettingPayload(report.command.setting, report.actual))));
}

void MqttFront::amplifierChanged(int amplifier, AmplifierChange change) {
    const auto index = size_t(amplifier);
    if (index >= m_published.size()) {
        m_published.resize(index + 1);
        m_publishedLink.resize(index + 1);
        m_rules.amplifierNames.resize(qsizetype(index) + 1);
    }
    m_published[index].reset();
    m_lastConfirmed.erase(amplifier);
    const QString name = nameOf(amplifier);
    if (change == AmplifierChange::Removed) {
        // The broker forgets what it kept of it, so that nobody reads a removed amplifier's last values as current.
        m_rules.amplifierNames[qsizetype(index)].clear();
        for (const MqttMessage& message : mqttClearedMessages(m_setup.hubId, name))
            publish(message);
        if (m_options.discovery)
            for (const MqttMessage& message : mqttDiscoveryRemovals(m_setup.hubId, name))
                publish(message);
        return;
    }
    m_rules.amplifierNames[qsizetype(index)] = name;
    if (m_connected)
        publishAmplifier(amplifier);
}

void MqttFront::publishNames(int amplifier) {
    const QString name = nameOf(amplifier);
    for (int channel = 1; channel <= AmplifierState::channelCount; ++channel)
        publish(mqttNameMessage(m_setup.hubId, name, channel, m_core.channelName(amplifier, channel)));
}

void MqttFront::channelNameChanged(int amplifier, int channel, const QString& channelName) {
    // Disconnected, nothing is noted: the next connection publishes every name.
    if (!m_connected || m_core.removed(amplifier))
        return;
    const QString name = nameOf(amplifier);
    publish(mqttNameMessage(m_setup.hubId, name, channel, channelName));
    if (m_options.discovery)
        for (const MqttMessage& message :
             mqttChannelDiscoveryMessages(m_setup.hubId, name, channel, channelName, m_options.allowPhantom))
            publish(message);
}

QStringList MqttFront::channelNamesOf(int amplifier) const {
    QStringList names;
    for (int channel = 1; channel <= AmplifierState::channelCount; ++channel)
        names << m_core.channelName(amplifier, channel);
    return names;
}

QString MqttFront::nameOf(int amplifier) const {
    return m_core.address(amplifier).name;
}

QByteArrayView MqttFront::linkWord(LinkState state) {
    switch (state) {
    case LinkState::Up:
        return MqttTopics::linkUp;
    case LinkState::Updating:
        return MqttTopics::linkUpdating;
    case LinkState::Connecting:
        return MqttTopics::linkConnecting;
    case LinkState::Down:
        break;
    }
    return MqttTopics::linkDown;
}
