/*
 * Serves the hub over HTTP and WebSockets. Each accepted connection passes the connection gate and
 * a request guard, and handleRequest routes its requests through answerRequest to the rack,
 * history, metrics, page files, scenes and change endpoints. WebSocket upgrades become WebClients.
 * A change joins the core as a temporary client and is kept in m_changes as a PendingChange keyed
 * by that client; finishChange answers it once requestEnded and changeChecked have emptied its
 * pending and unchecked sets. Core signals become broadcast messages, and racks go out to waiting
 * clients in turns through m_rackQueue and sendRacks().
 */
#include "WebFront.h"

#include "ConnectionGate.h"
#include "GuardedTcpServer.h"
#include "HttpJson.h"
#include "SteadySslServer.h"
#include "SteadyTcpServer.h"
#include "WebClient.h"
#include "WebCoreView.h"
#include "WebHistory.h"
#include "WebPageFiles.h"
#include "WebRequest.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>

namespace {

using Status = QHttpServerResponder::StatusCode;

// A WebSocket upgrade at any other path is refused in webSocketArrived().
const QString webSocketPath = QStringLiteral("/ws");

// A client that sends one refused request after another is logged a few times a second, then as a count.
constexpr RepeatedLine refusedRequestLine{"web: %1 more refused requests from %2 not logged"};
// Keyed by the peer's address in guard(), so each address has its own count of connections refused
// by the gate.
constexpr RepeatedLine refusedConnectionLine{"web: %1 more refused connections from %2 not logged"};
// Compared with request.url().path(), which leaves out the query, so "/api/history?after=5" still
// matches historyPath.
const QString rackPath = QStringLiteral("/api/rack");
const QString metricsPath = QStringLiteral("/metrics");
const QString historyPath = QStringLiteral("/api/history");

// A header of the request by name, whatever its case.
QByteArray header(const QHttpServerRequest& request, QByteArrayView name) {
    // The first field whose name matches wins. A missing header gives an empty array, which the
    // content-type checks below treat as not JSON.
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The scheme is matched case-sensitively. "Bearer abc " gives "abc", while "bearer abc" or "Basic
// ..." give an empty token, which checkToken() treats as no token at all.
QByteArray bearerToken(const QByteArray& authorization) {
    const QByteArray scheme = "Bearer ";
    if (!authorization.startsWith(scheme))
        return {};
    return authorization.mid(scheme.size()).trimmed();
}

void writePage(QHttpServerResponder& responder, const PageFile& file) {
    // The page may load only its own files and talk only to its own hub, and no other site may frame it (a framed
    // phantom switch could be clicked through a decoy).
    responder.write(file.content,
                    {{"Content-Type", file.contentType},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"X-Frame-Options", "DENY"},
                     {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"}},
                    Status::Ok);
}

// Written as ADDRESS:PORT; an IPv6 address gets no brackets, so its colons run on into the port's.
QString peerText(const QHostAddress& address, quint16 port) {
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

QString peerOf(const QHttpServerRequest& request, const QTcpSocket* socket) {
    // The address comes from the request but the port from the socket.
    return peerText(request.remoteAddress(), socket->peerPort());
}

// All confirmed: 200; any refused: 503, the amplifier could not take it now; else any unanswered: 504. A change
// superseded by a newer one to the same setting is no failure of the hub: its result says so, with 200.
Status changeStatus(const QJsonArray& results) {
    // Refused ends the scan at once, so it outranks everything. Unanswered then outranks not
    // applied, and not applied only replaces 200. For example, [Confirmed, NotApplied, Unanswered]
    // goes 200, then 502, then 504. Superseded leaves the status as it was.
    Status status = Status::Ok;
    for (const QJsonValue& result : results) {
        const QString outcome = result.toObject().value(QLatin1String("outcome")).toString();
        if (outcome == outcomeName(WebOutcome::Refused))
            return Status::ServiceUnavailable;
        if (outcome == outcomeName(WebOutcome::Unanswered))
            status = Status::GatewayTimeout;
        else if (outcome == outcomeName(WebOutcome::NotApplied) && status == Status::Ok)
            status = Status::BadGateway;
    }
    return status;
}

QJsonObject resultJson(const SettingCommand& command, WebOutcome outcome, const QString& reason) {
    // The outcome is stored as its name, which is what changeStatus() compares against.
    return {{QStringLiteral("setting"), settingText(command)},
            {QStringLiteral("outcome"), QString(outcomeName(outcome))},
            {QStringLiteral("reason"), reason}};
}

} // namespace

void WebFront::writeHistory(QHttpServerResponder& responder, const QString& query) {
    // A hub started without a journal answers every history request with 404.
    if (!m_journal) {
        writeError(responder, Status::NotFound, QStringLiteral("this hub keeps no history"));
        return;
    }
    // "after=SEQ", or nothing for the newest entries.
    static const QRegularExpression after(QStringLiteral("^(after=([0-9]{1,15}))?$"));
    // An empty query matches with an empty second capture, which toULongLong() reads as 0.
    // "after=" without digits, a sixteenth digit or any other field fails the match and gives 400.
    // Fifteen digits always fit in the quint64.
    const QRegularExpressionMatch match = after.match(query);
    if (!match.hasMatch()) {
        writeError(responder, Status::BadRequest,
                   QStringLiteral("the history takes ?after=SEQ, SEQ the number of the last entry already read"));
        return;
    }
    const ChangeHistory& history = m_journal->history();
    // At most ChangeJournal::mostAtOnce entries per answer, sent together with the journal's last
    // sequence number.
    writeJson(responder, historyJson(history.after(match.captured(2).toULongLong(), ChangeJournal::mostAtOnce),
                                     history.lastSeq()));
}

void WebFront::setHistory(ChangeJournal* journal) {
    m_journal = journal;
    // Clients that arrive later get m_journal in webSocketArrived(), so old and new clients see
    // the same journal.
    for (const auto& [id, client] : m_clients)
        client->setHistory(journal);
    // broadcast() rather than broadcastChange(): a history entry is not part of the rack, so the
    // cached rack text stays valid.
    if (m_journal)
        connect(m_journal, &ChangeJournal::recorded, this,
                [this](const HistoryEntry& entry) { broadcast(historyMessage({}, {entry}, entry.seq)); });
}

// An undo over HTTP: 200 once its change is confirmed, as POST /api/amplifiers/NAME answers.
void WebFront::undo(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                    quint64 entry) {
    const QString peer = peerOf(request, socket);
    // The origin and token are checked before the journal, so an unauthorised caller learns
    // nothing about whether history is kept.
    if (!mayChange(request, responder, peer))
        return;
    if (!m_journal) {
        writeError(responder, Status::NotFound, QStringLiteral("this hub keeps no history"));
        return;
    }
    // An undo may come with no body at all; only a non-empty body must be declared as JSON.
    if (!request.body().isEmpty() && !header(request, "content-type").startsWith("application/json")) {
        writeError(responder, Status::UnsupportedMediaType, QStringLiteral("an undo is sent as application/json"));
        return;
    }
    bool allowPhantom = false;
    // parseHttpUndo() fills allowPhantom from the body and returns the problem text, which is
    // empty when the body is fine.
    QString problem = parseHttpUndo(request.body(), allowPhantom);
    const std::optional<HistoryEntry> found = m_journal->history().entry(entry);
    // An undo that would switch phantom power needs the explicit allowance, just as a direct
    // change does. An entry that is not found is left for the journal to report below.
    if (problem.isEmpty() && found && found->setting == ChannelSetting::Phantom && !allowPhantom)
        problem = phantomGuardText;
    if (!problem.isEmpty()) {
        m_log.event(QStringLiteral("web %1: undo of change %2 refused: %3").arg(peer).arg(entry).arg(problem));
        writeError(responder, Status::BadRequest, problem);
        return;
    }
    // A temporary client owns the undo's request. It leaves again here on failure, or otherwise in
    // finishChange() once the answer is written.
    const ClientId client = m_core.joinClient(QStringLiteral("web %1").arg(peer));
    const ChangeJournal::Undo sent = m_journal->undo(client, entry);
    // Either no such entry or an amplifier no longer in the rack; the journal's reason becomes the
    // 404 text.
    if (!sent.entry || sent.amplifier < 0) {
        m_core.leaveClient(client);
        m_log.event(
            QStringLiteral("web %1: undo of change %2 refused: %3").arg(peer).arg(entry).arg(sent.submission.reason));
        writeError(responder, Status::NotFound, sent.submission.reason);
        return;
    }
    // The result is labelled with the amplifier name stored in the entry, not with a name taken
    // from the request.
    sendChange(std::move(responder), socket, peer, sent.amplifier, client, {{sent.command, sent.submission}},
               sent.entry->amplifier);
}

WebFront::WebFront(HubCore& core, HubLog& log, WebAccessRules rules, Timings timings, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_core(core)
    , m_log(log)
    , m_rules(std::move(rules))
    , m_timings(timings)
    , m_gate(timings.connections) {
    // A snapshot file may be imported as a scene; every other body is held to a request's size in checkHead().
    m_timings.connection.limits.maxBodyBytes =
        std::max<qint64>(maxWebRequestBytes, WebScenes::maxBodyBytes("/api/scenes/any/file"));
    // The time base for the token-guess waits in checkToken().
    m_clock.start();
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebFront::webSocketArrived);
    // Every core event that touches the rack goes through broadcastChange(), so the cached rack
    // text is rebuilt before the next client gets it.
    connect(&m_core, &HubCore::settingsChanged, this,
            [this](quint64 sequence, int amplifier, const AmplifierSettings& settings) {
                broadcastChange(settingsMessage(sequence, m_core.address(amplifier).name, settings.state,
                                                m_core.changedBy(amplifier)));
            });
    connect(&m_core, &HubCore::linkStatusChanged, this,
            [this](quint64 sequence, int amplifier, const LinkStatus& status) {
                broadcastChange(linkMessage(sequence, m_core.address(amplifier).name, webLinkState(status.state),
                                            status.reason, status.reached, m_core.retryInMs(amplifier)));
            });
    // Each attempt's pause, so that a page counts down to the attempt that really comes.
    connect(&m_core, &HubCore::retryScheduled, this, [this](quint64 sequence, int amplifier, int delayMs) {
        const LinkStatus& status = m_core.status(amplifier);
        broadcastChange(linkMessage(sequence, m_core.address(amplifier).name, webLinkState(status.state), status.reason,
                                    status.reached, delayMs));
    });
    // Ends of requests go either to the WebClient that sent them or to a pending HTTP change.
    connect(&m_core, &HubCore::requestEnded, this, [this](quint64, const RequestEnd& end) { requestEnded(end); });
    // Fired after the read that follows a confirmed change. erase() returns 1 only when this
    // change was waiting on that request, so other clients' checks are ignored.
    connect(&m_core, &HubCore::changeChecked, this, [this](RequestId request, ClientId client) {
        if (const auto change = m_changes.find(client);
            change != m_changes.end() && change->second->unchecked.erase(request) > 0)
            finishChange(client);
    });
    // Every client is told, and then the HTTP change that sent the command, if any, has its result
    // rewritten.
    connect(&m_core, &HubCore::changeNotApplied, this, [this](quint64 sequence, const NotApplied& report) {
        const SettingCommand& asked = report.command;
        broadcastChange(notAppliedMessage(sequence, m_core.address(report.amplifier).name, asked.channel, asked.setting,
                                          asked.value, report.actual));
        changeNotApplied(report);
    });
    // Amplifiers added, removed or readdressed: the whole rack again, as a client gets it on joining.
    connect(&m_core, &HubCore::amplifierChanged, this, [this] {
        // A new rack is wanted: the cached text is dropped, and each client that asks for the rack
        // again rejoins the queue.
        m_rackText.changed();
        for (const auto& [id, client] : m_clients) {
            if (client->rackAgain())
                m_rackQueue.wait(id);
        }
        // Racks go out in turns, not all at once.
        sendRacks();
    });
    connect(&m_core, &HubCore::channelLinksChanged, this,
            [this](quint64 sequence, int amplifier, const ChannelLinks& links) {
                broadcastChange(channelLinksMessage(sequence, m_core.address(amplifier).name, links));
            });
    connect(&m_core, &HubCore::channelNameChanged, this,
            [this](quint64 sequence, int amplifier, int channel, const QString& name) {
                broadcastChange(channelNameMessage(sequence, m_core.address(amplifier).name, channel, name));
            });
    connect(&m_core, &HubCore::changedWhileAway, this,
            [this](quint64 sequence, int amplifier, const AmplifierState& lastKnown, const AmplifierState& now) {
                broadcastChange(changedWhileAwayMessage(sequence, m_core.address(amplifier).name, lastKnown, now));
            });
}

WebFront::~WebFront() {
    // The clients leave the core while the front is still whole.
    const std::map<ClientId, WebClient*> clients = std::exchange(m_clients, {});
    for (const auto& [id, client] : clients) {
        client->disconnect(this);
        delete client;
    }
    // Changes still waiting are never answered; only their temporary clients leave the core.
    for (const auto& [id, change] : m_changes)
        m_core.leaveClient(id);
}

bool WebFront::listenOn(const QHostAddress& address, quint16 port, QString& error) {
    const auto attach = [this](QTcpSocket* socket) {
        return guard(socket);
    };
    // With TLS configured, the server also takes requestMs to bound the handshake; otherwise
    // connections are plain TCP.
    SteadyTcpServer* server = m_tls ? static_cast<SteadyTcpServer*>(new GuardedTcpServer<SteadySslServer>(
                                          attach, *m_tls, m_timings.connection.requestMs, this))
                                    : new GuardedTcpServer<SteadyTcpServer>(attach, this);
    // Room for a burst of connects: beyond the queue the system drops them, and clients wait seconds to try again.
    server->setListenBacklogSize(1024);
    if (!server->listen(address, port)) {
        // On failure nothing is bound, and the caller gets the server's reason in error.
        error = server->errorString();
        delete server;
        return false;
    }
    connect(server, &SteadyTcpServer::acceptFailed, this, [this](const QString& reason) {
        m_log.warning(QStringLiteral("web: cannot accept connections: %1; trying again every %2 ms")
                          .arg(reason)
                          .arg(m_timings.acceptPauseMs));
    });
    connect(server, &SteadyTcpServer::acceptingAgain, this,
            [this] { m_log.event(QStringLiteral("web: accepting connections again")); });
    // After a failed accept, the server pauses this long before it tries again; the warning above
    // reports the same figure.
    server->steady(m_timings.acceptPauseMs);
    // The port really bound, which differs from the port argument when 0 was asked for.
    m_rules.port = server->serverPort();
    // Only now does QAbstractHttpServer take requests from this server.
    bind(server);
    return true;
}

// Called for each accepted socket; a false return refuses the connection. Each refusal is counted
// in m_refusals and logged at a limited rate per address.
bool WebFront::guard(QTcpSocket* socket) {
    const QHostAddress peer = socket->peerAddress();
    if (const ConnectionGate::Verdict verdict = m_gate.admit(peer); verdict != ConnectionGate::Verdict::Admitted) {
        ++m_refusals;
        m_log.limited(HubLog::Level::Warning, refusedConnectionLine, peer.toString(),
                      QStringLiteral("web %1: connection refused: %2")
                          .arg(peerText(peer, socket->peerPort()), m_gate.refusalText(verdict)));
        return false;
    }
    // The guard enforces the connection limits and calls checkHead() once a request's head is
    // read, before its body.
    auto* guard = new HttpRequestGuard(
        socket, this, m_timings.connection,
        [this](const HttpHead& head, const QTcpSocket& socket) { return checkHead(head, socket); });
    // The place is given back when the connection ends, unless the front has gone before it.
    guard->onEnd([front = QPointer<WebFront>(this), peer] {
        if (front)
            front->m_gate.release(peer);
    });
    connect(guard, &HttpRequestGuard::refused, this,
            [this, address = socket->peerAddress().toString()](const QString& peer, int status, const QString& reason) {
                ++m_refusals;
                m_log.limited(HubLog::Level::Warning, refusedRequestLine, address,
                              QStringLiteral("web %1: request refused (%2): %3").arg(peer).arg(status).arg(reason));
            });
    return true;
}

std::optional<HttpRequestGuard::Refusal> WebFront::checkHead(const HttpHead& head, const QTcpSocket& socket) {
    // A body is read only from a client that may change the amplifiers, since only a change has one.
    if (head.contentLength == 0)
        return std::nullopt;
    // The size is checked before the token, so an oversized body is refused with 413 and no token
    // guess is counted. The limit is the larger of the general limit and the one WebScenes gives
    // this target.
    if (head.contentLength > std::max<qint64>(maxWebRequestBytes, WebScenes::maxBodyBytes(head.target)))
        return HttpRequestGuard::Refusal{413, QStringLiteral("a request is at most %1 bytes").arg(maxWebRequestBytes)};
    const TokenCheck check = checkToken(socket.peerAddress(), peerText(socket.peerAddress(), socket.peerPort()),
                                        bearerToken(head.field("Authorization")));
    // A peer that is still waiting after wrong guesses gets 429 before any check of its access.
    if (check.waitMs > 0)
        return HttpRequestGuard::Refusal{429, tokenWaitText(check.waitMs)};
    if (check.access != WebAccess::Control)
        return HttpRequestGuard::Refusal{
            401, QStringLiteral("changes need the operator token: Authorization: Bearer TOKEN")};
    return std::nullopt;
}

TokenCheck WebFront::checkToken(const QHostAddress& address, const QString& peer, QByteArrayView token,
                                bool forMetrics) {
    // /metrics also accepts the metrics token; every other check goes by the main access rules.
    const auto accessWith = [this, forMetrics](QByteArrayView presented) {
        return forMetrics ? m_rules.metricsAccessWith(presented) : m_rules.accessWith(presented);
    };
    // Without a token nothing is guessed; on loopback every client has control whatever it sends.
    if (token.isEmpty() || m_rules.loopback)
        return {accessWith(token), 0};
    // Guesses are counted by the address as ConnectionGate normalises it, so the wait holds for
    // the source across all its connections.
    const QString source = ConnectionGate::normalized(address).toString();
    const qint64 now = m_clock.elapsed();
    // While a wait is running, the token is not even compared: the try is only counted, and the
    // access is that of a client without a token.
    if (const qint64 wait = m_tokenGuesses.waitMs(source, now); wait > 0) {
        m_tokenGuesses.uncheckedTry(source);
        return {accessWith({}), wait};
    }
    // The access the token gives, which the rules decide.
    const WebAccess access = accessWith(token);
    // The operator token is right everywhere, the metrics token for /metrics.
    if (access == WebAccess::Control || (forMetrics && m_rules.isMetricsToken(token))) {
        m_tokenGuesses.right(source);
        return {access, 0};
    }
    // wrong() counts the miss and returns how many tries went unchecked during the wait before it,
    // so the warning can report them.
    const int unchecked = m_tokenGuesses.wrong(source, now);
    const QString which = forMetrics ? QStringLiteral("metrics or operator token") : QStringLiteral("operator token");
    m_log.warning(
        unchecked == 0
            ? QStringLiteral("web %1: wrong %2").arg(peer, which)
            : QStringLiteral("web %1: wrong %2, after %3 more refused unchecked").arg(peer, which).arg(unchecked));
    // Access below control is still returned with no wait, even though the token was counted as a
    // wrong guess.
    return {access, 0};
}

void WebFront::answerMetrics(const QHttpServerRequest& request, QHttpServerResponder& responder, QTcpSocket* socket) {
    const TokenCheck check = checkToken(request.remoteAddress(), peerOf(request, socket),
                                        bearerToken(header(request, "authorization")), true);
    // The wait outranks access, so a peer inside its wait gets 429 even if it now sends a valid
    // token.
    if (check.waitMs > 0) {
        writeError(responder, Status::TooManyRequests, tokenWaitText(check.waitMs));
    } else if (check.access == WebAccess::None) {
        writeError(responder, Status::Unauthorized,
                   QStringLiteral("the metrics need the metrics or operator token: Authorization: Bearer TOKEN"));
    } else {
        // m_metrics supplies the current figures; no-store keeps them out of every cache.
        responder.write(metricsText(m_metrics()),
                        {{"Content-Type", metricsContentType},
                         {"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"}},
                        Status::Ok);
    }
}

bool WebFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // May be null, so every use below checks it first.
    HttpRequestGuard* guard = HttpRequestGuard::of(socket);
    // The server passes a WebSocket's opening request here too, then hands the socket to webSocketArrived(), where
    // it is checked; nothing may be written to it here.
    if (header(request, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        if (guard)
            guard->handedOver();
        return true;
    }
    // From here the guard counts this request as taken but not yet answered.
    if (guard)
        guard->requestTaken();
    answerRequest(request, socket);
    // A change is answered once the amplifier has ended it; every other request is answered now.
    const bool changePending = std::any_of(m_changes.cbegin(), m_changes.cend(),
                                           [socket](const auto& change) { return change.second->socket == socket; }) ||
                               (m_scenes && m_scenes->waitsOn(socket));
    if (guard && !changePending)
        guard->answered();
    // Always true: every request is answered here or later, never passed on to another handler.
    return true;
}

void WebFront::answerRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const QByteArray host = header(request, "host");
    // The Host check comes first for every path, page files included.
    if (!m_rules.hostAllowed(host)) {
        writeError(responder, Status::Forbidden,
                   QStringLiteral("this hub does not answer to the host \"%1\"").arg(QString::fromUtf8(host)));
        return;
    }
    static const QRegularExpression amplifierPath(QStringLiteral("^/api/amplifiers/([A-Za-z0-9_-]+)$"));
    const QString path = request.url().path();
    // Scene paths are handed over whole. The two callbacks let WebScenes apply the same read and
    // change checks as the rest of the front.
    if (m_scenes && WebScenes::serves(path)) {
        const QString peer = peerOf(request, socket);
        m_scenes->answer(
            request, std::move(responder), socket, peer,
            [&](QHttpServerResponder& answer) { return mayRead(request, answer, peer); },
            [&](QHttpServerResponder& answer) { return mayChange(request, answer, peer); });
        return;
    }
    // Matched once and used for GET, for POST and for the final 405 text.
    const QRegularExpressionMatch amplifier = amplifierPath.match(path);
    if (request.method() == QHttpServerRequest::Method::Get) {
        if (path == metricsPath && m_metrics) {
            answerMetrics(request, responder, socket);
        } else if (path == rackPath || path == historyPath || amplifier.hasMatch()) {
            // The rack, the history and the amplifier views all need read access, while page files
            // and unknown paths do not.
            if (!mayRead(request, responder, peerOf(request, socket))) {
                return;
            } else if (path == rackPath) {
                writeJson(responder, rackJson(m_core.sequence(), rackOf(m_core), m_pageMaxStep));
            } else if (path == historyPath) {
                writeHistory(responder, request.url().query(QUrl::FullyDecoded));
            } else if (const int index = int(amplifierNamesOf(m_core).indexOf(amplifier.captured(1))); index >= 0) {
                writeJson(responder, amplifierJson(amplifierOf(m_core, index)));
            } else {
                writeError(responder, Status::NotFound,
                           QStringLiteral("no amplifier named \"%1\"").arg(amplifier.captured(1)));
            }
        } else if (const std::optional<PageFile> file = pageFile(path)) {
            writePage(responder, *file);
        } else {
            writeError(responder, Status::NotFound, QStringLiteral("nothing at %1").arg(path));
        }
        return;
    }
    // POST to /api/amplifiers/NAME is a setting change; POST elsewhere falls through to the paths
    // below.
    if (request.method() == QHttpServerRequest::Method::Post && amplifier.hasMatch()) {
        change(request, std::move(responder), socket, amplifier.captured(1));
        return;
    }
    static const QRegularExpression linksPath(QStringLiteral("^/api/amplifiers/([A-Za-z0-9_-]+)/links$"));
    // Checked only after the plain amplifier path, which cannot match ".../links" because "/" is
    // not in its name class.
    if (const QRegularExpressionMatch linksMatch = linksPath.match(path); linksMatch.hasMatch()) {
        if (request.method() == QHttpServerRequest::Method::Put)
            setLinks(request, std::move(responder), socket, linksMatch.captured(1));
        else
            writeError(responder, Status::MethodNotAllowed, QStringLiteral("%1 takes PUT").arg(path));
        return;
    }
    static const QRegularExpression namePath(
        QStringLiteral("^/api/amplifiers/([A-Za-z0-9_-]+)/channels/([1-4])/name$"));
    // The path only admits channels 1 to 4; any other number falls through to the final 405.
    if (const QRegularExpressionMatch nameMatch = namePath.match(path); nameMatch.hasMatch()) {
        if (request.method() == QHttpServerRequest::Method::Put)
            setName(request, std::move(responder), socket, nameMatch.captured(1), nameMatch.captured(2).toInt());
        else
            writeError(responder, Status::MethodNotAllowed, QStringLiteral("%1 takes PUT").arg(path));
        return;
    }
    // At most 15 digits, so the entry number always fits in quint64.
    static const QRegularExpression undoPath(QStringLiteral("^/api/history/([0-9]{1,15})/undo$"));
    if (const QRegularExpressionMatch undoMatch = undoPath.match(path); undoMatch.hasMatch()) {
        if (request.method() == QHttpServerRequest::Method::Post)
            undo(request, std::move(responder), socket, undoMatch.captured(1).toULongLong());
        else
            writeError(responder, Status::MethodNotAllowed, QStringLiteral("%1 takes POST").arg(path));
        return;
    }
    static const QRegularExpression retryPath(QStringLiteral("^/api/amplifiers/([A-Za-z0-9_-]+)/retry$"));
    if (const QRegularExpressionMatch retryMatch = retryPath.match(path); retryMatch.hasMatch()) {
        if (request.method() == QHttpServerRequest::Method::Post)
            retry(request, std::move(responder), socket, retryMatch.captured(1));
        else
            writeError(responder, Status::MethodNotAllowed, QStringLiteral("%1 takes POST").arg(path));
        return;
    }
    // Any other method or path ends here. For example, DELETE /api/rack gives "/api/rack takes
    // GET", and PUT /api/amplifiers/a gives "... takes GET and POST".
    writeError(responder, Status::MethodNotAllowed,
               QStringLiteral("%1 takes GET%2").arg(path, amplifier.hasMatch() ? " and POST" : ""));
}

void WebFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Answers requests that the server passes here rather than to handleRequest().
    QHttpServerResponder responder = makeResponder(request, socket);
    writeError(responder, Status::NotFound, QStringLiteral("nothing here"));
}

void WebFront::serveScenes(SceneRecall& scenes) {
    // Clients that are already connected get the new scenes; later ones get them in
    // webSocketArrived().
    m_scenes = std::make_unique<WebScenes>(m_core, scenes, m_log);
    for (const auto& [id, client] : m_clients)
        client->setScenes(m_scenes.get());
    connect(&scenes, &SceneRecall::scenesChanged, this, [this] { broadcast(m_scenes->scenesMessage()); });
    connect(&scenes, &SceneRecall::safesChanged, this,
            [this](int amplifier) { broadcast(m_scenes->safesMessage(amplifier)); });
    // A scene request answered later completes its guard here, just as finishChange() does for a
    // change.
    connect(m_scenes.get(), &WebScenes::answered, this, [](QTcpSocket* socket) {
        if (HttpRequestGuard* guard = HttpRequestGuard::of(socket))
            guard->answered();
    });
}

// On false, the error is already written to responder; the caller only returns.
bool WebFront::mayRead(const QHttpServerRequest& request, QHttpServerResponder& responder, const QString& peer) {
    const TokenCheck check = checkToken(request.remoteAddress(), peer, bearerToken(header(request, "authorization")));
    if (check.waitMs > 0) {
        writeError(responder, Status::TooManyRequests, tokenWaitText(check.waitMs));
        return false;
    }
    if (check.access == WebAccess::None) {
        writeError(responder, Status::Unauthorized,
                   QStringLiteral("this hub needs the operator token: Authorization: Bearer TOKEN"));
        return false;
    }
    return true;
}

bool WebFront::mayChange(const QHttpServerRequest& request, QHttpServerResponder& responder, const QString& peer) {
    const QByteArray origin = header(request, "origin");
    // The origin is checked before the token, so a foreign page is refused without counting a
    // token guess.
    if (!m_rules.originAllowed(origin, header(request, "host"))) {
        m_log.warning(
            QStringLiteral("web %1: change from the foreign page %2 refused").arg(peer, QString::fromUtf8(origin)));
        writeError(responder, Status::Forbidden, QStringLiteral("changes come only from the hub's own page"));
        return false;
    }
    // A change with a body had its token checked before the body was read; one without a body is checked here.
    if (const TokenCheck check =
            checkToken(request.remoteAddress(), peer, bearerToken(header(request, "authorization")));
        check.access != WebAccess::Control || check.waitMs > 0) {
        m_log.warning(QStringLiteral("web %1: change without the operator token refused").arg(peer));
        writeError(responder, Status::Unauthorized,
                   QStringLiteral("changes need the operator token: Authorization: Bearer TOKEN"));
        return false;
    }
    return true;
}

// "Retry now": 202 when the amplifier was down and tries at once, 409 when it was not down.
void WebFront::retry(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                     const QString& name) {
    const QString peer = peerOf(request, socket);
    if (!mayChange(request, responder, peer))
        return;
    // The name is matched against the list that keeps removed amplifiers as empty names, so the
    // index is the core's index.
    const int amplifier = int(amplifierNamesOf(m_core).indexOf(name));
    if (amplifier < 0) {
        writeError(responder, Status::NotFound, QStringLiteral("no amplifier named \"%1\"").arg(name));
        return;
    }
    // true only when the amplifier was down and an attempt starts now.
    const bool retrying = m_core.retryNow(amplifier);
    m_log.event(QStringLiteral("web %1: retry now of %2%3").arg(peer, name, retrying ? "" : ": not down"));
    if (retrying)
        writeJson(responder, {{QStringLiteral("amplifier"), name}, {QStringLiteral("retrying"), true}},
                  Status::Accepted);
    else
        writeError(responder, Status::Conflict, notDownText);
}

void WebFront::setLinks(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                        const QString& name) {
    const QString peer = peerOf(request, socket);
    if (!mayChange(request, responder, peer))
        return;
    // Unlike an undo, a links request must always declare its body as JSON.
    if (!header(request, "content-type").startsWith("application/json")) {
        writeError(responder, Status::UnsupportedMediaType, QStringLiteral("links are sent as application/json"));
        return;
    }
    const int amplifier = int(amplifierNamesOf(m_core).indexOf(name));
    if (amplifier < 0) {
        writeError(responder, Status::NotFound, QStringLiteral("no amplifier named \"%1\"").arg(name));
        return;
    }
    const HttpLinks parsed = parseHttpLinks(request.body());
    // The core's setLinks() returns an empty text on success and a reason otherwise; a parse error
    // skips the core entirely.
    const QString problem = parsed.error.isEmpty() ? m_core.setLinks(amplifier, parsed.links) : parsed.error;
    if (!problem.isEmpty()) {
        m_log.event(QStringLiteral("web %1: links of %2 refused: %3").arg(peer, name, problem));
        writeError(responder, Status::BadRequest, problem);
        return;
    }
    // The links are read back from the core, so the answer shows what it now holds.
    writeJson(responder,
              {{QStringLiteral("amplifier"), name}, {QStringLiteral("links"), linksJson(m_core.links(amplifier))}});
}

void WebFront::setName(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                       const QString& name, int channel) {
    const QString peer = peerOf(request, socket);
    if (!mayChange(request, responder, peer))
        return;
    if (!header(request, "content-type").startsWith("application/json")) {
        writeError(responder, Status::UnsupportedMediaType, QStringLiteral("a name is sent as application/json"));
        return;
    }
    const int amplifier = int(amplifierNamesOf(m_core).indexOf(name));
    if (amplifier < 0) {
        writeError(responder, Status::NotFound, QStringLiteral("no amplifier named \"%1\"").arg(name));
        return;
    }
    const HttpName parsed = parseHttpName(request.body());
    // The peer is given as the one who made the change.
    const QString problem = parsed.error.isEmpty() ? m_core.setChannelName(amplifier, channel, parsed.name,
                                                                           QStringLiteral("web %1").arg(peer))
                                                   : parsed.error;
    if (!problem.isEmpty()) {
        m_log.event(
            QStringLiteral("web %1: name of %2 channel %3 refused: %4").arg(peer, name).arg(channel).arg(problem));
        writeError(responder, Status::BadRequest, problem);
        return;
    }
    // The name is read back from the core rather than echoed from the body.
    writeJson(responder, {{QStringLiteral("amplifier"), name},
                          {QStringLiteral("channel"), channel},
                          {QStringLiteral("name"), m_core.channelName(amplifier, channel)}});
}

void WebFront::change(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                      const QString& name) {
    const QString peer = peerOf(request, socket);
    if (!mayChange(request, responder, peer))
        return;
    if (!header(request, "content-type").startsWith("application/json")) {
        writeError(responder, Status::UnsupportedMediaType, QStringLiteral("a change is sent as application/json"));
        return;
    }
    const int amplifier = int(amplifierNamesOf(m_core).indexOf(name));
    if (amplifier < 0) {
        writeError(responder, Status::NotFound, QStringLiteral("no amplifier named \"%1\"").arg(name));
        return;
    }
    const HttpChange parsed = parseHttpChange(request.body());
    if (!parsed.error.isEmpty()) {
        m_log.event(QStringLiteral("web %1: change not read: %2").arg(peer, parsed.error));
        writeError(responder, Status::BadRequest, parsed.error);
        return;
    }
    // Joined only after every check has passed, so a refused request never creates a client in the
    // core.
    const ClientId client = m_core.joinClient(QStringLiteral("web %1").arg(peer));
    // Each text goes to its channels and those linked with them; a step from what each will hold.
    QList<HubCore::ChannelSubmission> sent;
    for (const SettingTextParse& setting : parsed.settings) {
        QList<int> channels;
        for (const SettingCommand& command : setting.commands)
            channels << command.channel;
        // A text's commands share one setting and value and differ only in channel, so the first
        // command stands for all of them.
        const SettingCommand& first = setting.commands.front();
        sent << (setting.step ? m_core.stepLinked(client, amplifier, channels, first.setting, first.value)
                              : m_core.submitLinked(client, amplifier, channels, first.setting, first.value));
    }
    // The name from the path labels each result, as opposed to undo(), which uses the entry's
    // name.
    sendChange(std::move(responder), socket, peer, amplifier, client, sent, name);
}

void WebFront::sendChange(QHttpServerResponder&& responder, QTcpSocket* socket, const QString& peer, int amplifier,
                          ClientId client, const QList<HubCore::ChannelSubmission>& sent, const QString& name) {
    // pending maps each accepted request to its slot in results until it ends; placed keeps that
    // map for good, so a later not-applied report can still find the slot.
    auto job =
        std::make_unique<PendingChange>(PendingChange{std::move(responder), socket, peer, amplifier, {}, {}, {}, {}});
    for (const auto& [command, submission] : sent) {
        const QString text = QStringLiteral("%1 %2").arg(name, settingText(command));
        // For example, with two texts where the first is accepted as request 7 and the second
        // refused, results holds [confirmed, refused] and pending holds 7 mapped to slot 0. The
        // confirmed entry is rewritten when request 7 ends.
        if (submission.accepted()) {
            m_log.event(QStringLiteral("web %1: %2").arg(peer, text));
            job->pending.emplace(submission.request, int(job->results.size()));
            job->placed.emplace(submission.request, int(job->results.size()));
            job->results << resultJson(command, WebOutcome::Confirmed, {});
        } else {
            m_log.event(QStringLiteral("web %1: %2 refused: %3").arg(peer, text, submission.reason));
            job->results << resultJson(command, WebOutcome::Refused, submission.reason);
        }
    }
    // One change per temporary client, which is why the client id can serve as the key.
    m_changes.emplace(client, std::move(job));
    // If every setting was refused, nothing is pending, and the answer is written right away.
    finishChange(client);
}

void WebFront::finishChange(ClientId client) {
    const auto found = m_changes.find(client);
    // An answer is written only when no request is still running and no confirmed one is waiting
    // for its read.
    if (found == m_changes.end() || !found->second->pending.empty() || !found->second->unchecked.empty())
        return;
    PendingChange& job = *found->second;
    if (job.socket) {
        // The settings are read when the answer is written, so they include every read made up to
        // now.
        const std::optional<AmplifierState> settings = settingsStateOf(m_core, job.amplifier);
        writeJson(job.responder,
                  {{QStringLiteral("amplifier"), m_core.address(job.amplifier).name},
                   {QStringLiteral("results"), job.results},
                   {QStringLiteral("settings"), settings ? QJsonValue(settingsJson(*settings)) : QJsonValue()}},
                  changeStatus(job.results));
    }
    // The guard is told the request has been answered, which lets the connection take its next
    // request.
    if (HttpRequestGuard* guard = HttpRequestGuard::of(job.socket))
        guard->answered();
    m_changes.erase(found);
    // The job is erased before its client leaves, so no later core event can find it.
    m_core.leaveClient(client);
}

void WebFront::requestEnded(const RequestEnd& end) {
    // A WebSocket client's requests are its own business; only the temporary clients of HTTP
    // changes are looked up below.
    if (const auto client = m_clients.find(end.client); client != m_clients.end()) {
        client->second->requestEnded(end);
        return;
    }
    const auto change = m_changes.find(end.client);
    if (change == m_changes.end())
        return;
    const auto pending = change->second->pending.find(end.request);
    if (pending == change->second->pending.end())
        return;
    // The confirmed entry written at submission is replaced by the real outcome and reason, in the
    // same slot.
    change->second->results[pending->second] = resultJson(end.command, webOutcome(end.outcome), end.reason);
    change->second->pending.erase(pending);
    // The answer waits for the read after the last "X" too, so that it tells whether the amplifier holds the change.
    if (end.outcome == Outcome::Confirmed)
        change->second->unchecked.insert(end.request);
    finishChange(end.client);
}

void WebFront::changeNotApplied(const NotApplied& report) {
    const auto change = m_changes.find(report.client);
    if (change == m_changes.end())
        return;
    // Looked up in placed, not pending, because the report may come after the request has already
    // ended.
    const auto placed = change->second->placed.find(report.request);
    if (placed == change->second->placed.end())
        return;
    // The command with the value the amplifier really holds, used only to word the reason.
    const SettingCommand held{report.command.channel, report.command.setting, report.actual};
    // The status then becomes 502 unless some other result is refused or unanswered.
    change->second->results[placed->second] =
        resultJson(report.command, WebOutcome::NotApplied,
                   QStringLiteral("acknowledged but not applied: the amplifier holds %1").arg(settingText(held)));
}

void WebFront::broadcast(const QByteArray& message) {
    // A client closed for not reading leaves the map at once; the others are still there to be sent to.
    std::vector<WebClient*> clients;
    // A copy of the pointers, so a client that drops out of m_clients while being sent to does not
    // break the loop.
    clients.reserve(m_clients.size());
    for (const auto& [id, client] : m_clients)
        clients.push_back(client);
    for (WebClient* client : clients)
        client->sendEvent(message);
}

void WebFront::broadcastChange(const QByteArray& message) {
    // Even an event that leaves the rack as it was (a change not applied) is taken as a change: a client is sent no
    // event numbered after its rack's sequence number but those that follow it.
    m_rackText.changed();
    broadcast(message);
}

RackText::Built WebFront::buildRack(WebAccess access) const {
    const QList<AmplifierView> rack = rackOf(m_core);
    // True when any amplifier is down with a retry scheduled, that is with retryInMs of 0 or more,
    // so the rack holds a countdown.
    const bool counting = std::any_of(rack.cbegin(), rack.cend(), [](const AmplifierView& amplifier) {
        return amplifier.link == WebLinkState::Down && amplifier.retryInMs >= 0;
    });
    // The rack carries the core's current sequence number, which later events follow.
    return {rackMessage(m_core.sequence(), access, rack, m_pageMaxStep), counting};
}

void WebFront::sendRacks() {
    // Runs until the queue yields no client. Clients that are gone or no longer want a rack are
    // skipped.
    while (const std::optional<ClientId> id = m_rackQueue.next()) {
        const auto found = m_clients.find(*id);
        if (found == m_clients.end() || !found->second->waitsForRack())
            continue;
        // The cached text for the client's access level is reused until the rack changes.
        if (found->second->sendRack(m_rackText.message(found->second->access()))) {
            m_rackQueue.sending(*id);
            // Should this rack still be on its way when its turn has passed, the next client's goes all the same.
            QTimer::singleShot(m_timings.rackTurnMs, this, &WebFront::sendRacks);
        }
    }
}

void WebFront::webSocketArrived() {
    // Handles every connection that is waiting, then sends racks once at the end.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        const QByteArray host = socket->request().rawHeader("Host");
        const QByteArray origin = socket->origin().toUtf8();
        QString refusal;
        // The path is checked first, then the host, then the origin; the first failure gives the
        // refusal text.
        if (socket->requestUrl().path() != webSocketPath)
            refusal = QStringLiteral("the WebSocket is at %1").arg(webSocketPath);
        else if (!m_rules.hostAllowed(host))
            refusal = QStringLiteral("this hub does not answer to the host \"%1\"").arg(QString::fromUtf8(host));
        else if (!m_rules.originAllowed(origin, host))
            refusal = QStringLiteral("WebSockets come only from the hub's own page");
        if (!refusal.isEmpty()) {
            m_log.warning(QStringLiteral("web %1:%2 refused (origin %3): %4")
                              .arg(socket->peerAddress().toString())
                              .arg(socket->peerPort())
                              .arg(origin.isEmpty() ? QStringLiteral("none") : QString::fromUtf8(origin), refusal));
            // The refused socket belongs to the front until its close completes, and it deletes
            // itself once disconnected.
            QWebSocket* refused = socket.release();
            refused->setParent(this);
            connect(refused, &QWebSocket::disconnected, refused, &QObject::deleteLater);
            refused->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal);
            continue;
        }
        const QHostAddress address = socket->peerAddress();
        const QString peer = peerText(address, socket->peerPort());
        auto* client = new WebClient(
            std::move(socket), m_core, m_log, m_rules,
            [this, address, peer](QByteArrayView token) { return checkToken(address, peer, token); }, m_timings.pingMs,
            this);
        const ClientId id = client->id();
        client->setHistory(m_journal);
        client->setScenes(m_scenes.get());
        m_clients.emplace(id, client);
        // The client leaves the rack queue and the map. It is deleted later, because it may still
        // be inside its own signal.
        connect(client, &WebClient::finished, this, [this, id] {
            m_rackQueue.forget(id);
            const auto found = m_clients.find(id);
            if (found != m_clients.end()) {
                found->second->deleteLater();
                m_clients.erase(found);
            }
            // A client may end in the middle of a broadcast or of sendRacks() itself; the next turns afterwards.
            QMetaObject::invokeMethod(this, &WebFront::sendRacks, Qt::QueuedConnection);
        });
        connect(client, &WebClient::rackWanted, this, [this, id] {
            m_rackQueue.wait(id);
            sendRacks();
        });
        // The next rack goes out in the next turn of the event loop, so that the racks of a crowd that drain at once
        // are not all built and written in one turn while everything else waits.
        connect(client, &WebClient::rackDelivered, this, [this, id] {
            m_rackQueue.delivered(id);
            QMetaObject::invokeMethod(this, &WebFront::sendRacks, Qt::QueuedConnection);
        });
        // A client that does not want a rack yet joins the queue later through rackWanted.
        if (client->waitsForRack())
            m_rackQueue.wait(id);
    }
    sendRacks();
}
