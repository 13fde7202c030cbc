#include "WebScenes.h"

#include "HttpJson.h"
#include "RowNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

using Status = QHttpServerResponder::StatusCode;
using Method = QHttpServerRequest::Method;

const QString scenesPath = QStringLiteral("/api/scenes");
const QString allSafesPath = QStringLiteral("/api/safes");
constexpr qint64 maxSnapshotFileBytes = 1024 * 1024; // as ostrel-ctl reads a snapshot

const QRegularExpression& scenePath() {
    static const QRegularExpression path(QStringLiteral("^/api/scenes/([^/]+)(?:/(file|rename|preview|recall))?$"));
    return path;
}

const QRegularExpression& safesPath() {
    static const QRegularExpression path(QStringLiteral("^/api/amplifiers/([A-Za-z0-9_-]+)/safes$"));
    return path;
}

QJsonValue valueJson(ChannelSetting setting, int value) {
    if (value < 0)
        return QJsonValue::Null;
    if (setting == ChannelSetting::Gain || setting == ChannelSetting::Limit)
        return value;
    return value != 0;
}

std::optional<QJsonObject> bodyObject(const QHttpServerRequest& request) {
    if (request.body().isEmpty())
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    return document.isObject() ? std::optional(document.object()) : std::nullopt;
}

Status statusOf(const QString& problem) {
    return problem.startsWith(QStringLiteral("no scene")) ? Status::NotFound : Status::BadRequest;
}

} // namespace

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
    connect(&m_scenes, &SceneRecall::recallEnded, this, &WebScenes::recallEnded);
}

bool WebScenes::serves(const QString& path) {
    return path == scenesPath || path == allSafesPath || scenePath().match(path).hasMatch() ||
           safesPath().match(path).hasMatch();
}

qint64 WebScenes::maxBodyBytes(const QByteArray& target) {
    const QString path = QUrl(QString::fromUtf8(target)).path();
    const QRegularExpressionMatch match = scenePath().match(path);
    return match.hasMatch() && match.captured(2) == QLatin1String("file") ? maxSnapshotFileBytes : 0;
}

bool WebScenes::waitsOn(const QTcpSocket* socket) const {
    return std::any_of(m_recalls.begin(), m_recalls.end(),
                       [socket](const auto& recall) { return recall.second.socket == socket; });
}

QByteArray WebScenes::scenesMessage() const {
    QJsonObject message = scenesJson(m_scenes.scenes());
    message[QStringLiteral("type")] = QStringLiteral("scenes");
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray WebScenes::safesMessage(int amplifier) const {
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("safes")},
                                     {QStringLiteral("amplifier"), m_core.address(amplifier).name},
                                     {QStringLiteral("safes"), amplifierSafesJson(m_scenes.safes(amplifier))}})
        .toJson(QJsonDocument::Compact);
}

void WebScenes::answer(const QHttpServerRequest& request, QHttpServerResponder&& responder, QTcpSocket* socket,
                       const QString& peer, const Gate& mayRead, const Gate& mayChange) {
    const QString path = request.url().path();
    const Method method = request.method();
    const bool reading = method == Method::Get;
    if (!(reading ? mayRead(responder) : mayChange(responder)))
        return;
    if (const QRegularExpressionMatch safes = safesPath().match(path); safes.hasMatch() || path == allSafesPath)
        return answerSafes(request, responder, peer, safes.captured(1));
    if (path == scenesPath) {
        if (reading)
            return writeJson(responder, scenesJson(m_scenes.scenes()));
        const std::optional<QJsonObject> body = bodyObject(request);
        if (method != Method::Post || !body)
            return writeError(responder, Status::BadRequest,
                              QStringLiteral("save a scene with POST {\"name\": NAME, \"amplifiers\": [...]}"));
        QStringList amplifiers;
        for (const QJsonValue& amplifier : body->value(QStringLiteral("amplifiers")).toArray())
            amplifiers << amplifier.toString();
        const QString name = body->value(QStringLiteral("name")).toString();
        if (const QString problem = m_scenes.save(name, amplifiers, body->value(QStringLiteral("phantom")).toBool());
            !problem.isEmpty())
            return writeError(responder, Status::BadRequest, problem);
        m_log.event(QStringLiteral("web %1: scene \"%2\" saved").arg(peer, name));
        return writeJson(responder, scenesJson(m_scenes.scenes()), Status::Created);
    }
    const QRegularExpressionMatch match = scenePath().match(path);
    const QString name = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    const QString action = match.captured(2);
    const QUrlQuery query(request.url());
    const bool includePhantom = query.queryItemValue(QStringLiteral("phantom")) == QLatin1String("true");
    if (action.isEmpty() && method == Method::Delete) {
        if (const QString problem = m_scenes.remove(name); !problem.isEmpty())
            return writeError(responder, statusOf(problem), problem);
        return writeJson(responder, scenesJson(m_scenes.scenes()));
    }
    if (action == QLatin1String("file") && reading) {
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
    if (action == QLatin1String("file") && method == Method::Put) {
        QString error;
        const std::optional<Snapshot> snapshot = snapshotFromBytes(request.body(), QStringLiteral("the file"), error);
        if (snapshot)
            error = m_scenes.import(*snapshot, name, query.queryItemValue(QStringLiteral("amplifier")));
        if (!error.isEmpty())
            return writeError(responder, Status::BadRequest, error);
        m_log.event(QStringLiteral("web %1: scene \"%2\" imported").arg(peer, name));
        return writeJson(responder, scenesJson(m_scenes.scenes()), Status::Created);
    }
    if (action == QLatin1String("rename") && method == Method::Post) {
        const std::optional<QJsonObject> body = bodyObject(request);
        const QString problem = body ? m_scenes.rename(name, body->value(QStringLiteral("name")).toString())
                                     : QStringLiteral("rename with {\"name\": NEW}");
        if (!problem.isEmpty())
            return writeError(responder, statusOf(problem), problem);
        return writeJson(responder, scenesJson(m_scenes.scenes()));
    }
    if (action == QLatin1String("preview") && reading) {
        const RecallPlan plan = m_scenes.preview(name, includePhantom);
        if (!plan.error.isEmpty())
            return writeError(responder, statusOf(plan.error), plan.error);
        return writeJson(responder, recallPlanJson(plan));
    }
    if (action == QLatin1String("recall") && method == Method::Post) {
        const std::optional<QJsonObject> body = bodyObject(request);
        if (!body)
            return writeError(responder, Status::BadRequest, QStringLiteral("recall with {\"phantom\": false}"));
        const bool phantom = includePhantom || body->value(QStringLiteral("phantom")).toBool();
        const SceneRecall::Started started = m_scenes.recall(name, phantom, QStringLiteral("web %1").arg(peer));
        if (started.recall == 0)
            return writeError(responder, statusOf(started.plan.error), started.plan.error);
        m_recalls.emplace(started.recall, PendingRecall{std::move(responder), socket});
        return;
    }
    writeError(responder, Status::MethodNotAllowed, QStringLiteral("%1 does not take that method").arg(path));
}

void WebScenes::answerSafes(const QHttpServerRequest& request, QHttpServerResponder& responder, const QString& peer,
                            const QString& amplifierName) {
    if (amplifierName.isEmpty()) {
        QJsonObject safes;
        for (int amplifier = 0; amplifier < m_core.amplifierCount(); ++amplifier) {
            if (!m_core.removed(amplifier))
                safes.insert(m_core.address(amplifier).name, amplifierSafesJson(m_scenes.safes(amplifier)));
        }
        return writeJson(responder, {{QStringLiteral("safes"), safes}});
    }
    const int amplifier = m_core.findAmplifier(amplifierName);
    if (amplifier < 0 || m_core.address(amplifier).name != amplifierName)
        return writeError(responder, Status::NotFound, QStringLiteral("no amplifier named \"%1\"").arg(amplifierName));
    if (request.method() == Method::Put) {
        const std::optional<QJsonObject> body = bodyObject(request);
        const std::optional<AmplifierSafes> safes =
            body ? amplifierSafesFrom(body->value(QStringLiteral("safes"))) : std::nullopt;
        if (!safes)
            return writeError(responder, Status::BadRequest,
                              QStringLiteral("safes are {\"safes\": four lists of \"channel\" and rows' names}"));
        m_scenes.setSafes(amplifier, *safes);
        m_log.event(QStringLiteral("web %1: safes of %2 set").arg(peer, amplifierName));
    } else if (request.method() != Method::Get) {
        return writeError(responder, Status::MethodNotAllowed, QStringLiteral("safes take GET and PUT"));
    }
    writeJson(responder, {{QStringLiteral("amplifier"), amplifierName},
                          {QStringLiteral("safes"), amplifierSafesJson(m_scenes.safes(amplifier))}});
}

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
