#pragma once

#include "ChangeJournal.h"
#include "ConnectionGate.h"
#include "HttpRequestGuard.h"
#include "HubCore.h"
#include "MetricsText.h"
#include "RackQueue.h"
#include "RackText.h"
#include "TokenGuessLimit.h"
#include "WebAccessRules.h"
#include "WebClient.h"
#include "WebOptions.h"
#include "WebScenes.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <memory>
#include <set>

// The web front's limits.
struct WebFrontLimits {
    HttpConnectionRules connection; // each HTTP connection's limits and times
    int pingMs = 30000;             // the WebSockets' ping
    // Connections at once, in all and per client address (--web-max-clients, --web-max-clients-per-address); a
    // WebSocket counts as the connection it came on.
    ConnectionLimits connections{WebOptions::defaultMaxClients, WebOptions::defaultMaxClientsPerAddress, {}};
    int acceptPauseMs = 500; // after an error in accepting, such as the descriptor limit
    // Joining clients whose rack is on its way at once; the others wait their turn, which a client that does not read
    // holds for rackTurnMs at most (see RackQueue).
    int racksAtOnce = 4;
    int rackTurnMs = 2000;
};

// The hub's web front: the browser page, one WebSocket endpoint ("/ws") and a small HTTP JSON interface, all on one
// address and port. It only translates: the page's and the scripts' requests become core requests, the core's events
// become JSON messages to every client; the rules (queue, confirmation, pushes) stay in the core.
//
// HTTP:  GET /api/rack, GET /api/amplifiers/NAME: the rack or one amplifier as JSON;
//        POST /api/amplifiers/NAME with {"set": ["gain2=40"], "allowPhantom": false}: the changes (each to the channel
//        named and those linked with it), answered once every one has ended; PUT /api/amplifiers/NAME/links with
//        {"links": [[1, 2]]}: the channel links; PUT /api/amplifiers/NAME/channels/N/name with {"name": "Kick In"}:
//        a channel's name ("" clears it); GET /api/history?after=SEQ: the history's entries after SEQ; POST
//        /api/history/SEQ/undo (with {"allowPhantom": true} for phantom power): entry SEQ's value before, as a change;
//        GET /metrics: the hub's metrics in Prometheus' text format, to the clients that may read /api and to those
//        with the metrics token; GET of any other path: the page's files.
class WebFront : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Timings = WebFrontLimits;

    WebFront(HubCore& core, HubLog& log, WebAccessRules rules, Timings timings = {}, QObject* parent = nullptr);
    ~WebFront() override;

    // Serves over TLS with this configuration from the next listenOn() on.
    void useTls(const QSslConfiguration& configuration) { m_tls = configuration; }
    // Listens on the address and port (0: any free one); false with why in `error`.
    bool listenOn(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const { return m_rules.port; }
    const ConnectionGate& gate() const { return m_gate; }
    // The most one key or tap on the page moves a level without asking (--page-max-step), for clients from now on.
    void setPageMaxStep(int step) {
        m_pageMaxStep = step;
        m_rackText.changed();
    }
    // Serves the scenes and the recall safes too (see WebScenes), and tells every page when they change.
    void serveScenes(SceneRecall& scenes);
    // The history the front gives and undoes from, and pushes each new entry of to its clients.
    void setHistory(ChangeJournal* journal);
    int clientCount() const { return int(m_clients.size()); }
    // Where /metrics reads the hub's metrics from; without one, /metrics is not served.
    void setMetricsSource(std::function<HubMetrics()> source) { m_metrics = std::move(source); }
    // The connections and requests refused since the front opened.
    quint64 refusalCount() const { return m_refusals; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // One HTTP change waiting for the ends of its requests.
    struct PendingChange {
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket;
        QString peer;
        int amplifier = -1;
        QJsonArray results;
        std::map<RequestId, int> pending; // request -> its place in results
        std::map<RequestId, int> placed;  // every accepted request -> its place, for a check that comes after its end
        std::set<RequestId> unchecked;    // confirmed, but the read after the "X" has not been compared with it yet
    };

    // A new connection: admitted by the gate or refused (false); its guard reads each request's head before the
    // server reads the body.
    bool guard(QTcpSocket* socket);
    // What the front refuses of a request from its head alone, before the body is read.
    std::optional<HttpRequestGuard::Refusal> checkHead(const HttpHead& head, const QTcpSocket& socket);
    // The access a token presented from this address gives, within the limit on wrong tokens per address; a wrong
    // token checked is logged as one line with the tries refused unchecked before it.
    // forMetrics: the token is checked for /metrics, which the metrics token opens too.
    TokenCheck checkToken(const QHostAddress& address, const QString& peer, QByteArrayView token,
                          bool forMetrics = false);
    void answerMetrics(const QHttpServerRequest& request, QHttpServerResponder& responder, QTcpSocket* socket);
    void webSocketArrived();
    void answerRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    // The token rule of every read; false when the answer has been written.
    bool mayRead(const QHttpServerRequest& request, QHttpServerResponder& responder, const QString& peer);
    // The origin and token rules of every change; false when the answer has been written.
    bool mayChange(const QHttpServerRequest& request, QHttpServerResponder& responder, const QString& peer);
    void retry(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
               const QString& name);
    void change(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                const QString& name);
    void setLinks(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                  const QString& name);
    void setName(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                 const QString& name, int channel);
    // GET /api/history with its query.
    void writeHistory(QHttpServerResponder& responder, const QString& query);
    void undo(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket, quint64 entry);
    // Answers a change's submissions once each has ended, as a change of several settings is answered.
    void sendChange(QHttpServerResponder&& responder, QTcpSocket* socket, const QString& peer, int amplifier,
                    ClientId client, const QList<HubCore::ChannelSubmission>& sent, const QString& name);
    void finishChange(ClientId client);
    void requestEnded(const RequestEnd& end);
    // A change the amplifier did not hold: the HTTP change that asked says so if its answer is still waiting.
    void changeNotApplied(const NotApplied& report);
    void broadcast(const QByteArray& message);
    // An event that changed the rack: the rack's text is built anew for the next client that joins, then the event
    // goes to every client that has its rack.
    void broadcastChange(const QByteArray& message);
    // The rack to every client whose turn has come.
    void sendRacks();
    RackText::Built buildRack(WebAccess access) const;

    HubCore& m_core;
    ChangeJournal* m_journal = nullptr;
    HubLog& m_log;
    WebAccessRules m_rules;
    int m_pageMaxStep = WebOptions::defaultPageMaxStep;
    Timings m_timings;
    TokenGuessLimit m_tokenGuesses;
    ConnectionGate m_gate;
    std::optional<QSslConfiguration> m_tls;
    QElapsedTimer m_clock;
    std::map<ClientId, WebClient*> m_clients; // children of the front
    RackText m_rackText{[this](WebAccess access) {
        return buildRack(access);
    }};
    RackQueue m_rackQueue{m_timings.racksAtOnce, std::chrono::milliseconds(m_timings.rackTurnMs)};
    std::map<ClientId, std::unique_ptr<PendingChange>> m_changes;
    std::unique_ptr<WebScenes> m_scenes; // with serveScenes()
    std::function<HubMetrics()> m_metrics;
    quint64 m_refusals = 0;
};
