#pragma once

#include "KeptScenes.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <optional>

// A request about the scenes or the recall safes, as the HTTP interface (its method, path and JSON body) and the
// WebSocket (one message with a "type") both ask it. Both read the fields through readSceneFields(), so that either
// refuses a request alike and in the same words:
//   List      GET /api/scenes                       {"type": "scenes"}
//   Save      POST /api/scenes                      {"type": "saveScene", "name", "amplifiers", "phantom"}
//   Rename    POST /api/scenes/NAME/rename          {"type": "renameScene", "scene", "name"}
//   Remove    DELETE /api/scenes/NAME               {"type": "deleteScene", "scene"}
//   Phantom   PUT /api/scenes/NAME/phantom          {"type": "scenePhantom", "scene", "phantom"}
//   Preview   GET /api/scenes/NAME/preview          {"type": "previewScene", "scene", "phantom"}
//   Recall    POST /api/scenes/NAME/recall          {"type": "recallScene", "scene", "phantom", "allowPhantom"}
//   Safes     GET /api/safes                        {"type": "safes"}
//   SetSafes  PUT /api/amplifiers/AMP/safes         {"type": "setSafes", "amplifier", "safes"}
// A recall that includes phantom power ("phantom": true) needs "allowPhantom": true as well, the operator's
// confirmation in so many words, as a change of phantom power does.
struct SceneRequest {
    enum class Kind { List, Save, Rename, Remove, Phantom, Preview, Recall, Safes, SetSafes };

    Kind kind = Kind::List;
    QString scene;          // the scene asked about: Rename, Remove, Phantom, Preview, Recall
    QString amplifier;      // SetSafes: the amplifier's name
    QString name;           // Save: the new scene's name; Rename: the scene's new name
    QStringList amplifiers; // Save: the amplifiers it keeps, every one read so far when none
    bool phantom = false;   // Save and Phantom: the scene's own flag; Preview and Recall: phantom power included
    AmplifierSafes safes{}; // SetSafes
    QString error;          // why the request is refused; nothing is done then
};

// The WebSocket's type of a request ("saveScene"), and of the message that answers it ("scenes", "preview",
// "recall" or "safes").
QLatin1StringView sceneRequestType(SceneRequest::Kind kind);
QLatin1StringView sceneAnswerType(SceneRequest::Kind kind);
std::optional<SceneRequest::Kind> sceneRequestKind(QStringView type);
// A request that only reads (List, Preview, Safes) needs read access, every other one control access.
bool sceneRequestReads(SceneRequest::Kind kind);
// The fields a body of this kind may hold; the WebSocket's message adds "scene" or "amplifier" (sceneTargetField),
// which HTTP takes from the path.
QStringList sceneFields(SceneRequest::Kind kind);
QString sceneTargetField(SceneRequest::Kind kind); // "scene", "amplifier" or nothing

// Reads the fields of `body` into the request, whose kind, scene and amplifier are set already; sets its error when
// one is not as it must be (the scene's name is held to a scene's rule too).
void readSceneFields(const QJsonObject& body, SceneRequest& request);

// The refusal of a recall that includes phantom power without "allowPhantom": true.
extern const QString recallPhantomGuardText;
// The refusal of safes that are not four lists of words.
extern const QString safesForm;
