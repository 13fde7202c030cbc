/*
 * Builds the hub from its options and runs it: one core with its scenes and history, shared by an
 * amplifier-protocol front and, when asked for, OSC, web and MQTT fronts, kept state on disk and
 * an mDNS announcement. start opens the fronts in a fixed order and stops at the first that fails;
 * the core starts only after all have opened. stop closes the announcement and fronts before the
 * core, and the core's stopped signal then flushes kept state and emits finished. reload applies a
 * configuration read again: amplifiers are matched by name and added, removed or readdressed,
 * while other changed options are only reported. reload does nothing once stop has begun.
 */
#include "HubProgram.h"

#include "HubServices.h"
#include "MetricsSnapshot.h"
#include "TcpUpstreamLink.h"

#include <QSysInfo>

#include <algorithm>

// The core gets a factory that makes one TcpUpstreamLink parented to the owner it passes; the
// scenes, history and protocol front all work on that one core.
HubProgram::HubProgram(const HubOptions& options, HubTimings timings, FrontLimits limits, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_core(
          configFrom(options, timings), [](QObject* owner) { return new TcpUpstreamLink(owner); }, m_log)
    , m_scenes(m_core, m_log)
    , m_history(m_core)
    , m_protocolFront(m_core, m_log, limits, options.protocolClients)
    , m_oscLeaseMs(timings.oscLease)
    , m_timings(timings) {
    m_log.setQuiet(options.quiet);
    // finished comes only after the core reports stopped, so a caller that exits on it exits after
    // the last flush.
    connect(&m_core, &HubCore::stopped, this, [this] {
        // Changes confirmed while the hub stopped are on disk before it exits.
        if (m_keptState)
            m_keptState->flush();
        emit finished();
    });
}

// Everything is copied from options except the timings, whose poll interval is then replaced by
// --poll; with pollMs 5000, config.timings.poll is 5000 whatever the caller's timings held.
HubConfig HubProgram::configFrom(const HubOptions& options, HubTimings timings) {
    HubConfig config;
    config.amplifiers = options.amplifiers;
    config.queueLimit = options.queueLimit;
    config.timings = timings;
    config.restoreAfterLoss = options.restoreAfterLoss;
    config.timings.poll = options.pollMs;
    return config;
}

bool HubProgram::start() {
    const QHostAddress& address = m_options.listen;
    if (!address.isLoopback())
        m_log.warning(QStringLiteral("listening on %1: every host on that network can change the amplifiers")
                          .arg(address.toString()));
    QString error;
    // The page's port takes its share of the descriptors before the amplifiers' ports are counted.
    const long webConnections = m_options.web.enabled ? m_options.web.maxClients : 0;
    // The amplifier ports open first; if they fail, no other front, kept state or core start is
    // attempted.
    if (!m_protocolFront.listen(address, m_options.frontBase, &error, webConnections)) {
        m_log.error(error);
        return false;
    }
    // Each optional front opens in turn and the first failure returns false; fronts already opened
    // are not closed here.
    if (m_options.osc && !startOsc())
        return false;
    if (m_options.web.enabled && !startWeb())
        return false;
    if (m_options.mqtt.enabled && !startMqtt())
        return false;
    if (!m_options.stateDir.isEmpty()) {
        // A folder that cannot be used costs the hub its memory, never its service.
        auto state = std::make_unique<KeptState>(m_core, m_scenes, m_history, m_log, m_options.stateDir,
                                                 m_timings.stateWriteGap);
        // If open fails the object is dropped, m_keptState stays empty and the stopped handler
        // skips the flush.
        if (state->open())
            m_keptState = std::move(state);
    }
    m_core.start();
    // Called after startWeb, so the page is announced only when its front really listens.
    startAnnouncing();
    m_serviceNotifier.ready(serviceStatus());
    return true;
}

// Announces only when something listens off loopback: the amplifier ports if --listen is not
// loopback, the page if its front exists on a non-loopback address.
void HubProgram::startAnnouncing() {
    const bool amplifiers = !m_options.listen.isLoopback();
    const bool page = m_webFront && !m_options.web.address.isLoopback();
    if (!m_options.announce || (!amplifiers && !page))
        return;
    m_announcer = std::make_unique<ServiceAnnouncer>();
    connect(m_announcer.get(), &ServiceAnnouncer::notice, this, [this](const QString& text) { m_log.event(text); });
    connect(m_announcer.get(), &ServiceAnnouncer::problem, this, [this](const QString& text) { m_log.warning(text); });
    // The daemon's name for this machine goes into every service's name.
    connect(m_announcer.get(), &ServiceAnnouncer::running, this, &HubProgram::announceServices);
    // m_announcer is the context object, so this connection goes away when stop resets the
    // announcer.
    connect(&m_core, &HubCore::amplifierChanged, m_announcer.get(), [this] { announceServices(); });
    m_announcer->start();
    announceServices();
}

void HubProgram::announceServices() {
    // After stop has reset the announcer, a late signal builds nothing.
    if (!m_announcer)
        return;
    HubAnnouncement announcement;
    announcement.host = m_announcer->hostName();
    announcement.amplifiers = !m_options.listen.isLoopback();
    if (m_webFront && !m_options.web.address.isLoopback()) {
        const QHostAddress& address = m_options.web.address;
        // A page on every address is found by the machine's name; one on a single address by that address.
        const bool everyAddress =
            address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 || address == QHostAddress::Any;
        const QString host = everyAddress ? m_announcer->hostDomainName()
                             : address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(address.toString())
                                 : address.toString();
        // The port comes from the running front, not from the options.
        announcement.pagePort = m_webFront->port();
        announcement.pageUrl = QStringLiteral("%1://%2:%3/")
                                   .arg(m_webSetup && m_webSetup->tls ? "https" : "http", host)
                                   .arg(announcement.pagePort);
    }
    m_announcer->announce(hubServices(m_core, m_protocolFront, announcement));
}

void HubProgram::stop() {
    // std::exchange makes stop run once: a second call, or a reload after it, does nothing.
    if (std::exchange(m_stopping, true))
        return;
    m_serviceNotifier.stopping();
    // The network hears that the hub is gone before its ports close.
    m_announcer.reset();
    m_protocolFront.close();
    // The page's clients go first, so that none is left watching a hub that no longer changes anything.
    m_webFront.reset();
    m_oscFront.reset();
    // The broker hears "offline" from the hub itself, not from its last will.
    m_mqttFront.reset();
    // The core stops last; its stopped signal then triggers the flush and finished.
    m_core.stop();
}

bool HubProgram::startOsc() {
    const OscEndpoint& endpoint = *m_options.osc;
    if (!endpoint.address.isLoopback())
        m_log.warning(QStringLiteral("OSC on %1: every host on that network can change the amplifiers")
                          .arg(endpoint.address.toString()));
    // The OSC lease time, phantom power permission and allowed senders are fixed here when the
    // front is built; scenes are attached before it listens.
    auto front = std::make_unique<OscFront>(
        m_core, m_log, OscFront::Options{m_options.oscAllowPhantom, qint64(m_oscLeaseMs), m_options.oscAllowed});
    front->serveScenes(m_scenes);
    QString error;
    if (!front->listen(endpoint, &error)) {
        m_log.error(error);
        return false;
    }
    m_oscFront = std::move(front);
    return true;
}

bool HubProgram::startMqtt() {
    // The machine's host name goes into the MQTT setup; a setup error fails start before any front
    // is built.
    const MqttSetup setup = mqttSetup(m_options.mqtt, QSysInfo::machineHostName());
    if (!setup.error.isEmpty()) {
        m_log.error(setup.error);
        return false;
    }
    MqttFront::Timings timings;
    timings.firstRetry = m_timings.firstRetry;
    timings.maxRetry = m_timings.maxRetry;
    timings.connectTimeout = m_timings.connectTimeout;
    auto front = std::make_unique<MqttFront>(m_core, m_log, m_options.mqtt, setup, timings);
    QString error;
    if (!front->start(&error)) {
        m_log.error(error);
        return false;
    }
    m_mqttFront = std::move(front);
    return true;
}

bool HubProgram::startWeb() {
    const WebSetup setup = webSetup(m_options.web);
    if (!setup.error.isEmpty()) {
        m_log.error(setup.error);
        return false;
    }
    WebFront::Timings webTimings;
    webTimings.connection.requestMs = m_timings.webRequest;
    webTimings.connection.idleMs = m_timings.webIdle;
    webTimings.pingMs = m_timings.webPing;
    webTimings.connections.total = m_options.web.maxClients;
    webTimings.connections.perAddress = m_options.web.maxClientsPerAddress;
    // The setup is kept for the scheme in webPageUrl and for comparing the token and certificate
    // files at a later reload.
    m_webSetup = setup;
    auto front = std::make_unique<WebFront>(m_core, m_log, setup.rules, webTimings);
    front->setPageMaxStep(m_options.web.pageMaxStep);
    front->serveScenes(m_scenes);
    // The lambda reads the front pointers each time it is called, so a front that is absent or
    // already reset gives a null pointer to metricsSnapshot.
    front->setMetricsSource([this] {
        return metricsSnapshot(m_core, m_protocolFront, m_webFront.get(), m_oscFront.get(), m_mqttFront.get());
    });
    front->setHistory(&m_history);
    if (setup.tls)
        front->useTls(*setup.tls);
    else if (!m_options.web.address.isLoopback())
        m_log.warning(QStringLiteral("web page on %1 without --web-cert: the operator token crosses the network in "
                                     "clear; serve it over TLS, or behind a reverse proxy that does")
                          .arg(m_options.web.address.toString()));
    QString error;
    if (!front->listenOn(m_options.web.address, m_options.web.port, error)) {
        // m_webFront is still empty here, so webEndpoint reports the configured port.
        m_log.error(QStringLiteral("the web page cannot listen on %1: %2").arg(webEndpoint(), error));
        return false;
    }
    m_webFront = std::move(front);
    m_log.event(QStringLiteral("web page on %1").arg(webPageUrl()));
    return true;
}

QString HubProgram::webEndpoint() const {
    const QHostAddress& address = m_options.web.address;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_webFront ? m_webFront->port() : m_options.web.port);
}

QString HubProgram::webPageUrl() const {
    return QStringLiteral("%1://%2/").arg(m_webSetup && m_webSetup->tls ? "https" : "http", webEndpoint());
}

// Removed amplifiers keep their index in the core but are not counted: three slots with one
// removed give "serving 2 amplifiers", followed by ", page on …" when the page runs.
QString HubProgram::serviceStatus() const {
    int served = 0;
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier)
        served += m_core.removed(amplifier) ? 0 : 1;
    const QString amplifiers =
        served == 1 ? QStringLiteral("serving 1 amplifier") : QStringLiteral("serving %1 amplifiers").arg(served);
    if (!m_webFront)
        return amplifiers;
    return QStringLiteral("%1, page on %2").arg(amplifiers, webPageUrl());
}

// ---- The configuration read again -------------------------------------------------------------------------------

void HubProgram::reload(const HubOptionsParse& again) {
    // After stop has begun, a SIGHUP is ignored and the service manager is not told of a reload.
    if (m_stopping)
        return;
    m_serviceNotifier.reloading();
    if (!again.error.isEmpty()) {
        m_log.error(
            QStringLiteral("SIGHUP: the configuration is refused, the hub keeps the one it has: %1").arg(again.error));
    } else {
        reloadAmplifiers(again.options.amplifiers);
        reportOptionsNotReloaded(again.options);
    }
    // A refused file ends the reload too: the hub serves on with what it had.
    m_serviceNotifier.ready(serviceStatus());
}

// Removed slots are skipped, so a name that was removed can come back at a new index; -1 means no
// served amplifier has that name.
int HubProgram::servedIndexOf(const QString& name) const {
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier) {
        if (!m_core.removed(amplifier) && m_core.address(amplifier).name == name)
            return amplifier;
    }
    return -1;
}

void HubProgram::reloadAmplifiers(const QList<AmplifierAddress>& amplifiers) {
    // Finds the first entry with that name in the new list, or null.
    const auto listed = [&amplifiers](const QString& name) -> const AmplifierAddress* {
        const auto found = std::find_if(amplifiers.begin(), amplifiers.end(),
                                        [&name](const AmplifierAddress& amplifier) { return amplifier.name == name; });
        return found == amplifiers.end() ? nullptr : &*found;
    };
    int removed = 0;
    int changed = 0;
    int unchanged = 0;
    // Removals first, so that an address given up under one name is free for the link under another.
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier) {
        if (m_core.removed(amplifier))
            continue;
        const AmplifierAddress before = m_core.address(amplifier);
        const AmplifierAddress* now = listed(before.name);
        if (!now) {
            m_log.event(QStringLiteral("SIGHUP: removed %1 (%2)").arg(before.name, endpointOf(before)));
            m_core.removeAmplifier(amplifier);
            ++removed;
        } else if (now->host != before.host || now->port != before.port) {
            m_log.event(
                QStringLiteral("SIGHUP: changed %1 (%2 to %3)").arg(before.name, endpointOf(before), endpointOf(*now)));
            m_core.readdressAmplifier(amplifier, *now);
            ++changed;
        } else {
            ++unchanged;
        }
    }
    int added = 0;
    int failed = 0;
    // Only names not served after the first pass are added; those just readdressed or left
    // unchanged are skipped.
    for (const AmplifierAddress& amplifier : amplifiers) {
        if (servedIndexOf(amplifier.name) >= 0)
            continue;
        // Its port opens before the core takes it: one that cannot be served is never half added.
        const int index = m_core.amplifierCount();
        QString error;
        if (!m_protocolFront.listenFor(index, amplifier, &error)) {
            m_log.error(
                QStringLiteral("SIGHUP: %1 (%2) not added: %3").arg(amplifier.name, endpointOf(amplifier), error));
            ++failed;
            // A failed add leaves the core as it was, and the next SIGHUP tries that name again.
            continue;
        }
        m_core.addAmplifier(amplifier);
        m_log.event(QStringLiteral("SIGHUP: added %1 (%2), served on port %3")
                        .arg(amplifier.name, endpointOf(amplifier))
                        .arg(m_protocolFront.port(index)));
        ++added;
    }
    // Unchanged amplifiers alone give the short message; dropping one of three and adding one new
    // name gives "1 added, 1 removed, 0 changed, 2 unchanged".
    if (added + removed + changed + failed == 0) {
        m_log.event(QStringLiteral("SIGHUP: the configuration is read again; no amplifier changes"));
        return;
    }
    const QString summary = QStringLiteral("SIGHUP: the configuration is read again: %1 added, %2 removed, %3 changed, "
                                           "%4 unchanged")
                                .arg(added)
                                .arg(removed)
                                .arg(changed)
                                .arg(unchanged);
    if (failed == 0)
        m_log.event(summary);
    else
        m_log.warning(summary + QStringLiteral("; %1 could not be added (see above) and is tried again at the next "
                                               "SIGHUP")
                                    .arg(failed));
}

void HubProgram::reportOptionsNotReloaded(const HubOptions& options) {
    // The command line is the same; only the files it names can have changed.
    if (!m_webSetup)
        return;
    const WebSetup now = webSetup(options.web);
    // The files are read again and compared with those in use; a read error also counts as a
    // change, and its text is added to the warning.
    if (now.error.isEmpty() && now.rules.token == m_webSetup->rules.token &&
        now.rules.metricsToken == m_webSetup->rules.metricsToken && now.tls == m_webSetup->tls)
        return;
    m_log.warning(QStringLiteral("SIGHUP: the web page's token or certificate files changed%1; that takes a restart, "
                                 "the hub keeps the ones it has")
                      .arg(now.error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(now.error)));
}
