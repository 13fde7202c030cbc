/*
 * Serves one WebSocket client: each text message is parsed and dispatched by kind, and every
 * handler checks access first. Set and undo requests become a PendingSet under a number of the
 * client's own. Each accepted core request maps to that set in m_requests, so requestEnded counts
 * it down and finishSet answers once. Recalls wait in m_recalls until SceneRecall names them. All
 * output goes through send(), which bounds what the client leaves unread, while sendRack() and
 * written() track where the rack ends so its delivery can be signalled.
 */
#include "WebClient.h"

#include "WebCoreView.h"
#include "WebHistory.h"
#include "WebRequest.h"

namespace {

// tokenNeeded refuses changes to a client without control; readTokenNeeded refuses reads to a
// client with no access at all.
const QString tokenNeeded = QStringLiteral("changes need the operator token");
const QString readTokenNeeded = QStringLiteral("this hub needs the operator token");

} // namespace

// The wait is rounded up to whole seconds: 1200 ms gives 2 s, and 1 ms gives 1 s, so the text
// never says 0 s.
QString tokenWaitText(qint64 waitMs) {
    return QStringLiteral("too many wrong operator tokens from this address: the next is checked in %1 s")
        .arg((waitMs + 999) / 1000);
}

WebClient::WebClient(std::unique_ptr<QWebSocket> socket, HubCore& core, HubLog& log, const WebAccessRules& rules,
                     TokenChecker checkToken, int pingMs, QObject* parent)
    : QObject(parent)
    , m_socket(std::move(socket))
    , m_core(core)
    , m_log(log)
    , m_rules(rules)
    , m_checkToken(std::move(checkToken))
    , m_peer(QStringLiteral("%1:%2").arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort())) {
    // Both bounds are set, so neither one large frame nor many frames of one message can exceed a
    // request's size.
    m_socket->setMaxAllowedIncomingMessageSize(maxWebRequestBytes);
    m_socket->setMaxAllowedIncomingFrameSize(maxWebRequestBytes);
    // The id joins this client's submissions in the core and is given back in the destructor.
    m_id = m_core.joinClient(QStringLiteral("web %1").arg(m_peer));
    // The starting access is that of no token: Control on loopback, Observe when observation is
    // open, otherwise None.
    m_access = m_rules.accessWith({});
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &WebClient::received);
    // A binary message still counts as an answer for the ping check, but it is refused.
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, [this] {
        m_heard = true;
        send(errorMessage({}, QStringLiteral("requests are JSON text messages")));
    });
    connect(m_socket.get(), &QWebSocket::bytesWritten, this, &WebClient::written);
    connect(m_socket.get(), &QWebSocket::pong, this, [this] { m_heard = true; });
    connect(m_socket.get(), &QWebSocket::disconnected, this, &WebClient::finished);
    // Any message or pong since the last tick sets m_heard. A tick that finds it unset closes the
    // client; otherwise the flag is cleared and a new ping goes out.
    connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        if (!m_heard) {
            close(QStringLiteral("no answer to the hub's ping"));
            return;
        }
        m_heard = false;
        m_socket->ping();
    });
    m_pingTimer.start(pingMs);
    m_log.event(QStringLiteral("web client %1 in (%2)").arg(m_peer, accessName(m_access)));
    // A client with no access keeps the rack state None, so it gets neither the rack nor events
    // until it sends the token.
    if (m_access == WebAccess::None)
        send(accessMessage(m_access, tokenNeeded));
    else
        m_rack = RackState::Waiting;
}

WebClient::~WebClient() {
    m_core.leaveClient(m_id);
    m_log.event(QStringLiteral("web client %1 out").arg(m_peer));
}

// Events before the rack has been sent are dropped, since the rack sent later already holds their
// effect.
void WebClient::sendEvent(const QByteArray& message) {
    if (m_rack == RackState::Sent)
        send(message);
}

void WebClient::requestEnded(const RequestEnd& end) {
    // An end with no entry here has nothing to answer and is ignored.
    const auto request = m_requests.find(end.request);
    if (request == m_requests.end())
        return;
    const quint64 set = request->second;
    m_requests.erase(request);
    PendingSet& pending = m_sets.at(set);
    const WebOutcome outcome = webOutcome(end.outcome);
    // The answer carries the worst outcome with its reason.
    if (worseOutcome(pending.outcome, outcome) != pending.outcome ||
        (outcome == pending.outcome && pending.reason.isEmpty())) {
        // An equal outcome replaces only an empty reason, so among equal outcomes the first reason
        // given stays.
        pending.outcome = outcome;
        pending.reason = end.reason;
    }
    // finishSet answers only when this was the last pending change of the set.
    --pending.waiting;
    finishSet(set);
}

// Reached both from set()/undo() and from requestEnded. A set whose changes were all refused has
// nothing waiting and is answered at once.
void WebClient::finishSet(quint64 set) {
    const auto found = m_sets.find(set);
    if (found == m_sets.end() || found->second.waiting > 0)
        return;
    const PendingSet& pending = found->second;
    // The settings sent are read from the core at answer time, after every change of the set has
    // ended.
    send(resultMessage(pending.id, m_core.address(pending.amplifier).name, pending.outcome, pending.reason,
                       settingsStateOf(m_core, pending.amplifier), pending.channels));
    m_sets.erase(found);
}

void WebClient::received(const QString& text) {
    m_heard = true;
    // The parser gets the amplifier names, so the handlers below are given the amplifier's index.
    const WebRequest request = parseWebRequest(text.toUtf8(), amplifierNamesOf(m_core));
    switch (request.kind) {
    case WebRequest::Kind::Invalid:
        m_log.event(QStringLiteral("web %1: request not read: %2").arg(m_peer, request.error));
        send(errorMessage(request.id, request.error));
        return;
    case WebRequest::Kind::Ping:
        send(pongMessage(request.id));
        return;
    case WebRequest::Kind::Auth:
        authenticate(request.token);
        return;
    case WebRequest::Kind::Set:
        set(request.id, request.amplifier, request.channels, request.command, request.step);
        return;
    case WebRequest::Kind::Links:
        setLinks(request.id, request.amplifier, request.links);
        return;
    case WebRequest::Kind::Retry:
        retry(request.id, request.amplifier);
        return;
    case WebRequest::Kind::Name:
        setName(request.id, request.amplifier, request.command.channel, request.name);
        return;
    case WebRequest::Kind::History:
        sendHistory(request.id, request.entry);
        return;
    case WebRequest::Kind::Undo:
        undo(request.id, request.entry, request.allowPhantom);
        return;
    case WebRequest::Kind::Scene:
        scene(request.id, request.scene);
        return;
    }
}

void WebClient::retry(const QJsonValue& id, int amplifier) {
    const QString name = m_core.address(amplifier).name;
    if (m_access != WebAccess::Control) {
        m_log.event(QStringLiteral("web %1: retry of %2 refused: %3").arg(m_peer, name, tokenNeeded));
        send(errorMessage(id, tokenNeeded));
        return;
    }
    // retryNow is false when the amplifier is not down. The client is answered either way, with
    // that flag.
    const bool retrying = m_core.retryNow(amplifier);
    m_log.event(QStringLiteral("web %1: retry now of %2%3").arg(m_peer, name, retrying ? "" : ": not down"));
    send(retryMessage(id, name, retrying));
}

void WebClient::set(const QJsonValue& id, int amplifier, const QList<int>& channels, const SettingCommand& command,
                    bool step) {
    const QString name = m_core.address(amplifier).name;
    if (m_access != WebAccess::Control) {
        m_log.event(QStringLiteral("web %1: %2 %3 refused: %4").arg(m_peer, name, settingText(command), tokenNeeded));
        send(errorMessage(id, tokenNeeded));
        return;
    }
    // Set numbers start at 1 and only grow, so a number is never reused while its set waits.
    const quint64 set = ++m_lastSet;
    PendingSet& pending = m_sets[set];
    pending.id = id;
    pending.amplifier = amplifier;
    // The core returns one submission per channel, the named ones and those linked to them. Each
    // is logged and counted separately.
    const QList<HubCore::ChannelSubmission> submissions =
        step ? m_core.stepLinked(m_id, amplifier, channels, command.setting, command.value)
             : m_core.submitLinked(m_id, amplifier, channels, command.setting, command.value);
    for (const HubCore::ChannelSubmission& sent : submissions) {
        const QString change = QStringLiteral("%1 %2").arg(name, settingText(sent.command));
        pending.channels << sent.command.channel;
        if (sent.submission.accepted()) {
            m_log.event(QStringLiteral("web %1: %2").arg(m_peer, change));
            m_requests.emplace(sent.submission.request, set);
            ++pending.waiting;
        } else {
            m_log.event(QStringLiteral("web %1: %2 refused: %3").arg(m_peer, change, sent.submission.reason));
            // Only the first refusal's reason is kept. With two refused channels, the answer gives
            // the first one's reason.
            if (pending.outcome != WebOutcome::Refused)
                pending.reason = sent.submission.reason;
            pending.outcome = WebOutcome::Refused;
        }
    }
    // Answers now when no submission was accepted; otherwise the answer waits for the last
    // requestEnded.
    finishSet(set);
}

void WebClient::setLinks(const QJsonValue& id, int amplifier, const QList<QList<int>>& links) {
    const QString name = m_core.address(amplifier).name;
    if (m_access != WebAccess::Control) {
        m_log.event(QStringLiteral("web %1: links of %2 refused: %3").arg(m_peer, name, tokenNeeded));
        send(errorMessage(id, tokenNeeded));
        return;
    }
    // The core's own text explains a refused link layout to both the log and the client.
    if (const QString problem = m_core.setLinks(amplifier, links); !problem.isEmpty()) {
        m_log.event(QStringLiteral("web %1: links of %2 refused: %3").arg(m_peer, name, problem));
        send(errorMessage(id, problem));
        return;
    }
    send(linksMessage(id, name, m_core.links(amplifier)));
}

void WebClient::setName(const QJsonValue& id, int amplifier, int channel, const QString& name) {
    const QString amplifierName = m_core.address(amplifier).name;
    if (m_access != WebAccess::Control) {
        m_log.event(QStringLiteral("web %1: name of %2 channel %3 refused: %4")
                        .arg(m_peer, amplifierName)
                        .arg(channel)
                        .arg(tokenNeeded));
        send(errorMessage(id, tokenNeeded));
        return;
    }
    // The core logs the name with who gave it; every client hears of it as an event.
    if (const QString problem = m_core.setChannelName(amplifier, channel, name, QStringLiteral("web %1").arg(m_peer));
        !problem.isEmpty()) {
        m_log.event(QStringLiteral("web %1: name of %2 channel %3 refused: %4")
                        .arg(m_peer, amplifierName)
                        .arg(channel)
                        .arg(problem));
        send(errorMessage(id, problem));
        return;
    }
    // The name is read back from the core, so the answer holds the name as the core keeps it.
    send(nameMessage(id, amplifierName, channel, m_core.channelName(amplifier, channel)));
}

// Observe access is enough here. At most mostAtOnce entries after `after` are sent, along with the
// last sequence number, so the client can tell whether more remain.
void WebClient::sendHistory(const QJsonValue& id, quint64 after) {
    if (m_access == WebAccess::None) {
        send(errorMessage(id, readTokenNeeded));
        return;
    }
    if (!m_journal) {
        send(errorMessage(id, QStringLiteral("this hub keeps no history")));
        return;
    }
    const ChangeHistory& history = m_journal->history();
    send(historyMessage(id, history.after(after, ChangeJournal::mostAtOnce), history.lastSeq()));
}

void WebClient::undo(const QJsonValue& id, quint64 entry, bool allowPhantom) {
    const QString what = QStringLiteral("undo of change %1").arg(entry);
    if (m_access != WebAccess::Control || !m_journal) {
        // Without a journal the reason is always the missing history, whatever the client's
        // access.
        const QString why = m_journal ? tokenNeeded : QStringLiteral("this hub keeps no history");
        m_log.event(QStringLiteral("web %1: %2 refused: %3").arg(m_peer, what, why));
        send(errorMessage(id, why));
        return;
    }
    // Phantom power is switched back only when asked for in so many words, as any change of it.
    const std::optional<HistoryEntry> found = m_journal->history().entry(entry);
    // An entry not found passes this check, and the journal's undo gives the refusal. A phantom
    // refusal here goes to the client alone, not to the log.
    if (found && found->setting == ChannelSetting::Phantom && !allowPhantom) {
        send(errorMessage(id, phantomGuardText));
        return;
    }
    const ChangeJournal::Undo sent = m_journal->undo(m_id, entry);
    // A refusal without an entry or amplifier has no set to track, so it is answered directly with
    // the submission's reason.
    if (!sent.entry || sent.amplifier < 0) {
        m_log.event(QStringLiteral("web %1: %2 refused: %3").arg(m_peer, what, sent.submission.reason));
        send(errorMessage(id, sent.submission.reason));
        return;
    }
    // From here an undo is tracked exactly like a one-channel set request.
    const quint64 set = ++m_lastSet;
    PendingSet& pending = m_sets[set];
    pending.id = id;
    pending.amplifier = sent.amplifier;
    pending.channels << sent.command.channel;
    const QString change = QStringLiteral("%1 %2 (%3)").arg(sent.entry->amplifier, settingText(sent.command), what);
    if (sent.submission.accepted()) {
        m_log.event(QStringLiteral("web %1: %2").arg(m_peer, change));
        m_requests.emplace(sent.submission.request, set);
        ++pending.waiting;
    } else {
        m_log.event(QStringLiteral("web %1: %2 refused: %3").arg(m_peer, change, sent.submission.reason));
        pending.outcome = WebOutcome::Refused;
        pending.reason = sent.submission.reason;
    }
    finishSet(set);
}

void WebClient::setScenes(WebScenes* scenes) {
    // Disconnecting first keeps at most one recallEnded connection. A null scenes pointer leaves
    // none.
    disconnect(m_recallEnded);
    m_scenes = scenes;
    if (!m_scenes)
        return;
    m_recallEnded =
        connect(&m_scenes->recall(), &SceneRecall::recallEnded, this, [this](quint64 recall, const RecallPlan& plan) {
            // Recalls begun by other clients are not in m_recalls and are ignored here.
            const auto found = m_recalls.find(recall);
            if (found == m_recalls.end())
                return;
            send(sceneMessage(sceneAnswerType(SceneRequest::Kind::Recall), found->second, recallPlanJson(plan)));
            m_recalls.erase(found);
        });
}

void WebClient::scene(const QJsonValue& id, const SceneRequest& request) {
    const bool reads = sceneRequestReads(request.kind);
    QString why;
    // Checked in order: no scenes, no access, change without control, then a recall already
    // running. The first that applies gives the reason.
    if (!m_scenes)
        why = QStringLiteral("this hub keeps no scenes");
    else if (m_access == WebAccess::None)
        why = readTokenNeeded;
    else if (!reads && m_access != WebAccess::Control)
        why = tokenNeeded;
    // One recall at a time: a client cannot heap recalls on the queue faster than they end.
    else if (request.kind == SceneRequest::Kind::Recall && !m_recalls.empty())
        why = QStringLiteral("a recall this client asked for is still running: ask again once it has ended");
    if (!why.isEmpty()) {
        // Refused reads are answered but not logged; refused changes are logged.
        if (!reads)
            m_log.event(QStringLiteral("web %1: %2 refused: %3").arg(m_peer, sceneRequestType(request.kind), why));
        send(errorMessage(id, why));
        return;
    }
    const SceneAnswer answer = m_scenes->perform(request, QStringLiteral("web %1").arg(m_peer));
    // A non-zero recall number defers the answer to the recallEnded handler; any other success is
    // answered at once.
    if (!answer.error.isEmpty())
        send(errorMessage(id, answer.error));
    else if (answer.recall != 0)
        m_recalls.emplace(answer.recall, id);
    else
        send(sceneMessage(sceneAnswerType(request.kind), id, answer.json));
}

void WebClient::authenticate(const QString& token) {
    // The front logs a wrong token; the token itself is never logged or echoed.
    const TokenCheck check = m_checkToken(token.toUtf8());
    // While the address waits, the token was not checked, so the client is told its unchanged
    // access and how long to wait.
    if (check.waitMs > 0) {
        send(accessMessage(m_access, tokenWaitText(check.waitMs)));
        return;
    }
    const WebAccess access = check.access;
    // A wrong token leaves the client's access as it was, so an observer stays an observer.
    if (access != WebAccess::Control) {
        send(accessMessage(m_access, QStringLiteral("the operator token is not right")));
        return;
    }
    // Only a rise in access is logged. Sending the right token again still makes the client wait
    // for a new rack.
    if (m_access != WebAccess::Control)
        m_log.event(QStringLiteral("web %1: operator token accepted").arg(m_peer));
    m_access = access;
    // The rack names the access, so the client gets it again.
    m_rack = RackState::Waiting;
    emit rackWanted();
}

bool WebClient::rackAgain() {
    // A client with no access cannot read the rack and does not wait for it.
    if (m_access == WebAccess::None)
        return false;
    m_rack = RackState::Waiting;
    return true;
}

bool WebClient::sendRack(const QByteArray& message) {
    m_rack = RackState::Sent;
    // However large the rack, it is not counted against the bound on what the client leaves unread.
    send(message, unsentLimit + message.size());
    // m_rackEnd is the point in the written count where the rack's last byte leaves. If nothing is
    // buffered, it is already gone: no rackDelivered follows, and false is returned.
    m_rackEnd = m_written + m_socket->bytesToWrite();
    if (m_socket->bytesToWrite() == 0)
        m_rackEnd = 0;
    return m_rackEnd > 0;
}

void WebClient::written(qint64 bytes) {
    // Floored at zero because the socket may report more bytes written than the messages counted
    // into m_unsent.
    m_unsent = qMax<qint64>(0, m_unsent - bytes);
    m_written += bytes;
    // Over TLS the count written is of encrypted bytes, a little more than the text: the socket's own empty buffer
    // settles it.
    if (m_rackEnd > 0 && (m_written >= m_rackEnd || m_socket->bytesToWrite() == 0)) {
        m_rackEnd = 0;
        emit rackDelivered();
    }
}

void WebClient::send(const QByteArray& message, qint64 limit) {
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_rackEnd > 0)
        limit += m_rackEnd - m_written;
    // With the default 1 MiB limit, 900 KiB unread plus a 200 KiB message closes the client
    // instead of queuing it.
    if (m_unsent + message.size() > limit) {
        close(QStringLiteral("not reading what the hub sends"));
        return;
    }
    m_unsent += message.size();
    m_socket->sendTextMessage(QString::fromUtf8(message));
}

void WebClient::close(const QString& why) {
    // No closing handshake: a client that does not read would not read that either.
    m_log.warning(QStringLiteral("web client %1 closed: %2").arg(m_peer, why));
    // abort() drops the connection and its buffered output; the disconnected signal then leads to
    // finished().
    m_socket->abort();
}
