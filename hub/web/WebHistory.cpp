/*
 * Builds the history as the web front sends it: historyJson holds every entry in the given order
 * with the newest number, and historyMessage adds the WebSocket type and any request id, written
 * compactly.
 */
#include "WebHistory.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject historyJson(const QList<HistoryEntry>& entries, quint64 last) {
    QJsonArray list;
    for (const HistoryEntry& entry : entries)
        list << historyEntryJson(entry);
    // last is written as a JSON double, so it stays exact only up to 2^53.
    return {{QStringLiteral("entries"), list}, {QStringLiteral("last"), double(last)}};
}

QByteArray historyMessage(const QJsonValue& id, const QList<HistoryEntry>& entries, quint64 last) {
    QJsonObject message = historyJson(entries, last);
    message.insert(QStringLiteral("type"), QStringLiteral("history"));
    // Only an undefined id leaves the key out, which is how a pushed entry goes without "id"; a
    // null id is still written as null.
    if (!id.isUndefined())
        message.insert(QStringLiteral("id"), id);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
