#pragma once

#include "AmplifierAddress.h"
#include "ConnectionGate.h"
#include "FrontLimits.h"
#include "HubRequest.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <map>
#include <vector>

class HubCore;
enum class AmplifierChange;
class HubLog;
class ProtocolClient;
class SteadyTcpServer;

// The amplifier-protocol front: amplifier k of the core served on its own TCP port, speaking exactly what the
// amplifier speaks, to any number of clients at once. Clients are only let in while their amplifier's link is up;
// when it goes down every client of that amplifier is closed, and when an update begins every client but its sender.
// The rules (queue, confirmation, pushes) are the core's; each ProtocolClient only translates. A ConnectionGate
// decides first whether an accepted connection may stay at all; one it refuses is closed at once. An amplifier removed
// from the configuration while the hub runs loses its port and its clients; one given another address loses its
// clients, who connect again once the new link is up.
class ProtocolFront : public QObject {
    Q_OBJECT
public:
    ProtocolFront(HubCore& core, HubLog& log, FrontLimits limits = {}, ConnectionLimits connections = {},
                  QObject* parent = nullptr);
    ~ProtocolFront() override;

    // Amplifier k (0, 1, ...) on basePort + k, or each on a port the system picks when basePort is 0. On failure
    // nothing listens and the error says which port and why.
    // heldElsewhere: the connections the hub's other fronts may hold, which the descriptor limit must leave room for.
    bool listen(const QHostAddress& address, quint16 basePort, QString* error, long heldElsewhere = 0);
    // After listen(), for an amplifier about to be added to the core at this index (the next one): its port, as
    // listen() would have given it. On failure nothing more listens and the error says which port and why.
    bool listenFor(int amplifier, const AmplifierAddress& address, QString* error);
    // The amplifier's port; 0 once it was removed from the configuration.
    quint16 port(int amplifier) const;
    // Stops listening and closes every client.
    void close();
    int clientCount(int amplifier) const;
    const ConnectionGate& gate() const { return m_gate; }
    // The clients connected to every amplifier's port now, and the connections refused since the hub started.
    int clientCount() const { return int(m_clients.size()); }
    quint64 refusalCount() const { return m_refusals; }

private:
    void accept(int amplifier);
    void clientClosed(ProtocolClient* client);
    void linkStatusChanged(int amplifier);
    void amplifierChanged(int amplifier, AmplifierChange change);
    void closeClientsOf(int amplifier, const QString& reason, ClientId except = noClient);

    HubCore& m_core;
    HubLog& m_log;
    FrontLimits m_limits;
    ConnectionGate m_gate;
    quint64 m_refusals = 0;
    QHostAddress m_address;
    quint16 m_basePort = 0;
    std::vector<SteadyTcpServer*> m_servers; // children of the front
    std::map<ClientId, ProtocolClient*> m_clients;
    // The same clients by amplifier: a push walks its amplifier's clients only, not every client of the rack.
    std::map<int, std::vector<std::pair<ClientId, ProtocolClient*>>> m_clientsOf;
};
