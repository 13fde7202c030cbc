// The web front's reading of what a browser page or a script sends: the first byte picks, by its remainder by 4, a
// WebSocket message (0), the body of an HTTP change (1), the body of an HTTP scene request (2: the rest of the byte,
// divided by 4, picks the kind of request; the text up to the first line feed is the scene or amplifier its path
// names) or the body of an HTTP links, name and undo request (3); the rest is the text. Whatever the text, a request
// that gets through names a known amplifier and a valid setting whose command line the emulator reads back as the
// same setting, a phantom power change (or a recall that includes phantom power, or an undo allowed to switch it)
// gets through only with "allowPhantom": true, a scene's name and a channel's name that their rules take read back
// the same from JSON (as the state files keep them), an accepted scene request written again as a WebSocket message
// is read back as the same request, an HTTP scene body and the WebSocket message with the same fields are taken or
// refused alike and in the same words, a refused request says why and carries no change, and the answers the front
// writes about it are JSON objects again. A key found twice in any JSON text is one of its keys, and none is found
// twice in what Qt writes back.
#include "ChannelNames.h"
#include "DeviceCommand.h"
#include "DuplicateJsonKey.h"
#include "FuzzCheck.h"
#include "Protocol.h"
#include "RowNames.h"
#include "WebMessages.h"
#include "WebRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

const QStringList amplifierNames{QStringLiteral("stage-left"), QStringLiteral("2"), QStringLiteral("foyer_b")};

SelectorArray arrayOf(ChannelSetting setting) {
    switch (setting) {
    case ChannelSetting::Gain:
        return SelectorArray::Gain;
    case ChannelSetting::Limit:
        return SelectorArray::Limit;
    case ChannelSetting::Limiter:
        return SelectorArray::LimitOnOff;
    case ChannelSetting::Phantom:
        return SelectorArray::Phantom;
    case ChannelSetting::Pad:
        return SelectorArray::Pad;
    case ChannelSetting::Filter:
        return SelectorArray::Filter;
    }
    return SelectorArray::Gain;
}

// The command must be one the amplifier takes, meaning exactly what the request meant.
void checkCommand(const SettingCommand& command) {
    check(command.channel >= 1 && command.channel <= AmplifierState::channelCount, "the channel is 1 to 4");
    const std::optional<RowName> row = rowNamed(QString(rowName(command.setting)));
    check(row.has_value(), "the setting is one of the six rows");
    check(command.value >= 0 && command.value <= row->maxValue, "the value is within its row");
    const QByteArray line = settingCommand(arrayOf(command.setting), command.channel - 1, command.value);
    const DeviceCommand read = parseDeviceCommand(line);
    check(read.kind == DeviceCommand::Kind::Setting && read.setting == command,
          "the amplifier reads the command line as the requested setting");
}

// A step of a level: gain or limit, within the level's top either way, never 0.
void checkStep(const SettingCommand& command) {
    check(command.channel >= 1 && command.channel <= AmplifierState::channelCount, "the channel is 1 to 4");
    check(command.setting == ChannelSetting::Gain || command.setting == ChannelSetting::Limit,
          "only gain and limit step");
    check(command.value != 0 && std::abs(command.value) <= AmplifierState::maxGain, "a step is 1 to 66 either way");
}

bool phantomAllowed(QByteArrayView text) {
    return QJsonDocument::fromJson(text.toByteArray()).object().value(QLatin1String("allowPhantom")) == true;
}

// Whether any object in the value has this key.
bool hasKey(const QJsonValue& value, const QString& key) {
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.contains(key))
            return true;
        for (const QJsonValue& member : object)
            if (hasKey(member, key))
                return true;
    } else if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            if (hasKey(item, key))
                return true;
    }
    return false;
}

// A key found twice is a key of the document; the document Qt writes back has each key once.
void checkDuplicateKeys(QByteArrayView text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray());
    if (document.isNull())
        return;
    const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    if (const std::optional<QString> key = duplicateJsonKey(text))
        check(hasKey(root, *key), "a key found twice is a key of the document");
    check(!duplicateJsonKey(document.toJson(QJsonDocument::Compact)), "a document Qt writes has each key once");
}

void checkAnswerIsJson(const QByteArray& answer) {
    check(QJsonDocument::fromJson(answer).isObject(), "every answer is a JSON object");
}

QJsonObject objectOf(QByteArrayView text) {
    return QJsonDocument::fromJson(text.toByteArray()).object();
}

// A name kept in a state file is written as JSON and read back, and the log and the MQTT front carry it as UTF-8; it
// must come back as it was from either.
bool readsBack(const QString& name) {
    const QByteArray written = QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString fromUtf8 = utf8(name.toUtf8());
    return QJsonDocument::fromJson(written).array().at(0) == QJsonValue(name) && !utf8.hasError() && fromUtf8 == name;
}

bool sameSceneRequest(const SceneRequest& one, const SceneRequest& other) {
    return one.kind == other.kind && one.scene == other.scene && one.amplifier == other.amplifier &&
           one.name == other.name && one.amplifiers == other.amplifiers && one.phantom == other.phantom &&
           one.safes == other.safes && one.error == other.error;
}

// The WebSocket message that asks for what the request holds, written from its fields alone.
QJsonObject sceneMessageOf(const SceneRequest& request) {
    using Kind = SceneRequest::Kind;
    QJsonObject message{{QStringLiteral("type"), QJsonValue(sceneRequestType(request.kind))}};
    if (const QString target = sceneTargetField(request.kind); !target.isEmpty())
        message.insert(target, request.kind == Kind::SetSafes ? request.amplifier : request.scene);
    if (request.kind == Kind::Save || request.kind == Kind::Rename)
        message.insert(QStringLiteral("name"), request.name);
    if (request.kind == Kind::Save)
        message.insert(QStringLiteral("amplifiers"), QJsonArray::fromStringList(request.amplifiers));
    if (sceneFields(request.kind).contains(QStringLiteral("phantom")))
        message.insert(QStringLiteral("phantom"), request.phantom);
    if (request.kind == Kind::Recall)
        message.insert(QStringLiteral("allowPhantom"), request.phantom);
    if (request.kind == Kind::SetSafes)
        message.insert(QStringLiteral("safes"), amplifierSafesJson(request.safes));
    return message;
}

// What must hold for every scene request that is taken, `fields` being what it was read from.
void checkScene(const SceneRequest& request, const QJsonObject& fields) {
    using Kind = SceneRequest::Kind;
    check(request.error.isEmpty(), "a scene request taken has no refusal");
    if (!sceneTargetField(request.kind).isEmpty() && request.kind != Kind::SetSafes) {
        check(sceneNameProblem(request.scene).isEmpty(), "the scene asked about has a scene's name");
        check(readsBack(request.scene), "a scene's name reads back the same from JSON and UTF-8");
    }
    if (request.kind == Kind::Save || request.kind == Kind::Rename) {
        check(sceneNameProblem(request.name).isEmpty(), "a new scene's name keeps the rule");
        check(readsBack(request.name), "a scene's name reads back the same from JSON and UTF-8");
    }
    if (request.kind == Kind::Recall && request.phantom)
        check(fields.value(QLatin1String("allowPhantom")) == true,
              "a recall includes phantom power only with \"allowPhantom\": true");
    if (request.kind == Kind::SetSafes)
        check(amplifierSafesFrom(amplifierSafesJson(request.safes)) == request.safes,
              "safes read back the same from JSON");
    // The same request, written again as a message, is read as the same request.
    const QByteArray again = QJsonDocument(sceneMessageOf(request)).toJson(QJsonDocument::Compact);
    const WebRequest reread = parseWebRequest(again, amplifierNames);
    check(reread.kind == WebRequest::Kind::Scene && sameSceneRequest(reread.scene, request),
          "a scene request written again reads back the same");
}

void checkWebSocketMessage(QByteArrayView text) {
    const WebRequest request = parseWebRequest(text, amplifierNames);
    check((request.kind == WebRequest::Kind::Invalid) != request.error.isEmpty(),
          "a request is refused exactly when it says why");
    check(request.id.isNull() || request.id.isString() || request.id.isDouble(), "an id is a number or a text");
    checkAnswerIsJson(errorMessage(request.id, request.error));
    switch (request.kind) {
    case WebRequest::Kind::Set:
        check(request.amplifier >= 0 && request.amplifier < amplifierNames.size(), "a known amplifier");
        check(!request.channels.isEmpty() && request.channels.first() == request.command.channel,
              "a set names its channels");
        if (request.step)
            checkStep(request.command);
        else
            checkCommand(request.command);
        if (request.command.setting == ChannelSetting::Phantom)
            check(phantomAllowed(text), "phantom power changes only with \"allowPhantom\": true");
        checkAnswerIsJson(resultMessage(request.id, amplifierNames[request.amplifier], WebOutcome::Refused,
                                        QStringLiteral("queue full"), std::nullopt, request.channels));
        break;
    case WebRequest::Kind::Links:
        check(request.amplifier >= 0 && request.amplifier < amplifierNames.size(), "a known amplifier");
        check(request.links.size() <= 4, "at most four groups");
        for (const QList<int>& group : request.links) {
            check(group.size() <= 4, "a group of at most four channels");
            for (int channel : group)
                check(channel >= 1 && channel <= 4, "a group holds channels 1 to 4");
        }
        checkAnswerIsJson(linksMessage(request.id, amplifierNames[request.amplifier], request.links));
        break;
    case WebRequest::Kind::Name:
        check(request.amplifier >= 0 && request.amplifier < amplifierNames.size(), "a known amplifier");
        check(request.command.channel >= 1 && request.command.channel <= 4, "a name names channel 1 to 4");
        check(objectOf(text).value(QLatin1String("name")) == QJsonValue(request.name), "a name is the one asked for");
        if (channelNameProblem(request.name).isEmpty())
            check(readsBack(request.name), "a channel's name the rule takes reads back the same from JSON and UTF-8");
        checkAnswerIsJson(
            nameMessage(request.id, amplifierNames[request.amplifier], request.command.channel, request.name));
        break;
    case WebRequest::Kind::History:
    case WebRequest::Kind::Undo:
        check(request.kind == WebRequest::Kind::History || request.entry >= 1, "an undo names an entry from 1");
        check(request.entry <= (quint64(1) << 53), "an entry's number is a whole JSON number");
        if (request.allowPhantom)
            check(phantomAllowed(text), "an undo switches phantom power only with \"allowPhantom\": true");
        break;
    case WebRequest::Kind::Scene:
        check(objectOf(text).value(QLatin1String("type")) == QJsonValue(sceneRequestType(request.scene.kind)),
              "a scene request is of the type asked for");
        checkScene(request.scene, objectOf(text));
        break;
    case WebRequest::Kind::Retry:
        check(request.amplifier >= 0 && request.amplifier < amplifierNames.size(), "a known amplifier");
        break;
    case WebRequest::Kind::Ping:
    case WebRequest::Kind::Auth:
    case WebRequest::Kind::Invalid:
        break;
    }
}

void checkHttpChange(QByteArrayView text) {
    const HttpChange change = parseHttpChange(text);
    check(change.error.isEmpty() != change.commands.isEmpty(), "a change is refused whole, and says why");
    bool phantom = false;
    for (const SettingTextParse& setting : change.settings) {
        for (const SettingCommand& command : setting.commands) {
            if (setting.step)
                checkStep(command);
            else
                checkCommand(command);
            phantom = phantom || command.setting == ChannelSetting::Phantom;
        }
    }
    if (phantom)
        check(phantomAllowed(text), "phantom power changes only with \"allowPhantom\": true");
    checkAnswerIsJson(errorMessage({}, change.error));
}

// An HTTP scene request as the web front reads it: the kind and the name in its path, then its body (none stands for
// {}); then the same fields as a WebSocket message.
void checkHttpScene(uint8_t pick, QByteArrayView input) {
    constexpr SceneRequest::Kind kinds[]{
        SceneRequest::Kind::List,   SceneRequest::Kind::Save,    SceneRequest::Kind::Rename,
        SceneRequest::Kind::Remove, SceneRequest::Kind::Phantom, SceneRequest::Kind::Preview,
        SceneRequest::Kind::Recall, SceneRequest::Kind::Safes,   SceneRequest::Kind::SetSafes};
    SceneRequest request;
    request.kind = kinds[pick % std::size(kinds)];
    const qsizetype lineEnd = input.indexOf('\n');
    const QString target = lineEnd < 0 ? QString() : QString::fromUtf8(input.first(lineEnd));
    const QByteArrayView body = lineEnd < 0 ? input : input.sliced(lineEnd + 1);
    const QString targetField = sceneTargetField(request.kind);
    (request.kind == SceneRequest::Kind::SetSafes ? request.amplifier : request.scene) =
        targetField.isEmpty() ? QString() : target;
    QString error;
    std::optional<QJsonObject> fields = QJsonObject();
    if (!body.trimmed().isEmpty())
        fields = httpBodyObject(body, QStringLiteral("a scene request is a JSON object"), QStringLiteral("a request"),
                                sceneFields(request.kind), error);
    check(fields.has_value() == error.isEmpty(), "a body is refused exactly when it says why");
    if (!fields)
        return;
    readSceneFields(*fields, request);
    if (request.error.isEmpty())
        checkScene(request, *fields);

    QJsonObject message = *fields;
    message.insert(QStringLiteral("type"), QJsonValue(sceneRequestType(request.kind)));
    if (!targetField.isEmpty())
        message.insert(targetField, target);
    const QByteArray messageText = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (messageText.size() > maxWebRequestBytes)
        return;
    const WebRequest overWebSocket = parseWebRequest(messageText, amplifierNames);
    if (request.error.isEmpty())
        check(overWebSocket.kind == WebRequest::Kind::Scene && sameSceneRequest(overWebSocket.scene, request),
              "a scene request is taken alike over HTTP and the WebSocket");
    else
        check(overWebSocket.kind == WebRequest::Kind::Invalid && overWebSocket.error == request.error,
              "a scene request is refused alike over HTTP and the WebSocket, in the same words");
}

void checkHttpBodies(QByteArrayView text) {
    const HttpLinks links = parseHttpLinks(text);
    if (!links.error.isEmpty())
        check(links.links.isEmpty(), "refused links carry none");
    for (const QList<int>& group : links.links)
        for (int channel : group)
            check(channel >= 1 && channel <= 4, "a group holds channels 1 to 4");
    const HttpName name = parseHttpName(text);
    if (name.error.isEmpty()) {
        check(objectOf(text).value(QLatin1String("name")) == QJsonValue(name.name), "a name is the one asked for");
        if (channelNameProblem(name.name).isEmpty())
            check(readsBack(name.name), "a channel's name the rule takes reads back the same from JSON and UTF-8");
    }
    bool allowPhantom = true;
    const QString undoError = parseHttpUndo(text, allowPhantom);
    if (!undoError.isEmpty())
        check(!allowPhantom, "a refused undo allows nothing");
    if (allowPhantom)
        check(phantomAllowed(text), "an undo switches phantom power only with \"allowPhantom\": true");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArrayView text(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    checkDuplicateKeys(text);
    switch (data[0] % 4) {
    case 0:
        checkWebSocketMessage(text);
        break;
    case 1:
        checkHttpChange(text);
        break;
    case 2:
        checkHttpScene(data[0] / 4, text);
        break;
    default:
        checkHttpBodies(text);
        break;
    }
    return 0;
}
