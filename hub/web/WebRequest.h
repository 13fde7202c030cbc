#pragma once

#include "DeviceCommand.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// The longest request the web front reads; anything longer is refused unread, so a client cannot make the hub parse
// megabytes of JSON.
constexpr qsizetype maxWebRequestBytes = 4096;

// One message from a browser page or a script over the WebSocket, read strictly: a JSON object with a "type" of
// "set", "links", "retry", "ping" or "auth", no field the type does not know and no field twice.
//   {"type": "set", "id": 7, "amplifier": "stage-left", "channel": 2, "setting": "gain", "value": 30}
//   {"type": "set", "id": 7, "amplifier": "stage-left", "channel": "*", "setting": "pad", "value": true}   all four
//   {"type": "links", "id": 8, "amplifier": "stage-left", "links": [[1, 2]]}   channels that move together
//   {"type": "set", "id": 8, "amplifier": "stage-left", "channel": 2, "setting": "phantom", "value": true,
//    "allowPhantom": true}
//   {"type": "retry", "id": 10, "amplifier": "stage-left"}   an amplifier that is down tries again at once
//   {"type": "ping", "id": 9}
//   {"type": "auth", "token": "..."}
struct WebRequest {
    enum class Kind { Set, Links, Retry, Ping, Auth, Invalid };

    Kind kind = Kind::Invalid;
    QJsonValue id;           // echoed in the answer: a number, a string of up to 64 characters, or null
    int amplifier = -1;      // for Set, Links and Retry: index into the amplifier names the request was read against
    SettingCommand command;  // for Set: its channel is the first of `channels`
    QList<int> channels;     // for Set: the channel named, or all four for "*"
    QList<QList<int>> links; // for Links: groups of channels 1 to 4 (which groups may be is the core's rule)
    QString token;           // for Auth; never shown or logged
    QString error;           // for Invalid: why, in words for the client; nothing is sent to an amplifier
};

WebRequest parseWebRequest(QByteArrayView text, const QStringList& amplifierNames);

// The changes of one HTTP change request: {"set": ["gain2=40", "limiter*=on"], "allowPhantom": false}. Each text is
// ROW CHANNEL=VALUE as ostrel-ctl set takes it (CHANNEL 1 to 4 or * for all four), checked the same way; a change of
// phantom power needs "allowPhantom": true. Either every change is valid or none is taken.
struct HttpChange {
    QList<SettingCommand> commands;
    QString error;
};

HttpChange parseHttpChange(QByteArrayView body);

// The body of an HTTP links request: {"links": [[1, 2], [3, 4]]}, read as strictly as a change.
struct HttpLinks {
    QList<QList<int>> links;
    QString error;
};

HttpLinks parseHttpLinks(QByteArrayView body);

// One setting text, "gain2=40" or "phantom*=off": the commands it stands for, or why it is not a setting.
struct SettingTextParse {
    QList<SettingCommand> commands;
    QString error;
};

SettingTextParse parseSettingText(const QString& text);

// "gain2=40", the text of one command in the form parseSettingText reads.
QString settingText(const SettingCommand& command);
