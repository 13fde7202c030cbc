#pragma once

#include "AmplifierState.h"
#include "DeviceCommand.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the web front sends: JSON objects with a "type", one a WebSocket message; the HTTP interface answers with
// the same objects. Every name here is also the browser page's and the README's.

// The upstream link of an amplifier as a client sees it.
enum class WebLinkState { Down, Connecting, Up, Updating };
QLatin1StringView linkStateName(WebLinkState state); // "down", "connecting", "up", "updating"

// What a client may do: nothing but enter the token, read, or read and change.
enum class WebAccess { None, Observe, Control };
QLatin1StringView accessName(WebAccess access); // "none", "observe", "control"

// How a setting request ended.
// NotApplied: the amplifier said "X", but the read right after it shows it kept another value.
enum class WebOutcome { Confirmed, Refused, Unanswered, Superseded, NotApplied };
// "confirmed", "refused", "unanswered", "superseded", "notApplied"
QLatin1StringView outcomeName(WebOutcome outcome);

// One amplifier as the hub knows it.
struct AmplifierView {
    QString name;
    QString address; // "192.168.1.20:10001"
    WebLinkState link = WebLinkState::Connecting;
    QString reason;                         // why the link is down; empty otherwise
    bool reached = false;                   // up at least once since the hub started
    int retryInMs = -1;                     // while down: the time to the next automatic attempt
    std::optional<AmplifierState> settings; // as last confirmed; none before the first settings reply
    bool lastKnown = false;                 // the settings are those kept from before the hub started, not read yet
    QList<QList<int>> links;                // channels that move together: [[1, 2], [3, 4]]
    QStringList names;                      // the channels' names, channel 1 first; "" for none
};

// {"gain": [12, 30, 0, 66], "limit": [...], "limiter": [true, false, ...], "phantom": ..., "pad": ..., "filter": ...}
QJsonObject settingsJson(const AmplifierState& state);
// {"name": ..., "address": ..., "link": {"state": "down", "reason": "...", "reached": true, "retryInMs": 8000},
//  "settings": {...} or null, "lastKnown": false, "links": [[1, 2]], "names": ["", "Kick In", "", ""]}; retryInMs is
//  null unless an attempt is scheduled; names are the channels' names, channel 1 first, "" for none.
QJsonObject amplifierJson(const AmplifierView& amplifier);
// {"seq": N, "pageMaxStep": 6, "amplifiers": [...]}: the whole rack, as HTTP GET gives it; pageMaxStep is the most
// one key or tap on the page moves a level without asking.
QJsonObject rackJson(quint64 seq, const QList<AmplifierView>& amplifiers, int pageMaxStep);

// {"type": "rack", "seq": N, "access": "control", "pageMaxStep": 6, "amplifiers": [...]}: what a client gets on
// joining and after entering the token. Events with a sequence number up to N are already in it.
QByteArray rackMessage(quint64 seq, WebAccess access, const QList<AmplifierView>& amplifiers, int pageMaxStep);
// {"type": "settings", "seq": N, "amplifier": "stage-left", "settings": {...}, "who": "web 127.0.0.1"}: who is who
// caused the change in words ("the amplifier itself" when a read found it), null for the first read of a link.
QByteArray settingsMessage(quint64 seq, const QString& amplifier, const AmplifierState& state,
                           const std::optional<QString>& who);
// {"type": "changedWhileAway", "seq": N, "amplifier": "stage-left", "lastKnown": {...}, "settings": {...}}: the
// amplifier came back (after a lost link or the hub's restart) with settings other than the last known.
QByteArray changedWhileAwayMessage(quint64 seq, const QString& amplifier, const AmplifierState& lastKnown,
                                   const AmplifierState& now);
// {"type": "link", "seq": N, "amplifier": "stage-left", "link": {"state": "down", "reason": "...", "reached": true,
//  "retryInMs": 8000}}: sent when the link changes and when an attempt after a failure is scheduled.
QByteArray linkMessage(quint64 seq, const QString& amplifier, WebLinkState state, const QString& reason, bool reached,
                       int retryInMs);
// {"type": "notApplied", "seq": N, "amplifier": "stage-left", "channel": 2, "setting": "gain", "asked": 30,
// "actual": 20}: the amplifier answered the change with "X", but the read right after it shows it kept another value
// (a switch's values are true and false, as in "settings").
QByteArray notAppliedMessage(quint64 seq, const QString& amplifier, int channel, ChannelSetting setting, int asked,
                             int actual);
// {"type": "result", "id": 7, "amplifier": "stage-left", "outcome": "refused", "reason": "...", "settings": {...},
//  "channels": [1, 2]}: the answer to one set request once the change has ended on every channel it went to (the
// channel named and those linked with it); the outcome is the worst of them, "settings" are the amplifier's as
// confirmed then.
QByteArray resultMessage(const QJsonValue& id, const QString& amplifier, WebOutcome outcome, const QString& reason,
                         const std::optional<AmplifierState>& settings, const QList<int>& channels);
// The worse of two outcomes: refused, unanswered, notApplied, superseded, confirmed.
WebOutcome worseOutcome(WebOutcome one, WebOutcome other);
// [[1, 2], [3, 4]]
QJsonArray linksJson(const QList<QList<int>>& links);
// {"type": "channelLinks", "seq": N, "amplifier": "stage-left", "links": [[1, 2]]}: the amplifier's links changed.
QByteArray channelLinksMessage(quint64 seq, const QString& amplifier, const QList<QList<int>>& links);
// {"type": "links", "id": 8, "amplifier": "stage-left", "links": [[1, 2]]}: the answer to a links request.
QByteArray linksMessage(const QJsonValue& id, const QString& amplifier, const QList<QList<int>>& links);
// {"type": "channelName", "seq": N, "amplifier": "stage-left", "channel": 2, "name": "Kick In"}: a channel's name
// changed ("" when cleared).
QByteArray channelNameMessage(quint64 seq, const QString& amplifier, int channel, const QString& name);
// {"type": "name", "id": 11, "amplifier": "stage-left", "channel": 2, "name": "Kick In"}: the answer to a name
// request, with the name the channel holds now.
QByteArray nameMessage(const QJsonValue& id, const QString& amplifier, int channel, const QString& name);
// {"type": "retry", "id": 10, "amplifier": "stage-left", "retrying": true, "reason": ""}: the answer to "Retry
// now"; retrying is false (with the reason) when the amplifier was not down.
QByteArray retryMessage(const QJsonValue& id, const QString& amplifier, bool retrying);
// The reason a "Retry now" did nothing.
extern const QString notDownText;
// {"type": "error", "id": 7, "error": "..."}: a request that was not read; nothing was sent.
QByteArray errorMessage(const QJsonValue& id, const QString& error);
// {"type": "pong", "id": 9}
QByteArray pongMessage(const QJsonValue& id);
// {"type": "access", "access": "none", "reason": "..."}: the client has to enter the operator token first.
QByteArray accessMessage(WebAccess access, const QString& reason);
