#pragma once

#include "ChangeHistory.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

// The history of changes as the web front gives it (each entry as historyEntryJson() writes it, oldest first):
// {"entries": [...], "last": 41} over HTTP (last: the newest entry's number, 0 for none), and over the WebSocket
// {"type": "history", "id": 12, "entries": [...], "last": 41}, the answer to a history request, or without "id" when
// the hub pushes a new entry.
QJsonObject historyJson(const QList<HistoryEntry>& entries, quint64 last);
QByteArray historyMessage(const QJsonValue& id, const QList<HistoryEntry>& entries, quint64 last);
