#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// A snapshot file: a JSON object with "format": "ostrel-snapshot", "version": 1, the host it came from, the time it
// was taken (UTC, ISO 8601), the settings in named form (see namedSettings) and the raw 28-character settings string.
// The named values are what restore and diff use; the raw string is kept for people and for other tools.
struct Snapshot {
    static constexpr int version = 1;

    QString host;
    QDateTime time;
    RemoteSettings settings;
    QByteArray raw;
};

QByteArray snapshotJson(const Snapshot& snapshot);

// The snapshot in a file, or why it is rejected (`error`).
std::optional<Snapshot> readSnapshot(const QString& path, QString& error);
