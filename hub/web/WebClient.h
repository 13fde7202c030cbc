#pragma once

#include "ChangeJournal.h"
#include "HubCore.h"
#include "WebAccessRules.h"
#include "WebMessages.h"
#include "WebScenes.h"

#include <QJsonValue>
#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include <functional>
#include <map>
#include <memory>

// What the front makes of a token a client presented: the access it gives, or, when the client's address has sent
// wrong tokens, how long it must wait before a token of its is checked at all (then the access is that of no token).
struct TokenCheck {
    WebAccess access = WebAccess::None;
    qint64 waitMs = 0;
};
using TokenChecker = std::function<TokenCheck(QByteArrayView token)>;

// "too many wrong operator tokens from this address: the next is checked in 2 s"
QString tokenWaitText(qint64 waitMs);

// One browser page or script on the WebSocket: it joins the core as a client, gets the whole rack, then every event;
// its set requests go to the core and each is answered once with how it ended. The front hands it the rack when its
// turn comes (see RackQueue); until then the client is sent no event, since the rack it gets holds them all, and
// from then on every event follows the rack in the socket's order. Changes need control access (see
// WebAccessRules); a client may raise its access by sending the operator token. A client that does not read is
// closed once its unsent output passes a bound, and one that no longer answers the hub's pings is closed too, so
// neither holds the hub or the other clients back.
class WebClient : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 unsentLimit = 1 << 20;

    // The client is pinged every pingMs; one that has not answered by the next ping is closed.
    WebClient(std::unique_ptr<QWebSocket> socket, HubCore& core, HubLog& log, const WebAccessRules& rules,
              TokenChecker checkToken, int pingMs, QObject* parent = nullptr);
    ~WebClient() override;

    ClientId id() const { return m_id; }
    QString peer() const { return m_peer; }
    // Sends an event of the rack when the client may read it and has its rack.
    void sendEvent(const QByteArray& message);
    // The end of one of this client's requests.
    void requestEnded(const RequestEnd& end);
    // The history this client reads and undoes from; none until set (history and undo requests are refused).
    void setHistory(ChangeJournal* journal) { m_journal = journal; }
    // The scenes this client's scene requests go to; none until set (they are refused).
    void setScenes(WebScenes* scenes);
    WebAccess access() const { return m_access; }
    // Whether the client waits for the whole rack: on joining and after entering the token, and after rackAgain().
    bool waitsForRack() const { return m_rack == RackState::Waiting; }
    // The rack changed so that the client needs the whole of it again (the configuration read again): it waits for
    // it, if it may read the rack; true when it does.
    bool rackAgain();
    // Sends the whole rack (the front's shared message for this client's access), and tells whether it is still on
    // its way: rackDelivered() follows once it has left the hub's buffers.
    bool sendRack(const QByteArray& message);

signals:
    // The connection is over; the front deletes the client.
    void finished();
    // The client entered the token and waits for the rack.
    void rackWanted();
    // The rack sent last has left the hub's buffers.
    void rackDelivered();

private:
    void received(const QString& text);
    // One set request: to the channels named and those linked with them, answered once when all have ended.
    struct PendingSet {
        QJsonValue id;
        int amplifier = -1;
        QList<int> channels;
        int waiting = 0;
        WebOutcome outcome = WebOutcome::Confirmed; // the worst so far
        QString reason;
    };

    // step: the command's value is a step from what each channel will hold.
    void set(const QJsonValue& id, int amplifier, const QList<int>& channels, const SettingCommand& command, bool step);
    void setLinks(const QJsonValue& id, int amplifier, const QList<QList<int>>& links);
    void finishSet(quint64 set);
    void retry(const QJsonValue& id, int amplifier);
    void setName(const QJsonValue& id, int amplifier, int channel, const QString& name);
    void sendHistory(const QJsonValue& id, quint64 after);
    // An undo is answered as a set request is, once its one change has ended.
    void undo(const QJsonValue& id, quint64 entry, bool allowPhantom);
    // A scene request: answered at once, or a recall once it has ended, with the outcomes; one recall at a time.
    void scene(const QJsonValue& id, const SceneRequest& request);
    void authenticate(const QString& token);
    // limit: the most the client may leave unread with this message, beyond a rack still on its way.
    void send(const QByteArray& message, qint64 limit = unsentLimit);
    void close(const QString& why);
    // Counts what left the hub's buffers, and tells of the rack's delivery.
    void written(qint64 bytes);

    enum class RackState { None, Waiting, Sent };

    std::unique_ptr<QWebSocket> m_socket;
    HubCore& m_core;
    ChangeJournal* m_journal = nullptr;
    WebScenes* m_scenes = nullptr;
    HubLog& m_log;
    const WebAccessRules& m_rules;
    TokenChecker m_checkToken;
    QString m_peer;
    ClientId m_id = noClient;
    WebAccess m_access = WebAccess::None;
    std::map<quint64, PendingSet> m_sets;    // each set request not answered yet, by a number of the client's own
    std::map<RequestId, quint64> m_requests; // each pending core request and the set request it belongs to
    quint64 m_lastSet = 0;
    std::map<quint64, QJsonValue> m_recalls; // each recall this client began, and its request's id
    QMetaObject::Connection m_recallEnded;
    qint64 m_unsent = 0;
    RackState m_rack = RackState::None;
    // Bytes the socket has written in all, and where the rack on its way ends in that count (0: none on its way).
    qint64 m_written = 0;
    qint64 m_rackEnd = 0;
    bool m_heard = true; // since the last ping
    QTimer m_pingTimer;
};
