/*
 * Turns the hub's views and events into the JSON the web front sends. settingsJson, amplifierJson
 * and rackJson build nested objects that rackMessage and the event messages reuse, and each
 * message function writes one compact object whose "type" names it. Messages that answer a
 * client's request carry that request's "id" as given, while those the hub pushes carry the
 * event's "seq". The three naming functions turn the enums into the strings the page reads, and
 * worseOutcome picks which of two outcomes a combined answer reports.
 */
#include "WebMessages.h"

#include "DeviceCommand.h"
#include "RowNames.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Every message goes out as one line without spaces, the form each message function below returns.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A negative retryInMs becomes JSON null, so the page can tell no planned retry from a retry due
// now: -1 gives null, 0 gives 0.
QJsonObject linkJson(WebLinkState state, const QString& reason, bool reached, int retryInMs) {
    return {{QStringLiteral("state"), QString(linkStateName(state))},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("reached"), reached},
            {QStringLiteral("retryInMs"), retryInMs < 0 ? QJsonValue() : QJsonValue(retryInMs)}};
}

} // namespace

QLatin1StringView linkStateName(WebLinkState state) {
    switch (state) {
    case WebLinkState::Down:
        return QLatin1StringView("down");
    case WebLinkState::Connecting:
        return QLatin1StringView("connecting");
    case WebLinkState::Up:
        return QLatin1StringView("up");
    case WebLinkState::Updating:
        return QLatin1StringView("updating");
    }
    // Reached only for a value outside the cases above; the empty view is written as an empty
    // string in the JSON.
    return {};
}

QLatin1StringView accessName(WebAccess access) {
    switch (access) {
    case WebAccess::None:
        return QLatin1StringView("none");
    case WebAccess::Observe:
        return QLatin1StringView("observe");
    case WebAccess::Control:
        return QLatin1StringView("control");
    }
    return {};
}

QLatin1StringView outcomeName(WebOutcome outcome) {
    switch (outcome) {
    case WebOutcome::Confirmed:
        return QLatin1StringView("confirmed");
    case WebOutcome::Refused:
        return QLatin1StringView("refused");
    case WebOutcome::Unanswered:
        return QLatin1StringView("unanswered");
    case WebOutcome::Superseded:
        return QLatin1StringView("superseded");
    case WebOutcome::NotApplied:
        return QLatin1StringView("notApplied");
    }
    return {};
}

// Lays the settings out by row, not by channel: each row in rowNames gets one array with a value
// per channel, in the state's channel order. Switch rows become booleans, any nonzero level being
// true, and the others stay numbers. For example, two channels with levels 40 and 20 in a numeric
// row give [40, 20], and levels 0 and 1 in a switch row give [false, true].
QJsonObject settingsJson(const AmplifierState& state) {
    QJsonObject settings;
    for (const RowName& row : rowNames) {
        QJsonArray values;
        for (const ChannelSettings& channel : state.channels) {
            const int value = settingValue(channel, row.setting);
            values << (isSwitchRow(row.setting) ? QJsonValue(value != 0) : QJsonValue(value));
        }
        settings[QString(row.name)] = values;
    }
    return settings;
}

// settings is null when the view holds no state.
QJsonObject amplifierJson(const AmplifierView& amplifier) {
    return {
        {QStringLiteral("name"), amplifier.name},
        {QStringLiteral("address"), amplifier.address},
        {QStringLiteral("link"), linkJson(amplifier.link, amplifier.reason, amplifier.reached, amplifier.retryInMs)},
        {QStringLiteral("settings"), amplifier.settings ? QJsonValue(settingsJson(*amplifier.settings)) : QJsonValue()},
        {QStringLiteral("lastKnown"), amplifier.lastKnown},
        {QStringLiteral("links"), linksJson(amplifier.links)},
        {QStringLiteral("names"), QJsonArray::fromStringList(amplifier.names)},
    };
}

// seq is written as a JSON double, exact up to 2^53.
QJsonObject rackJson(quint64 seq, const QList<AmplifierView>& amplifiers, int pageMaxStep) {
    QJsonArray list;
    for (const AmplifierView& amplifier : amplifiers)
        list << amplifierJson(amplifier);
    return {{QStringLiteral("seq"), double(seq)},
            {QStringLiteral("pageMaxStep"), pageMaxStep},
            {QStringLiteral("amplifiers"), list}};
}

// The rack message is the rack object plus its type and the access level, named by accessName, of
// the client it goes to.
QByteArray rackMessage(quint64 seq, WebAccess access, const QList<AmplifierView>& amplifiers, int pageMaxStep) {
    QJsonObject message = rackJson(seq, amplifiers, pageMaxStep);
    message[QStringLiteral("type")] = QStringLiteral("rack");
    message[QStringLiteral("access")] = QString(accessName(access));
    return compact(message);
}

// Carries two full settings objects in the same row layout as the rack, the last known one and the
// current one, for the page to compare.
QByteArray changedWhileAwayMessage(quint64 seq, const QString& amplifier, const AmplifierState& lastKnown,
                                   const AmplifierState& now) {
    return compact({{QStringLiteral("type"), QStringLiteral("changedWhileAway")},
                    {QStringLiteral("seq"), double(seq)},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("lastKnown"), settingsJson(lastKnown)},
                    {QStringLiteral("settings"), settingsJson(now)}});
}

// who is null when the event names no one.
QByteArray settingsMessage(quint64 seq, const QString& amplifier, const AmplifierState& state,
                           const std::optional<QString>& who) {
    return compact({{QStringLiteral("type"), QStringLiteral("settings")},
                    {QStringLiteral("seq"), double(seq)},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("settings"), settingsJson(state)},
                    {QStringLiteral("who"), who ? QJsonValue(*who) : QJsonValue()}});
}

// asked and actual get the same conversion as settingsJson, so for a switch row an asked level of
// 2 and an actual level of 0 go out as true and false.
QByteArray notAppliedMessage(quint64 seq, const QString& amplifier, int channel, ChannelSetting setting, int asked,
                             int actual) {
    const auto value = [setting](int level) {
        return isSwitchRow(setting) ? QJsonValue(level != 0) : QJsonValue(level);
    };
    return compact({{QStringLiteral("type"), QStringLiteral("notApplied")},
                    {QStringLiteral("seq"), double(seq)},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("channel"), channel},
                    {QStringLiteral("setting"), QString(rowName(setting))},
                    {QStringLiteral("asked"), value(asked)},
                    {QStringLiteral("actual"), value(actual)}});
}

QByteArray linkMessage(quint64 seq, const QString& amplifier, WebLinkState state, const QString& reason, bool reached,
                       int retryInMs) {
    return compact({{QStringLiteral("type"), QStringLiteral("link")},
                    {QStringLiteral("seq"), double(seq)},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("link"), linkJson(state, reason, reached, retryInMs)}});
}

// settings is null unless a state is given; channels is written in the order the caller passes
// them.
QByteArray resultMessage(const QJsonValue& id, const QString& amplifier, WebOutcome outcome, const QString& reason,
                         const std::optional<AmplifierState>& settings, const QList<int>& channels) {
    QJsonArray channelList;
    for (int channel : channels)
        channelList << channel;
    return compact({{QStringLiteral("type"), QStringLiteral("result")},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("outcome"), QString(outcomeName(outcome))},
                    {QStringLiteral("reason"), reason},
                    {QStringLiteral("settings"), settings ? QJsonValue(settingsJson(*settings)) : QJsonValue()},
                    {QStringLiteral("channels"), channelList}});
}

// Keeps whichever outcome ranks worse, from Confirmed (best) through Superseded, NotApplied and
// Unanswered to Refused (worst); on a tie the first argument is kept. For example, Superseded with
// NotApplied gives NotApplied, and a value outside the enum ranks as Refused.
WebOutcome worseOutcome(WebOutcome one, WebOutcome other) {
    const auto rank = [](WebOutcome outcome) {
        switch (outcome) {
        case WebOutcome::Confirmed:
            return 0;
        case WebOutcome::Superseded:
            return 1;
        case WebOutcome::NotApplied:
            return 2;
        case WebOutcome::Unanswered:
            return 3;
        case WebOutcome::Refused:
            return 4;
        }
        return 4;
    };
    return rank(other) > rank(one) ? other : one;
}

// Each group becomes an array of its channel numbers in the same order, so groups {1, 2} and {3,
// 4} give [[1, 2], [3, 4]].
QJsonArray linksJson(const QList<QList<int>>& links) {
    QJsonArray groups;
    for (const QList<int>& group : links) {
        QJsonArray channels;
        for (int channel : group)
            channels << channel;
        groups << channels;
    }
    return groups;
}

// This is the pushed form, with seq; linksMessage below answers one request and carries its id
// instead.
QByteArray channelLinksMessage(quint64 seq, const QString& amplifier, const QList<QList<int>>& links) {
    return compact({{QStringLiteral("type"), QStringLiteral("channelLinks")},
                    {QStringLiteral("seq"), double(seq)},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("links"), linksJson(links)}});
}

QByteArray linksMessage(const QJsonValue& id, const QString& amplifier, const QList<QList<int>>& links) {
    return compact({{QStringLiteral("type"), QStringLiteral("links")},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("links"), linksJson(links)}});
}

// The reason a refused retry carries.
const QString notDownText = QStringLiteral("the amplifier's link is not down: there is nothing to retry");

// reason is an empty string when retrying, so only a refused retry gives one.
QByteArray retryMessage(const QJsonValue& id, const QString& amplifier, bool retrying) {
    return compact({{QStringLiteral("type"), QStringLiteral("retry")},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("retrying"), retrying},
                    {QStringLiteral("reason"), retrying ? QString() : notDownText}});
}

// id is written as given, null included, so the client can match the error to its request.
QByteArray errorMessage(const QJsonValue& id, const QString& error) {
    return compact({{QStringLiteral("type"), QStringLiteral("error")},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("error"), error}});
}

QByteArray pongMessage(const QJsonValue& id) {
    return compact({{QStringLiteral("type"), QStringLiteral("pong")}, {QStringLiteral("id"), id}});
}

// Carries neither id nor seq, only the access level's name and the reason.
QByteArray accessMessage(WebAccess access, const QString& reason) {
    return compact({{QStringLiteral("type"), QStringLiteral("access")},
                    {QStringLiteral("access"), QString(accessName(access))},
                    {QStringLiteral("reason"), reason}});
}

// The pushed form, with seq; nameMessage below answers one request with its id. An empty name is
// written as "" and not as null.
QByteArray channelNameMessage(quint64 seq, const QString& amplifier, int channel, const QString& name) {
    return compact({{QStringLiteral("type"), QStringLiteral("channelName")},
                    {QStringLiteral("seq"), double(seq)},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("channel"), channel},
                    {QStringLiteral("name"), name}});
}

QByteArray nameMessage(const QJsonValue& id, const QString& amplifier, int channel, const QString& name) {
    return compact({{QStringLiteral("type"), QStringLiteral("name")},
                    {QStringLiteral("id"), id},
                    {QStringLiteral("amplifier"), amplifier},
                    {QStringLiteral("channel"), channel},
                    {QStringLiteral("name"), name}});
}
