/*
 * Serves the hub's scene and safes HTTP API and builds the JSON that scene messages carry. An HTTP
 * request enters through answer, which first applies the read gate to GET and the change gate to
 * every other method. A scene's file then goes to answerFile, and one amplifier's safes are read
 * straight away. Anything else is mapped by requestOf to a SceneRequest, and its body is checked
 * and read as the WebSocket's fields are. perform carries out a SceneRequest against SceneRecall
 * and HubCore. A recall that starts keeps its responder in m_recalls under the recall number until
 * SceneRecall emits recallEnded.
 */
#include "WebScenes.h"

#include "HttpJson.h"
#include "RowNames.h"
#include "WebRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <tuple>

namespace {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

// These two paths must match exactly; a path with a trailing slash or anything more is matched by
// the patterns below or by nothing.
const QString scenesPath = QStringLiteral("/api/scenes");
const QString allSafesPath = QStringLiteral("/api/safes");
// Only a scene's file path gets a body limit; maxBodyBytes gives every other path 0.
constexpr qint64 maxSnapshotFileBytes = 1024 * 1024; // as ostrel-ctl reads a snapshot

// The pattern is built once. It captures the scene name, which is still percent-encoded and may
// hold any character but a slash, and an optional action. For example, "/api/scenes/Verse/recall"
// gives "Verse" and "recall", and "/api/scenes/Verse" gives "Verse" and an empty action.
const QRegularExpression& scenePath() {
    static const QRegularExpression path(
        QStringLiteral("^/api/scenes/([^/]+)(?:/(file|rename|phantom|preview|recall))?$"));
    return path;
}

// The amplifier name in this path may use only letters, digits, "_" and "-".
const QRegularExpression& safesPath() {
    static const QRegularExpression path(QStringLiteral("^/api/amplifiers/([A-Za-z0-9_-]+)/safes$"));
    return path;
}

// A negative value becomes null. Gain and Limit stay numbers and every other setting becomes a
// boolean, so 30 for gain stays 30, while 1 for phantom becomes true.
QJsonValue valueJson(ChannelSetting setting, int value) {
    if (value < 0)
        return QJsonValue::Null;
    if (setting == ChannelSetting::Gain || setting == ChannelSetting::Limit)
        return value;
    return value != 0;
}

// The status rests on the wording of the problem: one that starts "no scene" gives 404 and any
// other gives 400.
Status statusOf(const QString& problem) {
    return problem.startsWith(QStringLiteral("no scene")) ? Status::NotFound : Status::BadRequest;
}

} // namespace

// Each scene is given as a summary of its name, its time in UTC as ISO 8601, its amplifiers' names
// and its phantom flag; the snapshot's values are left out.
QJsonObject scenesJson(const QList<Snapshot>& scenes) {
    QJsonArray list;
    for (const Snapshot& scene : scenes) {
        QJsonArray amplifiers;
        for (const SnapshotAmplifier& amplifier : scene.amplifiers)
            amplifiers << amplifier.name;
        list << QJsonObject{{QStringLiteral("name"), scene.scene},
                            {QStringLiteral("time"), scene.time.toUTC().toString(Qt::ISODate)},
                            {QStringLiteral("amplifiers"), amplifiers},
                            {QStringLiteral("phantom"), scene.phantom}};
    }
    return {{QStringLiteral("scenes"), list}};
}

// Only an undefined id leaves the "id" field out; a null id is still written as null.
QByteArray sceneMessage(QLatin1StringView type, const QJsonValue& id, QJsonObject json) {
    json[QStringLiteral("type")] = QString(type);
    if (!id.isUndefined())
        json[QStringLiteral("id")] = id;
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// An item whose channel is 0 or less carries only the amplifier, outcome and reason. A channel's
// item adds its name, its setting and the value now and then, each through valueJson.
QJsonObject recallPlanJson(const RecallPlan& plan) {
    QJsonArray items;
    for (const RecallItem& item : plan.items) {
        QJsonObject object{{QStringLiteral("amplifier"), item.amplifierName},
                           {QStringLiteral("channel"), item.channel},
                           {QStringLiteral("outcome"), recallItemWord(item)},
                           {QStringLiteral("reason"), item.reason}};
        if (item.channel > 0) {
            object[QStringLiteral("name")] = item.channelName;
            object[QStringLiteral("setting")] = QString(rowName(item.setting));
            object[QStringLiteral("now")] = valueJson(item.setting, item.now);
            object[QStringLiteral("then")] = valueJson(item.setting, item.then);
        }
        items << object;
    }
    return {{QStringLiteral("scene"), plan.scene}, {QStringLiteral("items"), items}};
}

WebScenes::WebScenes(HubCore& core, SceneRecall& scenes, HubLog& log, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_scenes(scenes)
    , m_log(log) {
    // Without this connection a recall started over HTTP would never get its answer.
    connect(&m_scenes, &SceneRecall::recallEnded, this, &WebScenes::recallEnded);
}

// Only the path is checked here; whether the method fits is left to requestOf and answerFile.
bool WebScenes::serves(const QString& path) {
    return path == scenesPath || path == allSafesPath || scenePath().match(path).hasMatch() ||
           safesPath().match(path).hasMatch();
}

// The target is the raw request target, so it is parsed as a URL to drop any query before the path
// is matched.
qint64 WebScenes::maxBodyBytes(const QByteArray& target) {
    const QString path = QUrl(QString::fromUtf8(target)).path();
    const QRegularExpressionMatch match = scenePath().match(path);
    return match.hasMatch() && match.captured(2) == QLatin1String("file") ? maxSnapshotFileBytes : 0;
}

// True while a started recall still holds a responder for this socket.
bool WebScenes::waitsOn(const QTcpSocket* socket) const {
    return std::any_of(m_recalls.begin(), m_recalls.end(),
                       [socket](const auto& recall) { return recall.second.socket == socket; });
}

QByteArray WebScenes::scenesMessage() const {
    return sceneMessage(sceneAnswerType(SceneRequest::Kind::List), {}, scenesJson(m_scenes.scenes()));
}

QByteArray WebScenes::safesMessage(int amplifier) const {
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("safes")},
                                     {QStringLiteral("amplifier"), m_core.address(amplifier).name},
                                     {QStringLiteral("safes"), amplifierSafesJson(m_scenes.safes(amplifier))}})
        .toJson(QJsonDocument::Compact);
}

// Maps path and method to a request kind and gives nothing when the method does not fit the path.
// For example, DELETE /api/scenes/Verse gives Remove for "Verse", and POST
// /api/scenes/Verse/recall gives Recall. A "file" action is not in the table, so it too gives
// nothing here.
std::optional<SceneRequest> WebScenes::requestOf(const QHttpServerRequest& request) const {
    using Kind = SceneRequest::Kind;
    const QString path = request.url().path();
    const Method method = request.method();
    SceneRequest asked;
    if (path == allSafesPath && method == Method::Get) {
        asked.kind = Kind::Safes;
    } else if (const QRegularExpressionMatch safes = safesPath().match(path); safes.hasMatch()) {
        if (method != Method::Put)
            return std::nullopt;
        asked.kind = Kind::SetSafes;
        asked.amplifier = safes.captured(1);
    } else if (path == scenesPath) {
        if (method != Method::Get && method != Method::Post)
            return std::nullopt;
        asked.kind = method == Method::Get ? Kind::List : Kind::Save;
    } else {
        // When the path matches neither pattern, the action is empty and the hasMatch check below
        // refuses it, even for a DELETE.
        const QRegularExpressionMatch match = scenePath().match(path);
        const QString action = match.captured(2);
        // clang-format off
        static const std::array<std::tuple<QLatin1StringView, Method, Kind>, 5> actions{{
            {QLatin1StringView(""),        Method::Delete, Kind::Remove},
            {QLatin1StringView("rename"),  Method::Post,   Kind::Rename},
            {QLatin1StringView("phantom"), Method::Put,    Kind::Phantom},
            {QLatin1StringView("preview"), Method::Get,    Kind::Preview},
            {QLatin1StringView("recall"),  Method::Post,   Kind::Recall},
        }};
        // clang-format on
        const auto found = std::find_if(actions.begin(), actions.end(), [&](const auto& entry) {
            return std::get<0>(entry) == action && std::get<1>(entry) == method;
        });
        if (!match.hasMatch() || found == actions.end())
            return std::nullopt;
        asked.kind = std::get<2>(*found);
        // The scene name is decoded from the path, so "Kick%20In" becomes "Kick In".
        asked.scene = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    }
    return asked;
}

void WebScenes::answer(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                       const QString& peer, const Gate& mayRead, const Gate& mayChange) {
    const QString path = request.url().path();
    const Method method = request.method();
    const bool reading = method == Method::Get;
    // When the gate refuses, nothing more is written here.
    if (!(reading ? mayRead(responder) : mayChange(responder)))
        return;
    const QString who = QStringLiteral("web %1").arg(peer);
    const QRegularExpressionMatch match = scenePath().match(path);
    const QUrlQuery query(request.url());
    // A scene's file is handled before any method check because answerFile checks the method
    // itself.
    if (match.captured(2) == QLatin1String("file"))
        return answerFile(request, responder, QUrl::fromPercentEncoding(match.captured(1).toUtf8()), who);
    // Only a GET of one amplifier's safes is answered here; a PUT goes on to requestOf as
    // SetSafes. The found amplifier's name must equal the path's exactly, or the answer is 404.
    if (const QRegularExpressionMatch safes = safesPath().match(path); safes.hasMatch() && reading) {
        const int amplifier = m_core.findAmplifier(safes.captured(1));
        if (amplifier < 0 || m_core.address(amplifier).name != safes.captured(1))
            return writeError(responder, Status::NotFound,
                              QStringLiteral("no amplifier named \"%1\"").arg(safes.captured(1)));
        return writeJson(responder, {{QStringLiteral("amplifier"), safes.captured(1)},
                                     {QStringLiteral("safes"), amplifierSafesJson(m_scenes.safes(amplifier))}});
    }
    std::optional<SceneRequest> asked = requestOf(request);
    if (!asked)
        return writeError(responder, Status::MethodNotAllowed,
                          QStringLiteral("%1 does not take that method").arg(path));
    // The body as every HTTP body is read (none stands for {}), then its fields as the WebSocket's are.
    QString error;
    // An empty or all-whitespace body counts as {}, so requests that need no field may be sent
    // without one.
    std::optional<QJsonObject> body = QJsonObject();
    if (!request.body().trimmed().isEmpty())
        body = httpBodyObject(request.body(), QStringLiteral("a scene request is a JSON object"),
                              QStringLiteral("a %1 request").arg(sceneRequestType(asked->kind)),
                              sceneFields(asked->kind), error);
    if (!body)
        return writeError(responder, Status::BadRequest, error);
    // "?phantom=true" includes phantom power in a preview or a recall, as "phantom": true in the body does.
    if (const QString phantom = query.queryItemValue(QStringLiteral("phantom"));
        query.hasQueryItem(QStringLiteral("phantom")) && sceneFields(asked->kind).contains(QStringLiteral("phantom")) &&
        !body->contains(QStringLiteral("phantom")))
        body->insert(QStringLiteral("phantom"), phantom == QLatin1String("true")    ? QJsonValue(true)
                                                : phantom == QLatin1String("false") ? QJsonValue(false)
                                                                                    : QJsonValue(phantom));
    // A "phantom" field in the body wins over the query, and a query value other than "true" or
    // "false" goes in as a string. readSceneFields reports its problems in asked->error.
    readSceneFields(*body, *asked);
    if (!asked->error.isEmpty())
        return writeError(responder, Status::BadRequest, asked->error);
    const SceneAnswer done = perform(*asked, who);
    if (!done.error.isEmpty())
        return writeError(responder, done.status, done.error);
    // A recall that started is answered later from recallEnded. The responder is moved into
    // m_recalls together with the socket, so waitsOn can tell that this connection still waits.
    if (done.recall != 0)
        return void(m_recalls.emplace(done.recall, PendingRecall{std::move(responder), socket}));
    writeJson(responder, done.json, done.status);
}

// A GET downloads the stored snapshot as an attachment. A PUT imports a snapshot body under the
// name in the path, with an optional "?amplifier=" passed to import, and answers 201 with the
// scene list.
void WebScenes::answerFile(const QHttpServerRequest& request, QHttpServerResponder& responder, const QString& name,
                           const QString& who) {
    if (request.method() == Method::Get) {
        const Snapshot* scene = m_scenes.scene(name);
        if (!scene)
            return writeError(responder, Status::NotFound, QStringLiteral("no scene is named \"%1\"").arg(name));
        return responder.write(snapshotJson(*scene),
                               {{"Content-Type", "application/json"},
                                {"Content-Disposition", "attachment"},
                                {"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"}},
                               Status::Ok);
    }
    if (request.method() != Method::Put)
        return writeError(responder, Status::MethodNotAllowed, QStringLiteral("a scene's file takes GET and PUT"));
    QString error;
    const std::optional<Snapshot> snapshot = snapshotFromBytes(request.body(), QStringLiteral("the file"), error);
    if (snapshot)
        error =
            m_scenes.import(*snapshot, name, QUrlQuery(request.url()).queryItemValue(QStringLiteral("amplifier")), who);
    if (!error.isEmpty())
        return writeError(responder, Status::BadRequest, error);
    writeJson(responder, scenesJson(m_scenes.scenes()), Status::Created);
}

// Save, Rename, Remove and Phantom share the ending: a problem is refused, and otherwise the scene
// list is answered. Preview, Recall, Safes and SetSafes return their own JSON. Refusals are logged
// only for requests that change something.
SceneAnswer WebScenes::perform(const SceneRequest& request, const QString& who) {
    using Kind = SceneRequest::Kind;
    SceneAnswer answer;
    const auto refused = [&](const QString& problem, Status status) {
        answer.status = status;
        answer.error = problem;
        if (!sceneRequestReads(request.kind))
            m_log.event(QStringLiteral("%1: %2 refused: %3").arg(who, sceneRequestType(request.kind), problem));
        return answer;
    };
    QString problem;
    switch (request.kind) {
    case Kind::List:
        break;
    case Kind::Save:
        problem = m_scenes.save(request.name, request.amplifiers, request.phantom, who);
        // This 201 is set before the outcome is known; a refusal overwrites it.
        answer.status = Status::Created;
        break;
    case Kind::Rename:
        problem = m_scenes.rename(request.scene, request.name, who);
        break;
    case Kind::Remove:
        problem = m_scenes.remove(request.scene, who);
        break;
    case Kind::Phantom:
        problem = m_scenes.setPhantom(request.scene, request.phantom, who);
        break;
    case Kind::Preview: {
        const RecallPlan plan = m_scenes.preview(request.scene, request.phantom);
        if (!plan.error.isEmpty())
            return refused(plan.error, statusOf(plan.error));
        answer.json = recallPlanJson(plan);
        return answer;
    }
    case Kind::Recall: {
        const SceneRecall::Started started = m_scenes.recall(request.scene, request.phantom, who);
        // A recall number of 0 means the recall did not start, and the plan's error says why.
        if (started.recall == 0)
            return refused(started.plan.error, statusOf(started.plan.error));
        answer.recall = started.recall;
        answer.json = recallPlanJson(started.plan);
        return answer;
    }
    case Kind::Safes: {
        QJsonObject safes;
        // Removed amplifiers are skipped, and the safes are keyed by amplifier name.
        for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier) {
            if (!m_core.removed(amplifier))
                safes.insert(m_core.address(amplifier).name, amplifierSafesJson(m_scenes.safes(amplifier)));
        }
        answer.json = {{QStringLiteral("safes"), safes}};
        return answer;
    }
    case Kind::SetSafes: {
        const int amplifier = m_core.findAmplifier(request.amplifier);
        // As in answer, the lookup must find the amplifier of exactly this name.
        if (amplifier < 0 || m_core.address(amplifier).name != request.amplifier)
            return refused(QStringLiteral("no amplifier named \"%1\"").arg(request.amplifier), Status::NotFound);
        m_scenes.setSafes(amplifier, request.safes);
        m_log.event(QStringLiteral("%1: safes of %2 set").arg(who, request.amplifier));
        answer.json = {{QStringLiteral("amplifier"), request.amplifier},
                       {QStringLiteral("safes"), amplifierSafesJson(m_scenes.safes(amplifier))}};
        return answer;
    }
    }
    if (!problem.isEmpty())
        return refused(problem, statusOf(problem));
    answer.json = scenesJson(m_scenes.scenes());
    return answer;
}

// A recall number not in m_recalls is ignored. The entry is erased before writing, so a recall is
// answered at most once. When pending.socket is null, nothing is written and answered is not
// emitted.
void WebScenes::recallEnded(quint64 recall, const RecallPlan& plan) {
    const auto found = m_recalls.find(recall);
    if (found == m_recalls.end())
        return;
    PendingRecall pending = std::move(found->second);
    m_recalls.erase(found);
    if (pending.socket) {
        writeJson(pending.responder, recallPlanJson(plan));
        emit answered(pending.socket);
    }
}
