#pragma once

#include "SceneRecall.h"
#include "SceneRequest.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <optional>

// What a scene request came to, for HTTP and the WebSocket alike: the JSON that answers it, or why not; a recall
// that began is answered when it ends (SceneRecall::recallEnded, with recallPlanJson()).
struct SceneAnswer {
    QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
    QJsonObject json; // when there is no error
    QString error;
    quint64 recall = 0; // a recall that began
};

// The scenes and the recall safes on the web front, translated to SceneRecall. Every request of SceneRequest.h,
// whether it came over HTTP or the WebSocket, is carried out by perform(); HTTP adds the files:
//   GET    /api/scenes                        the scenes: {"scenes": [{"name", "time", "amplifiers", "phantom"}]}
//   POST   /api/scenes                        save {"name", "amplifiers" (optional, all by default), "phantom"}
//   GET    /api/scenes/NAME/file              export: the scene's snapshot file, as ostrel-ctl diff/restore take it
//   PUT    /api/scenes/NAME/file[?amplifier=A] import a snapshot file (ostrel-ctl save's, or an export) as NAME
//   POST   /api/scenes/NAME/rename            {"name": NEW}
//   DELETE /api/scenes/NAME
//   GET    /api/scenes/NAME/preview[?phantom=true]  the dry run: {"scene", "items": [...]}
//   POST   /api/scenes/NAME/recall            {"phantom": true, "allowPhantom": true} to include phantom power;
//                                             answered when every setting has ended, with the same items and their
//                                             outcomes
//   GET    /api/safes                         every amplifier's safes: {"safes": {"stage": [["channel"], ...]}}
//   GET    /api/amplifiers/AMP/safes          one amplifier's: {"amplifier", "safes"}
//   PUT    /api/amplifiers/AMP/safes          {"safes": [[...], [...], [...], [...]]} (four lists of "channel" and
//                                             rows' names)
// NAME is percent-encoded in the path. An item is {"amplifier", "channel", "name" (the channel's), "setting", "now",
// "then", "outcome", "reason"}: outcome "change" in a preview, then "confirmed", "unanswered", "refused" or
// "superseded"; "left" (a safe, phantom power); "not recalled" (down, updating, not in the rack, never read; channel 0
// for the whole amplifier). Over the WebSocket each answer is the same JSON with the "type" of sceneAnswerType() and
// the request's "id".
class WebScenes : public QObject {
    Q_OBJECT
public:
    // Writes the refusal and returns false when the request may not read, or change.
    using Gate = std::function<bool(QHttpServerResponder& responder)>;

    WebScenes(HubCore& core, SceneRecall& scenes, HubLog& log, QObject* parent = nullptr);

    SceneRecall& recall() { return m_scenes; }
    static bool serves(const QString& path);
    // The largest body of a request to this path: a snapshot file may be imported.
    static qint64 maxBodyBytes(const QByteArray& target);
    // Answers now, or (a recall) once it has ended, then calls answered().
    void answer(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                const QString& peer, const Gate& mayRead, const Gate& mayChange);
    bool waitsOn(const QTcpSocket* socket) const;
    // Carries out a request read from either front, for `who` ("web 127.0.0.1:50022"); the front has checked that
    // its client may.
    SceneAnswer perform(const SceneRequest& request, const QString& who);

    // The events every page gets: the scenes' list, and one amplifier's safes, when they change.
    QByteArray scenesMessage() const;
    QByteArray safesMessage(int amplifier) const;

signals:
    void answered(QTcpSocket* socket);

private:
    struct PendingRecall {
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket;
    };

    // The request a method and path of HTTP stand for, before its body is read; nothing when none.
    std::optional<SceneRequest> requestOf(const QHttpServerRequest& request) const;
    // GET (export) and PUT (import) of a scene's snapshot file, over HTTP only.
    void answerFile(const QHttpServerRequest& request, QHttpServerResponder& responder, const QString& name,
                    const QString& who);
    void recallEnded(quint64 recall, const RecallPlan& plan);

    HubCore& m_core;
    SceneRecall& m_scenes;
    HubLog& m_log;
    std::map<quint64, PendingRecall> m_recalls;
};

// The JSON of what the web front says about scenes, for HTTP and the WebSocket alike.
QJsonObject scenesJson(const QList<Snapshot>& scenes);
QJsonObject recallPlanJson(const RecallPlan& plan);
// The JSON of an answer as a WebSocket message: with its type and, when the request had one, its id.
QByteArray sceneMessage(QLatin1StringView type, const QJsonValue& id, QJsonObject json);
