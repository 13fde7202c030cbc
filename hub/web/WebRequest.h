#pragma once

#include "DeviceCommand.h"
#include "SceneRequest.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The longest request the web front reads; anything longer is refused unread, so a client cannot make the hub parse
// megabytes of JSON.
constexpr qsizetype maxWebRequestBytes = 4096;

// One message from a browser page or a script over the WebSocket, read strictly: a JSON object with a "type" of
// "set", "links", "retry", "name", "history", "undo", "ping", "auth" or one of the scene requests (SceneRequest.h:
// "scenes", "saveScene", "renameScene", "deleteScene", "scenePhantom", "previewScene", "recallScene", "safes",
// "setSafes"), no field the type does not know and no field twice.
//   {"type": "set", "id": 7, "amplifier": "stage-left", "channel": 2, "setting": "gain", "value": 30}
//   {"type": "set", "id": 7, "amplifier": "stage-left", "channel": "*", "setting": "pad", "value": true}   all four
//   {"type": "set", "id": 7, "amplifier": "stage-left", "channel": 2, "setting": "gain", "step": -3}   relative
//   {"type": "links", "id": 8, "amplifier": "stage-left", "links": [[1, 2]]}   channels that move together
//   {"type": "set", "id": 8, "amplifier": "stage-left", "channel": 2, "setting": "phantom", "value": true,
//    "allowPhantom": true}
//   {"type": "retry", "id": 10, "amplifier": "stage-left"}   an amplifier that is down tries again at once
//   {"type": "name", "id": 11, "amplifier": "stage-left", "channel": 2, "name": "Kick In"}   "" clears it
//   {"type": "history", "id": 12, "after": 40}   the history's entries after number 40 (0: the newest ones)
//   {"type": "undo", "id": 13, "entry": 41, "allowPhantom": false}   entry 41's value before, as a new change
//   {"type": "ping", "id": 9}
//   {"type": "auth", "token": "..."}
//   {"type": "recallScene", "id": 14, "scene": "Verse", "phantom": false}   and the other scene requests
struct WebRequest {
    enum class Kind { Set, Links, Retry, Name, History, Undo, Scene, Ping, Auth, Invalid };

    Kind kind = Kind::Invalid;
    QJsonValue id;      // echoed in the answer: a number, a string of up to 64 characters, or null
    int amplifier = -1; // for Set, Links, Retry and Name: index into the amplifier names the request was read against
    SettingCommand command;    // for Set: its channel is the first of `channels`; for a step, its value is the step;
                               // for Name: its channel is the one named
    bool step = false;         // for Set: "step" (a whole number, -66 to 66 but not 0, for gain and limit) not "value"
    QList<int> channels;       // for Set: the channel named, or all four for "*"
    QList<QList<int>> links;   // for Links: groups of channels 1 to 4 (which groups may be is the core's rule)
    QString name;              // for Name: the channel's name (which names may be is the core's rule)
    quint64 entry = 0;         // for History: the entries after this number; for Undo: the entry to undo
    bool allowPhantom = false; // for Undo: the entry may be a change of phantom power
    QString token;             // for Auth; never shown or logged
    SceneRequest scene;        // for Scene
    QString error;             // for Invalid: why, in words for the client; nothing is sent to an amplifier
};

WebRequest parseWebRequest(QByteArrayView text, const QStringList& amplifierNames);

// One setting text as `ostrel-ctl set` takes it (toolkit/SettingText): "gain2=40", "phantom*=off", or a step of a
// level, "gain2+=3", "limit*-=1": the commands it stands for, one per channel, or why it is not a setting.
struct SettingTextParse {
    QList<SettingCommand> commands; // for a step, each value is the step with its sign
    bool step = false;
    QString error;
};

SettingTextParse parseSettingText(const QString& text);

// The changes of one HTTP change request: {"set": ["gain2=40", "limiter*=on", "gain1+=3"], "allowPhantom": false}.
// Each text is read by parseSettingText; a change of phantom power needs "allowPhantom": true. Either every change is
// valid or none is taken.
struct HttpChange {
    QList<SettingTextParse> settings; // one per text, in order
    QList<SettingCommand> commands;   // those of every text, in order
    QString error;
};

HttpChange parseHttpChange(QByteArrayView body);

// The body of an HTTP links request: {"links": [[1, 2], [3, 4]]}, read as strictly as a change.
struct HttpLinks {
    QList<QList<int>> links;
    QString error;
};

HttpLinks parseHttpLinks(QByteArrayView body);

// The body of an HTTP channel name request: {"name": "Kick In"} ("" clears it), read as strictly as a change.
struct HttpName {
    QString name;
    QString error;
};

HttpName parseHttpName(QByteArrayView body);

// The prelude every HTTP body shares: within the size, JSON, an object with no key twice and no field but those
// allowed. `shape` is what the request looks like, for the refusal of anything but an object; `kind` names the request
// in the refusal of an unknown field ("a change has no field ..."). Nothing, with why in `error`, when it is not so.
std::optional<QJsonObject> httpBodyObject(QByteArrayView body, const QString& shape, const QString& kind,
                                          const QStringList& fields, QString& error);

// The changes of phantom power a request needs "allowPhantom": true for: the refusal in words.
extern const QString phantomGuardText;

// The body of an HTTP undo: none, or {"allowPhantom": true}, read as strictly as a change; why not, or nothing.
QString parseHttpUndo(QByteArrayView body, bool& allowPhantom);

// "gain2=40", the text of one command in the form parseSettingText reads.
QString settingText(const SettingCommand& command);
