/*
 * Describes the scene requests of the web front. A table ties each kind to its request type and
 * its answer type, and helpers tell which kinds only read, which body fields each kind takes, and
 * which target field names the scene or the amplifier. readSceneFields then checks a request body
 * against its kind and fills the request. It stops at the first problem and records that problem
 * in the request's error.
 */
#include "SceneRequest.h"

#include "JsonSwitch.h"

#include <QJsonArray>

#include <array>

// The refusal readSceneFields gives when a recall carries phantom true without allowPhantom true.
const QString recallPhantomGuardText = QStringLiteral(
    "a recall that includes phantom power needs \"allowPhantom\": true: phantom power switched by mistake can damage "
    "equipment; nothing was sent");
const QString safesForm = QStringLiteral("safes are {\"safes\": four lists of \"channel\" and rows' names}");

namespace {

using Kind = SceneRequest::Kind;

// Request names are unique in the table, while several kinds share an answer type, so lookups by
// request name are unambiguous.
struct SceneKindNames {
    Kind kind;
    QLatin1StringView request;
    QLatin1StringView answer;
};

// clang-format off
constexpr std::array<SceneKindNames, 9> kindNames{{
    {Kind::List,     QLatin1StringView("scenes"),       QLatin1StringView("scenes")},
    {Kind::Save,     QLatin1StringView("saveScene"),    QLatin1StringView("scenes")},
    {Kind::Rename,   QLatin1StringView("renameScene"),  QLatin1StringView("scenes")},
    {Kind::Remove,   QLatin1StringView("deleteScene"),  QLatin1StringView("scenes")},
    {Kind::Phantom,  QLatin1StringView("scenePhantom"), QLatin1StringView("scenes")},
    {Kind::Preview,  QLatin1StringView("previewScene"), QLatin1StringView("preview")},
    {Kind::Recall,   QLatin1StringView("recallScene"),  QLatin1StringView("recall")},
    {Kind::Safes,    QLatin1StringView("safes"),        QLatin1StringView("safes")},
    {Kind::SetSafes, QLatin1StringView("setSafes"),     QLatin1StringView("safes")},
}};
// clang-format on

const QString nameField = QStringLiteral("name");
const QString amplifiersField = QStringLiteral("amplifiers");
const QString phantomField = QStringLiteral("phantom");
const QString allowPhantomField = QStringLiteral("allowPhantom");
const QString safesField = QStringLiteral("safes");

// The kinds that address an existing scene: readSceneFields checks their scene name, and their
// target field is "scene".
bool namesScene(Kind kind) {
    return kind == Kind::Rename || kind == Kind::Remove || kind == Kind::Phantom || kind == Kind::Preview ||
           kind == Kind::Recall;
}

} // namespace

QLatin1StringView sceneRequestType(Kind kind) {
    for (const SceneKindNames& names : kindNames) {
        if (names.kind == kind)
            return names.request;
    }
    return {};
}

QLatin1StringView sceneAnswerType(Kind kind) {
    for (const SceneKindNames& names : kindNames) {
        if (names.kind == kind)
            return names.answer;
    }
    return {};
}

// Matches the request name exactly, case included; an answer-only name such as "preview" gives
// nullopt.
std::optional<Kind> sceneRequestKind(QStringView type) {
    for (const SceneKindNames& names : kindNames) {
        if (type == names.request)
            return names.kind;
    }
    return std::nullopt;
}

bool sceneRequestReads(Kind kind) {
    return kind == Kind::List || kind == Kind::Preview || kind == Kind::Safes;
}

// The body fields a kind takes besides its target; readSceneFields uses the phantom entry to
// decide which kinds read phantom.
QStringList sceneFields(Kind kind) {
    switch (kind) {
    case Kind::Save:
        return {nameField, amplifiersField, phantomField};
    case Kind::Rename:
        return {nameField};
    case Kind::Phantom:
    case Kind::Preview:
        return {phantomField};
    case Kind::Recall:
        return {phantomField, allowPhantomField};
    case Kind::SetSafes:
        return {safesField};
    case Kind::List:
    case Kind::Remove:
    case Kind::Safes:
        break;
    }
    return {};
}

QString sceneTargetField(Kind kind) {
    if (namesScene(kind))
        return QStringLiteral("scene");
    return kind == Kind::SetSafes ? QStringLiteral("amplifier") : QString();
}

void readSceneFields(const QJsonObject& body, SceneRequest& request) {
    // Only the first problem is kept; each return refuse(...) also ends the reading, so the fields
    // after it stay unset.
    const auto refuse = [&request](const QString& why) {
        if (request.error.isEmpty())
            request.error = why;
    };
    if (namesScene(request.kind)) {
        if (const QString problem = sceneNameProblem(request.scene); !problem.isEmpty())
            return refuse(problem);
    }
    if (request.kind == Kind::Save || request.kind == Kind::Rename) {
        const QJsonValue name = body.value(nameField);
        if (!name.isString())
            return refuse(QStringLiteral("\"name\" is the scene's name, a text"));
        if (const QString problem = sceneNameProblem(name.toString()); !problem.isEmpty())
            return refuse(problem);
        request.name = name.toString();
    }
    if (request.kind == Kind::Save) {
        const QJsonValue amplifiers = body.value(amplifiersField);
        const QString form = QStringLiteral("\"amplifiers\" is a list of amplifiers' names");
        // When the field is left out the list is empty, because an undefined value's toArray() has
        // no elements.
        if (!amplifiers.isUndefined() && !amplifiers.isArray())
            return refuse(form);
        for (const QJsonValue& amplifier : amplifiers.toArray()) {
            if (!amplifier.isString())
                return refuse(form);
            request.amplifiers << amplifier.toString();
        }
    }
    // scenePhantom requires the field; for save, preview and recall a missing phantom means false
    // through optionalSwitch.
    if (request.kind == Kind::Phantom && !body.value(phantomField).isBool())
        return refuse(switchForm(phantomField));
    if (sceneFields(request.kind).contains(phantomField)) {
        const std::optional<bool> phantom = optionalSwitch(body, phantomField);
        if (!phantom)
            return refuse(switchForm(phantomField));
        request.phantom = *phantom;
    }
    if (request.kind == Kind::Recall) {
        const std::optional<bool> allowPhantom = optionalSwitch(body, allowPhantomField);
        if (!allowPhantom)
            return refuse(switchForm(allowPhantomField));
        // For example {"phantom": true} alone is refused, {"phantom": true, "allowPhantom": true}
        // passes, and phantom false needs no allowPhantom.
        if (request.phantom && !*allowPhantom)
            return refuse(recallPhantomGuardText);
    }
    if (request.kind == Kind::SetSafes) {
        // A safes value that amplifierSafesFrom rejects refuses the whole request with the
        // expected form.
        const std::optional<AmplifierSafes> safes = amplifierSafesFrom(body.value(safesField));
        if (!safes)
            return refuse(safesForm);
        request.safes = *safes;
    }
}
