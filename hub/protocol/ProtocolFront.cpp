/*
 * Serves each amplifier of the core on its own listening port, and turns each connection into a
 * ProtocolClient when the connection gate admits it and that amplifier's link is up. Clients are
 * indexed twice: by client id, for the core's per-request answers, and by amplifier, for settings
 * pushes and for closing them all at once. clientClosed() removes a client from both and gives its
 * place back to the gate. A link that is no longer up, or an amplifier that is removed or
 * readdressed, closes that amplifier's clients; listen() opens the ports, and close() stops them
 * and every client.
 */
#include "ProtocolFront.h"

#include "HubCore.h"
#include "HubLog.h"
#include "ProtocolClient.h"
#include "Socket.h"

#include "DescriptorLimit.h"
#include "SteadyTcpServer.h"

namespace {

// A storm of connections from one address is logged as a few lines and a count.
constexpr RepeatedLine refusedLine{"%1 more connections from %2 refused and not logged"};
// Every port may fail to accept at once when the descriptors run out.
constexpr RepeatedLine acceptLine{"%1 more lines about accepting connections on %2 not logged"};
// One key for every port's accept lines, so that failures on all ports at once share one count.
const QString everyPort = QStringLiteral("the amplifiers' ports");
// Descriptors kept for everything but the amplifier ports' clients: the links, the other fronts, files, Qt's own.
constexpr long descriptorReserve = 32;

} // namespace

ProtocolFront::ProtocolFront(HubCore& core, HubLog& log, FrontLimits limits, ConnectionLimits connections,
                             QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_log(log)
    , m_limits(limits)
    , m_gate(std::move(connections)) {
    // An ended request concerns only the client that made it; a client already gone is no longer
    // in the map, and its end is dropped.
    connect(&m_core, &HubCore::requestEnded, this, [this](quint64, const RequestEnd& end) {
        if (const auto found = m_clients.find(end.client); found != m_clients.end())
            found->second->requestEnded(end);
    });
    // Every client of the amplifier hears of the change; causeClient lets the one whose command
    // caused it rely on its own acknowledgement.
    connect(&m_core, &HubCore::settingsChanged, this,
            [this](quint64, int amplifier, const AmplifierSettings&, RequestId, ClientId causeClient) {
                const auto found = m_clientsOf.find(amplifier);
                if (found == m_clientsOf.end())
                    return;
                // A copy: a client closed for its limit leaves the list meanwhile.
                const auto clients = found->second;
                for (const auto& [id, client] : clients) {
                    // A client closed earlier in this loop is gone from m_clients; its object,
                    // deleted later, still stands in the copy and is skipped here.
                    if (m_clients.contains(id))
                        client->settingsChanged(causeClient);
                }
            });
    connect(&m_core, &HubCore::linkStatusChanged, this,
            [this](quint64, int amplifier, const LinkStatus&) { linkStatusChanged(amplifier); });
    connect(&m_core, &HubCore::amplifierChanged, this,
            [this](quint64, int amplifier, AmplifierChange change) { amplifierChanged(amplifier, change); });
}

// The clients are children and are destroyed after this body; cutting their closed() keeps a late
// emission from reaching clientClosed() on a front being torn down.
ProtocolFront::~ProtocolFront() {
    for (const auto& [id, client] : m_clients)
        disconnect(client, nullptr, this, nullptr);
}

bool ProtocolFront::listen(const QHostAddress& address, quint16 basePort, QString* error, long heldElsewhere) {
    // Every connection the gate lets in must be one the process can open and its event loop can watch: past the
    // descriptor limit accepting fails, and the system refuses to watch more sockets than the limit.
    const long withinLimit =
        connectionsWithinDescriptorLimit(descriptorReserve + m_core.amplifierCount() + heldElsewhere);
    // A total of 1000 connections with a descriptor limit that leaves room for 400 rebuilds the
    // gate with a total of 400; a result of 0 or less leaves the gate as it was.
    if (withinLimit > 0 && withinLimit < m_gate.limits().total) {
        ConnectionLimits lowered = m_gate.limits();
        m_log.warning(QStringLiteral("the limit on open files lets the amplifiers' ports hold %1 connections, not %2; "
                                     "raise it (LimitNOFILE= under systemd) to serve more")
                          .arg(withinLimit)
                          .arg(lowered.total));
        lowered.total = int(withinLimit);
        m_gate = ConnectionGate(lowered);
    }
    m_address = address;
    m_basePort = basePort;
    for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier) {
        // One port that cannot be opened closes every port opened so far and fails the whole
        // listen().
        if (!listenFor(amplifier, m_core.address(amplifier), error)) {
            close();
            return false;
        }
    }
    return true;
}

bool ProtocolFront::listenFor(int amplifier, const AmplifierAddress& address, QString* error) {
    // A base port of 0 lets the system choose each port; otherwise amplifier k listens on base +
    // k, so base 65534 with three amplifiers fails at the third, 65536, as no such port.
    const int port = m_basePort == 0 ? 0 : m_basePort + amplifier;
    auto* server = new SteadyTcpServer(this);
    if (port > 65535 || !server->listen(m_address, quint16(port))) {
        if (error)
            *error = QStringLiteral("cannot serve amplifier %1 on %2: %3")
                         .arg(address.name, endpointText(m_address.toString(), port),
                              port > 65535 ? QStringLiteral("no such port") : server->errorString());
        delete server;
        return false;
    }
    // The vector grows to the index, so an amplifier added later with a higher index gets its
    // slot; gaps stay null, which port() and amplifierChanged() check.
    m_servers.resize(std::max(m_servers.size(), size_t(amplifier) + 1), nullptr);
    m_servers[size_t(amplifier)] = server;
    connect(server, &QTcpServer::newConnection, this, [this, amplifier] { accept(amplifier); });
    // Out of descriptors, every port fails at once: the log says so a few times and then counts.
    connect(server, &SteadyTcpServer::acceptFailed, this, [this, amplifier](const QString& reason) {
        m_log.limited(HubLog::Level::Warning, acceptLine, everyPort,
                      QStringLiteral("%1 (%2): cannot accept connections: %3; trying again every %4 ms")
                          .arg(m_core.address(amplifier).name, endpointOf(m_core.address(amplifier)), reason)
                          .arg(m_limits.acceptPauseMs));
    });
    connect(server, &SteadyTcpServer::acceptingAgain, this, [this, amplifier] {
        m_log.limited(HubLog::Level::Event, acceptLine, everyPort,
                      QStringLiteral("%1 (%2): accepting connections again")
                          .arg(m_core.address(amplifier).name, endpointOf(m_core.address(amplifier))));
    });
    server->steady(m_limits.acceptPauseMs);
    m_log.event(QStringLiteral("%1 (%2): served on %3")
                    .arg(address.name, endpointOf(address), endpointText(m_address.toString(), server->serverPort())));
    return true;
}

// The port actually bound, so with a base port of 0 this is how the chosen one is learned; 0 for
// an index with no server.
quint16 ProtocolFront::port(int amplifier) const {
    return amplifier >= 0 && amplifier < int(m_servers.size()) && m_servers[amplifier]
               ? m_servers[amplifier]->serverPort()
               : 0;
}

void ProtocolFront::close() {
    for (SteadyTcpServer* server : m_servers) {
        if (server)
            server->close();
    }
    // A copy: closeFor() ends in clientClosed(), which erases from m_clients while the loop runs.
    const auto clients = m_clients;
    for (const auto& [id, client] : clients)
        client->closeFor(QStringLiteral("the hub is stopping"));
}

int ProtocolFront::clientCount(int amplifier) const {
    const auto found = m_clientsOf.find(amplifier);
    return found == m_clientsOf.end() ? 0 : int(found->second.size());
}

void ProtocolFront::accept(int amplifier) {
    QTcpServer* server = m_servers.at(size_t(amplifier));
    // Takes every connection waiting on this port, not just one, and judges each on its own.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        const QHostAddress peerAddress = socket->peerAddress();
        const ConnectionGate::Verdict verdict = m_gate.admit(peerAddress);
        const LinkStatus& status = m_core.status(amplifier);
        QString refusal = m_gate.refusalText(verdict);
        // admit() took a place for this address; a link that is not up refuses the client anyway,
        // so the place is given back at once.
        if (verdict == ConnectionGate::Verdict::Admitted && status.state != LinkState::Up) {
            // A client never talks to a hub that pretends: while the amplifier cannot be reached, nobody gets in.
            m_gate.release(peerAddress);
            refusal = QStringLiteral("the link is %1").arg(linkStateName(status.state));
        }
        // Any non-empty text refuses the client: the gate's text for its verdict, or the link's
        // state.
        if (!refusal.isEmpty()) {
            ++m_refusals;
            m_log.limited(HubLog::Level::Event, refusedLine, peerAddress.toString(),
                          QStringLiteral("%1 (%2): refused client %3: %4")
                              .arg(m_core.address(amplifier).name, endpointOf(m_core.address(amplifier)),
                                   endpointText(peerAddress.toString(), socket->peerPort()), refusal));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The client gets its id from the core when it joins, in its constructor; both indexes
        // hold it under that id.
        auto* client = new ProtocolClient(socket, amplifier, m_core, m_log, m_limits, this);
        m_clients[client->id()] = client;
        m_clientsOf[amplifier].emplace_back(client->id(), client);
        connect(client, &ProtocolClient::closed, this, &ProtocolFront::clientClosed);
        m_log.limited(HubLog::Level::Event, clientComingAndGoing, peerAddress.toString(),
                      QStringLiteral("%1 (%2): client %3 joined")
                          .arg(m_core.address(amplifier).name, endpointOf(m_core.address(amplifier)), client->peer()));
    }
}

void ProtocolFront::clientClosed(ProtocolClient* client) {
    m_clients.erase(client->id());
    if (const auto found = m_clientsOf.find(client->amplifier()); found != m_clientsOf.end()) {
        std::erase_if(found->second, [client](const auto& entry) { return entry.second == client; });
        if (found->second.empty())
            m_clientsOf.erase(found);
    }
    // Gives back the place admit() took when the client was accepted.
    m_gate.release(client->peerAddress());
    // Deleted later, because this runs inside the client's own closed() emission.
    client->deleteLater();
}

void ProtocolFront::linkStatusChanged(int amplifier) {
    const LinkStatus& status = m_core.status(amplifier);
    if (status.state == LinkState::Up)
        return;
    // The client the core reports as updating is spared in every case; while the amplifier takes
    // its update, all the others are closed.
    const ClientId sender = m_core.updatingClient(amplifier);
    const QString reason = status.state == LinkState::Updating
                               ? QStringLiteral("the amplifier is taking an update from another client")
                               : QStringLiteral("the amplifier's link is down: %1").arg(status.reason);
    closeClientsOf(amplifier, reason, sender);
}

void ProtocolFront::amplifierChanged(int amplifier, AmplifierChange change) {
    switch (change) {
    case AmplifierChange::Added:
        return; // listenFor() opened its port before the core took it
    case AmplifierChange::Removed:
        // The bounds and null check cover an amplifier with no server of its own.
        if (amplifier < int(m_servers.size()) && m_servers[amplifier]) {
            m_servers[amplifier]->close();
            m_log.event(QStringLiteral("%1 (%2): no longer served")
                            .arg(m_core.address(amplifier).name, endpointOf(m_core.address(amplifier))));
        }
        // Its clients are closed even when no server was found.
        closeClientsOf(amplifier, refusalText(Refusal::Removed));
        return;
    case AmplifierChange::Readdressed:
        // Its clients talked to another amplifier: they connect again and read the new one's settings.
        closeClientsOf(amplifier, refusalText(Refusal::Readdressed));
        return;
    }
}

void ProtocolFront::closeClientsOf(int amplifier, const QString& reason, ClientId except) {
    const auto found = m_clientsOf.find(amplifier);
    if (found == m_clientsOf.end())
        return;
    // A copy, since each closeFor() leads to clientClosed(), which edits this list and may erase
    // its entry from m_clientsOf.
    const auto clients = found->second;
    for (const auto& [id, client] : clients) {
        // The excepted client is skipped, and a client already gone from m_clients is not closed
        // twice.
        if (id != except && m_clients.contains(id))
            client->closeFor(reason);
    }
}
