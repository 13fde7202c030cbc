/*
 * Reads what a web client sends and turns it into a WebRequest, or into an error that carries the
 * request's id. For WebSocket text, parseWebRequest checks the size, the JSON syntax, that the top
 * level is an object, and that no key repeats. It then checks the id, works out from "type" which
 * fields the request may have, refuses any other field, and only then hands the object to the
 * reader for that type. The HTTP parsers go through the same checks in httpBodyObject and then
 * read their own fields. Set requests and HTTP changes refuse phantom power unless "allowPhantom"
 * is true.
 */
#include "WebRequest.h"

#include "DuplicateJsonKey.h"
#include "JsonSwitch.h"
#include "RowNames.h"
#include "SettingText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>
#include <limits>

// The one field name that set requests, undo requests and HTTP changes all read to allow phantom
// power.
const QString allowPhantomField = QStringLiteral("allowPhantom");
const QString phantomGuardText = QStringLiteral("changing phantom power needs \"allowPhantom\": true: phantom power "
                                                "switched by mistake can damage equipment; nothing was sent");

namespace {

// Counted in QString characters, as returned by QString::size.
constexpr qsizetype maxIdLength = 64;
// The most texts one HTTP change may list in "set". Each text may expand to several commands, one
// per channel.
constexpr qsizetype maxSettingTexts = 24;

// The setting names joined for error messages, in the order of rowNames.
QString rowList() {
    QStringList names;
    for (const RowName& row : rowNames)
        names << QString(row.name);
    return names.join(QStringLiteral(", "));
}

// A JSON number that is a whole number from low to high.
std::optional<int> wholeNumber(const QJsonValue& value, int low, int high) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range test comes first, so int(number) always fits. The trunc test then refuses
    // fractions: 2.0 gives 2, while 2.5, "2" or true give nothing.
    if (!(number >= low && number <= high) || number != std::trunc(number))
        return std::nullopt;
    return int(number);
}

// Every field of the object is one of those named; the first that is not, otherwise nothing. A field may be named
// "", so an empty name cannot stand for none.
std::optional<QString> unknownField(const QJsonObject& object, const QStringList& known) {
    // QJsonObject keeps its keys sorted, so "the first" is the first unknown key in sorted order,
    // not in the order the client wrote them.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key()))
            return it.key();
    }
    return std::nullopt;
}

QString duplicateKeyError(const QString& key) {
    return QStringLiteral("the field \"%1\" is given twice").arg(key);
}

// The request keeps only its id and the error; every other field keeps its default.
WebRequest invalid(QJsonValue id, QString error) {
    WebRequest request;
    request.id = std::move(id);
    request.error = std::move(error);
    return request;
}

// The request's "amplifier" as an index into the names; an invalid request when it names none.
WebRequest readAmplifier(const QJsonObject& object, WebRequest request, const QStringList& amplifierNames) {
    const QJsonValue amplifier = object.value(QLatin1String("amplifier"));
    if (!amplifier.isString())
        return invalid(request.id, QStringLiteral("\"amplifier\" is the name of an amplifier"));
    // An empty name is no amplifier's: it marks the place of one removed from the configuration.
    request.amplifier = amplifier.toString().isEmpty() ? -1 : int(amplifierNames.indexOf(amplifier.toString()));
    if (request.amplifier < 0) {
        QStringList names = amplifierNames;
        // The empty placeholders are left out of the list of names that the error offers.
        names.removeAll(QString());
        return invalid(request.id, QStringLiteral("no amplifier named \"%1\"; the amplifiers are %2")
                                       .arg(amplifier.toString(), names.join(QStringLiteral(", "))));
    }
    return request;
}

const QString linksForm = QStringLiteral("\"links\" is a list of channel groups, as in [[1, 2], [3, 4]], or []");

// Groups of channel numbers 1 to 4, at most four of at most four each; nothing when the value is not that.
std::optional<QList<QList<int>>> readLinks(const QJsonValue& value) {
    // A missing "links" field is undefined rather than an array, so it fails here too. An empty
    // list [] passes and gives no groups.
    if (!value.isArray() || value.toArray().size() > AmplifierState::channelCount)
        return std::nullopt;
    QList<QList<int>> links;
    for (const QJsonValue& groupValue : value.toArray()) {
        // Each group is limited to four entries, just like the outer list. Whole-number checks
        // alone would accept more entries than that.
        if (!groupValue.isArray() || groupValue.toArray().size() > AmplifierState::channelCount)
            return std::nullopt;
        QList<int> group;
        for (const QJsonValue& channel : groupValue.toArray()) {
            const std::optional<int> number = wholeNumber(channel, 1, AmplifierState::channelCount);
            if (!number)
                return std::nullopt;
            group << *number;
        }
        links << group;
    }
    return links;
}

WebRequest readLinksRequest(const QJsonObject& object, WebRequest request, const QStringList& amplifierNames) {
    // readAmplifier returns either the request with its index or an invalid request with amplifier
    // -1. This is why a negative index means "stop and return it".
    request = readAmplifier(object, request, amplifierNames);
    if (request.amplifier < 0)
        return request;
    const std::optional<QList<QList<int>>> links = readLinks(object.value(QLatin1String("links")));
    if (!links)
        return invalid(request.id, linksForm);
    request.kind = WebRequest::Kind::Links;
    request.links = *links;
    return request;
}

WebRequest readName(const QJsonObject& object, WebRequest request, const QStringList& amplifierNames) {
    request = readAmplifier(object, request, amplifierNames);
    if (request.amplifier < 0)
        return request;
    const std::optional<int> channel =
        wholeNumber(object.value(QLatin1String("channel")), 1, AmplifierState::channelCount);
    if (!channel)
        return invalid(request.id, QStringLiteral("\"channel\" is a whole number from 1 to 4"));
    const QJsonValue name = object.value(QLatin1String("name"));
    // Any text is accepted, including an empty one, and no limit on its length is set here.
    if (!name.isString())
        return invalid(request.id, QStringLiteral("\"name\" is a text, \"\" to clear it"));
    request.kind = WebRequest::Kind::Name;
    request.command.channel = *channel;
    request.name = name.toString();
    return request;
}

// A history entry's number: a whole number from 0 (from 1 for an undo).
WebRequest readEntry(const QJsonObject& object, WebRequest request, const QString& field, WebRequest::Kind kind) {
    const QJsonValue value = object.value(field);
    // A value that is not a number reads as -1, which is below both lowest bounds. The isDouble
    // test still rejects it on its own.
    const double number = value.toDouble(-1);
    const double lowest = kind == WebRequest::Kind::Undo ? 1 : 0;
    // The upper bound is 2^53, the largest value below which doubles hold every whole number. This
    // keeps the quint64 conversion exact. For example, "after": 0 is accepted for history, but
    // "entry": 0 is refused for undo.
    if (!value.isDouble() || number < lowest || number > 9007199254740992.0 || number != std::trunc(number))
        return invalid(
            request.id,
            QStringLiteral("\"%1\" is a whole number from %2, an entry of the history").arg(field).arg(lowest));
    const std::optional<bool> allowPhantom = optionalSwitch(object, allowPhantomField);
    if (!allowPhantom)
        return invalid(request.id, switchForm(allowPhantomField));
    request.kind = kind;
    request.entry = quint64(number);
    request.allowPhantom = *allowPhantom;
    return request;
}

// A scene request: the scene or amplifier it names, then its fields as HTTP reads a body's.
WebRequest readScene(const QJsonObject& object, WebRequest request, SceneRequest::Kind kind) {
    request.scene.kind = kind;
    // An empty target field means this scene request names neither a scene nor an amplifier.
    if (const QString target = sceneTargetField(kind); !target.isEmpty()) {
        const QJsonValue value = object.value(target);
        if (!value.isString())
            return invalid(request.id, target == QLatin1String("scene")
                                           ? QStringLiteral("\"scene\" is the name of a scene")
                                           : QStringLiteral("\"amplifier\" is the name of an amplifier"));
        (target == QLatin1String("scene") ? request.scene.scene : request.scene.amplifier) = value.toString();
    }
    // readSceneFields reports trouble through request.scene.error instead of a return value.
    readSceneFields(object, request.scene);
    if (!request.scene.error.isEmpty())
        return invalid(request.id, request.scene.error);
    request.kind = WebRequest::Kind::Scene;
    return request;
}

WebRequest readSet(const QJsonObject& object, WebRequest request, const QStringList& amplifierNames) {
    request = readAmplifier(object, request, amplifierNames);
    if (request.amplifier < 0)
        return request;
    const QJsonValue channelValue = object.value(QLatin1String("channel"));
    QList<int> channels;
    // "*" stands for all four channels. The command itself carries only the first channel, and the
    // full list is kept in request.channels.
    if (channelValue == QJsonValue(QStringLiteral("*")))
        channels = {1, 2, 3, 4};
    else if (const std::optional<int> channel = wholeNumber(channelValue, 1, AmplifierState::channelCount))
        channels = {*channel};
    else
        return invalid(request.id, QStringLiteral("\"channel\" is a whole number from 1 to 4, or \"*\" for all four"));
    const QJsonValue settingName = object.value(QLatin1String("setting"));
    const std::optional<RowName> row = settingName.isString() ? rowNamed(settingName.toString()) : std::nullopt;
    if (!row)
        return invalid(request.id, QStringLiteral("\"setting\" is one of %1").arg(rowList()));
    const QJsonValue value = object.value(QLatin1String("value"));
    const QJsonValue step = object.value(QLatin1String("step"));
    // Exactly one of the two fields must be present: both present, or neither, is refused.
    if (value.isUndefined() == step.isUndefined())
        return invalid(request.id, QStringLiteral("a set request has either \"value\" or \"step\""));
    if (!step.isUndefined()) {
        if (isSwitchRow(row->setting))
            return invalid(request.id, QStringLiteral("\"step\" is for gain and limit only"));
        // A step can move a level across the whole gain range in either direction. Zero is refused
        // because it would change nothing.
        const std::optional<int> steps = wholeNumber(step, -AmplifierState::maxGain, AmplifierState::maxGain);
        if (!steps || *steps == 0)
            return invalid(request.id, QStringLiteral("\"step\" is a whole number from -66 to 66, not 0"));
        request.kind = WebRequest::Kind::Set;
        request.step = true;
        request.channels = channels;
        request.command = SettingCommand{channels.first(), row->setting, *steps};
        return request;
    }
    std::optional<int> level;
    if (isSwitchRow(row->setting)) {
        // A switch takes only JSON true or false, giving 1 or 0. A number such as 1 leaves the
        // level empty and is refused.
        if (value.isBool())
            level = value.toBool() ? 1 : 0;
    } else {
        level = wholeNumber(value, 0, row->maxValue);
    }
    if (!level) {
        return invalid(
            request.id,
            isSwitchRow(row->setting)
                ? QStringLiteral("\"value\" of %1 is true or false").arg(row->name)
                : QStringLiteral("\"value\" of %1 is a whole number from 0 to %2").arg(row->name).arg(row->maxValue));
    }
    // Permission is checked only after the value has passed, so a wrong value is reported before a
    // missing "allowPhantom".
    const std::optional<bool> allowPhantom = optionalSwitch(object, allowPhantomField);
    if (!allowPhantom)
        return invalid(request.id, switchForm(allowPhantomField));
    if (row->setting == ChannelSetting::Phantom && !*allowPhantom)
        return invalid(request.id, phantomGuardText);
    request.kind = WebRequest::Kind::Set;
    request.channels = channels;
    request.command = SettingCommand{channels.first(), row->setting, *level};
    return request;
}

} // namespace

WebRequest parseWebRequest(QByteArrayView text, const QStringList& amplifierNames) {
    // The size is checked before any parsing, so an oversized text is never parsed as JSON.
    if (text.size() > maxWebRequestBytes)
        return invalid({}, QStringLiteral("a request is at most %1 bytes").arg(maxWebRequestBytes));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return invalid(
            {}, QStringLiteral("not JSON: %1 at character %2").arg(parseError.errorString()).arg(parseError.offset));
    }
    if (!document.isObject())
        return invalid({}, QStringLiteral("a request is a JSON object"));
    // A JSON object keeps one value per key, so repeated keys are found by scanning the raw text
    // once the parse has succeeded.
    if (const std::optional<QString> key = duplicateJsonKey(text))
        return invalid({}, duplicateKeyError(*key));
    const QJsonObject object = document.object();

    WebRequest request;
    const QJsonValue id = object.value(QLatin1String("id"));
    // An id is kept only if it is a text of up to 64 characters or a whole number from 0 to
    // INT_MAX; an absent id is allowed. An id such as 7.5, -1 or true ends the request with an
    // error that has no id.
    if (id.isString() && id.toString().size() <= maxIdLength)
        request.id = id;
    else if (wholeNumber(id, 0, std::numeric_limits<int>::max()))
        request.id = id;
    else if (!id.isUndefined())
        return invalid({},
                       QStringLiteral("\"id\" is a whole number or a text of up to %1 characters").arg(maxIdLength));

    // A missing or non-text "type" reads as "", which matches no type and is refused as an unknown
    // type.
    const QString type = object.value(QLatin1String("type")).toString();
    QStringList known{QStringLiteral("type"), QStringLiteral("id")};
    if (type == QLatin1String("set")) {
        known << QStringLiteral("amplifier") << QStringLiteral("channel") << QStringLiteral("setting")
              << QStringLiteral("value") << QStringLiteral("step") << QStringLiteral("allowPhantom");
    } else if (type == QLatin1String("links")) {
        known << QStringLiteral("amplifier") << QStringLiteral("links");
    } else if (type == QLatin1String("retry")) {
        known << QStringLiteral("amplifier");
    } else if (type == QLatin1String("name")) {
        known << QStringLiteral("amplifier") << QStringLiteral("channel") << QStringLiteral("name");
    } else if (type == QLatin1String("history")) {
        known << QStringLiteral("after");
    } else if (type == QLatin1String("undo")) {
        known << QStringLiteral("entry") << QStringLiteral("allowPhantom");
    } else if (type == QLatin1String("auth")) {
        known << QStringLiteral("token");
    } else if (const std::optional<SceneRequest::Kind> scene = sceneRequestKind(type)) {
        known << sceneFields(*scene);
        if (const QString target = sceneTargetField(*scene); !target.isEmpty())
            known << target;
    } else if (type != QLatin1String("ping")) {
        return invalid(request.id, QStringLiteral("\"type\" is set, links, retry, name, history, undo, ping, auth, "
                                                  "scenes, saveScene, renameScene, deleteScene, scenePhantom, "
                                                  "previewScene, recallScene, safes or setSafes"));
    }
    // Unknown fields are refused before any field is read, so a misspelled field is reported even
    // when the required fields are right.
    if (const std::optional<QString> field = unknownField(object, known))
        return invalid(request.id, QStringLiteral("a %1 request has no field \"%2\"").arg(type, *field));

    if (type == QLatin1String("set"))
        return readSet(object, request, amplifierNames);
    if (type == QLatin1String("links"))
        return readLinksRequest(object, request, amplifierNames);
    if (type == QLatin1String("name"))
        return readName(object, request, amplifierNames);
    if (type == QLatin1String("history"))
        return readEntry(object, request, QStringLiteral("after"), WebRequest::Kind::History);
    if (type == QLatin1String("undo"))
        return readEntry(object, request, QStringLiteral("entry"), WebRequest::Kind::Undo);
    if (const std::optional<SceneRequest::Kind> scene = sceneRequestKind(type))
        return readScene(object, request, *scene);
    if (type == QLatin1String("retry")) {
        request = readAmplifier(object, request, amplifierNames);
        // On failure, readAmplifier's invalid request is returned with its error and its kind is
        // not set.
        if (request.amplifier >= 0)
            request.kind = WebRequest::Kind::Retry;
        return request;
    }
    if (type == QLatin1String("auth")) {
        const QJsonValue token = object.value(QLatin1String("token"));
        if (!token.isString())
            return invalid(request.id, QStringLiteral("\"token\" is a text"));
        request.kind = WebRequest::Kind::Auth;
        request.token = token.toString();
        return request;
    }
    // Every type other than ping has returned above, so only ping reaches this point.
    request.kind = WebRequest::Kind::Ping;
    return request;
}

SettingTextParse parseSettingText(const QString& text) {
    const SettingTextRead read = readSettingText(text);
    SettingTextParse parse;
    parse.error = read.error;
    if (!read.error.isEmpty())
        return parse;
    // The row found by readSettingText is turned back into a RowName through its name to reach its
    // ChannelSetting.
    const std::optional<RowName> row = rowNamed(settingRowName(read.setting.row));
    parse.step = read.setting.step;
    // Each channel of the text becomes its own command with the same setting and value, and the
    // step flag applies to all of them.
    for (int channel : read.setting.channels)
        parse.commands << SettingCommand{channel, row->setting, read.setting.value};
    return parse;
}

QString settingText(const SettingCommand& command) {
    // A switch is written as "on" for any non-zero value and "off" for zero. A level is written as
    // its number, as in gain1=30.
    const QString value = isSwitchRow(command.setting)
                              ? (command.value != 0 ? QStringLiteral("on") : QStringLiteral("off"))
                              : QString::number(command.value);
    return QStringLiteral("%1%2=%3").arg(rowName(command.setting)).arg(command.channel).arg(value);
}

// These are the same checks as parseWebRequest's, for HTTP bodies. `shape` is the error when the
// body is not an object, and `kind` starts the unknown-field error. On failure, `error` is set and
// nothing is returned.
std::optional<QJsonObject> httpBodyObject(QByteArrayView body, const QString& shape, const QString& kind,
                                          const QStringList& fields, QString& error) {
    if (body.size() > maxWebRequestBytes) {
        error = QStringLiteral("a request is at most %1 bytes").arg(maxWebRequestBytes);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not JSON: %1 at character %2").arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = shape;
        return std::nullopt;
    }
    if (const std::optional<QString> key = duplicateJsonKey(body)) {
        error = duplicateKeyError(*key);
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (const std::optional<QString> field = unknownField(object, fields)) {
        error = QStringLiteral("%1 has no field \"%2\"").arg(kind, *field);
        return std::nullopt;
    }
    return object;
}

HttpChange parseHttpChange(QByteArrayView body) {
    HttpChange change;
    const std::optional<QJsonObject> read = httpBodyObject(
        body, QStringLiteral("a change is a JSON object: {\"set\": [\"gain1=30\"]}"), QStringLiteral("a change"),
        {QStringLiteral("set"), QStringLiteral("allowPhantom")}, change.error);
    if (!read)
        return change;
    const QJsonObject& object = *read;
    const QJsonValue texts = object.value(QLatin1String("set"));
    // The list must hold 1 to 24 entries. An empty list or a missing field is refused.
    if (!texts.isArray() || texts.toArray().isEmpty() || texts.toArray().size() > maxSettingTexts) {
        change.error =
            QStringLiteral("\"set\" is a list of 1 to %1 settings, as in [\"gain1=30\"]").arg(maxSettingTexts);
        return change;
    }
    const std::optional<bool> allowPhantom = optionalSwitch(object, allowPhantomField);
    if (!allowPhantom) {
        change.error = switchForm(allowPhantomField);
        return change;
    }
    QList<SettingTextParse> settings;
    QList<SettingCommand> commands;
    // Every text is read before any phantom check, so a malformed text is reported first.
    for (const QJsonValue& text : texts.toArray()) {
        if (!text.isString()) {
            change.error = QStringLiteral("each setting is a text, as in \"gain1=30\"");
            return change;
        }
        const SettingTextParse parse = parseSettingText(text.toString());
        if (!parse.error.isEmpty()) {
            change.error = parse.error;
            return change;
        }
        settings << parse;
        commands << parse.commands;
    }
    // One phantom command without permission refuses the whole change.
    for (const SettingCommand& command : commands) {
        if (command.setting == ChannelSetting::Phantom && !*allowPhantom) {
            change.error = phantomGuardText;
            return change;
        }
    }
    // Settings and commands are stored only when every text has passed, so a refused change never
    // carries part of its commands.
    change.settings = settings;
    change.commands = commands;
    return change;
}

HttpLinks parseHttpLinks(QByteArrayView body) {
    HttpLinks parsed;
    const std::optional<QJsonObject> read =
        httpBodyObject(body, QStringLiteral("links are a JSON object: {\"links\": [[1, 2]]}"),
                       QStringLiteral("a links request"), {QStringLiteral("links")}, parsed.error);
    if (!read)
        return parsed;
    const QJsonObject& object = *read;
    const std::optional<QList<QList<int>>> links = readLinks(object.value(QLatin1String("links")));
    if (!links) {
        parsed.error = linksForm;
        return parsed;
    }
    parsed.links = *links;
    return parsed;
}

HttpName parseHttpName(QByteArrayView body) {
    HttpName parsed;
    const std::optional<QJsonObject> read =
        httpBodyObject(body, QStringLiteral("a name is a JSON object: {\"name\": \"Kick In\"}"),
                       QStringLiteral("a name request"), {QStringLiteral("name")}, parsed.error);
    if (!read)
        return parsed;
    const QJsonObject& object = *read;
    const QJsonValue name = object.value(QLatin1String("name"));
    if (!name.isString()) {
        parsed.error = QStringLiteral("\"name\" is a text, \"\" to clear it");
        return parsed;
    }
    parsed.name = name.toString();
    return parsed;
}

QString parseHttpUndo(QByteArrayView body, bool& allowPhantom) {
    // The flag is reset first, so the caller sees false on every error return as well.
    allowPhantom = false;
    // An empty or whitespace-only body is a plain undo: no error, and phantom power is not
    // allowed.
    if (body.trimmed().isEmpty())
        return {};
    QString error;
    const std::optional<QJsonObject> read =
        httpBodyObject(body, QStringLiteral("an undo is a JSON object: {\"allowPhantom\": true}, or nothing"),
                       QStringLiteral("an undo"), {QStringLiteral("allowPhantom")}, error);
    if (!read)
        return error;
    const std::optional<bool> allow = optionalSwitch(*read, allowPhantomField);
    if (!allow)
        return switchForm(allowPhantomField);
    allowPhantom = *allow;
    return {};
}
