#include "HubProgram.h"

#include "TcpUpstreamLink.h"

HubProgram::HubProgram(const HubOptions& options, HubTimings timings, FrontLimits limits, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_core(
          configFrom(options, timings), [](QObject* owner) { return new TcpUpstreamLink(owner); }, m_log)
    , m_protocolFront(m_core, m_log, limits, options.protocolClients)
    , m_oscLeaseMs(timings.oscLease)
    , m_timings(timings) {
    m_log.setQuiet(options.quiet);
    connect(&m_core, &HubCore::stopped, this, [this] {
        // Changes confirmed while the hub stopped are on disk before it exits.
        if (m_keptState)
            m_keptState->flush();
        emit finished();
    });
}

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
    if (!m_protocolFront.listen(address, m_options.frontBase, &error)) {
        m_log.error(error);
        return false;
    }
    if (m_options.osc && !startOsc())
        return false;
    if (m_options.web.enabled && !startWeb())
        return false;
    if (!m_options.stateDir.isEmpty()) {
        // A folder that cannot be used costs the hub its memory, never its service.
        auto state = std::make_unique<KeptState>(m_core, m_log, m_options.stateDir, m_timings.stateWriteGap);
        if (state->open())
            m_keptState = std::move(state);
    }
    m_core.start();
    return true;
}

void HubProgram::stop() {
    if (std::exchange(m_stopping, true))
        return;
    m_protocolFront.close();
    // The page's clients go first, so that none is left watching a hub that no longer changes anything.
    m_webFront.reset();
    m_oscFront.reset();
    m_core.stop();
}

bool HubProgram::startOsc() {
    const OscEndpoint& endpoint = *m_options.osc;
    if (!endpoint.address.isLoopback())
        m_log.warning(QStringLiteral("OSC on %1: every host on that network can change the amplifiers")
                          .arg(endpoint.address.toString()));
    auto front = std::make_unique<OscFront>(
        m_core, m_log, OscFront::Options{m_options.oscAllowPhantom, qint64(m_oscLeaseMs), m_options.oscAllowed});
    QString error;
    if (!front->listen(endpoint, &error)) {
        m_log.error(error);
        return false;
    }
    m_oscFront = std::move(front);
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
    auto front = std::make_unique<WebFront>(m_core, m_log, setup.rules, webTimings);
    front->setPageMaxStep(m_options.web.pageMaxStep);
    if (setup.tls)
        front->useTls(*setup.tls);
    else if (!m_options.web.address.isLoopback())
        m_log.warning(QStringLiteral("web page on %1 without --web-cert: the operator token crosses the network in "
                                     "clear; serve it over TLS, or behind a reverse proxy that does")
                          .arg(m_options.web.address.toString()));
    QString error;
    if (!front->listenOn(m_options.web.address, m_options.web.port, error)) {
        m_log.error(QStringLiteral("the web page cannot listen on %1: %2").arg(webEndpoint(), error));
        return false;
    }
    m_webFront = std::move(front);
    m_log.event(QStringLiteral("web page on %1://%2/").arg(setup.tls ? "https" : "http", webEndpoint()));
    return true;
}

QString HubProgram::webEndpoint() const {
    const QHostAddress& address = m_options.web.address;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_webFront ? m_webFront->port() : m_options.web.port);
}
