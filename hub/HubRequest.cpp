/*
 * Turns a request's requester and its refusal into the words that the log and the fronts show. One
 * function strips the connection's port from a requester's description; the other gives each
 * Refusal a fixed phrase.
 */
#include "HubRequest.h"

#include <QRegularExpression>

QString requesterWithoutPort(QString description) {
    static const QRegularExpression port(QStringLiteral(":[0-9]+$"));
    return description.remove(port);
}

QString refusalText(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
        // None has no words, which is the empty string that a confirmed end carries as its reason.
        return {};
    case Refusal::NotValid:
        return QStringLiteral("not a valid setting");
    case Refusal::UnknownAmplifier:
        return QStringLiteral("no such amplifier");
    case Refusal::UnknownClient:
        return QStringLiteral("unknown client");
    case Refusal::LinkDown:
        return QStringLiteral("the amplifier is not connected");
    case Refusal::Updating:
        return QStringLiteral("the amplifier is taking an update");
    case Refusal::QueueFull:
        return QStringLiteral("the amplifier's queue is full");
    case Refusal::ShareFull:
        return QStringLiteral("the client's share of the queue is full");
    case Refusal::Stopping:
        return QStringLiteral("the hub is stopping");
    case Refusal::Removed:
        return QStringLiteral("the amplifier was removed from the configuration");
    case Refusal::Readdressed:
        return QStringLiteral("the amplifier's address was changed in the configuration");
    case Refusal::SettingsUnknown:
        return QStringLiteral("the amplifier's settings are not known yet");
    }
    // This is reached only for a value outside the listed enumerators, which also gets an empty
    // string.
    return {};
}
