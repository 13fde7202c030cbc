#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// A snapshot file, the one format of kept settings: what `ostrel-ctl save` writes and `diff` and `restore` read, and
// what the hub exports and imports as a scene. A JSON object with "format": "ostrel-snapshot", the time it was taken
// (UTC, ISO 8601) and each amplifier's settings in named form (see NamedSettings.h) with its raw 28-character
// settings string, which is kept for people and other tools only.
//
// Version 1 holds one amplifier at the top level ("host", "settings", "raw"); version 2 holds a list of them under
// "amplifiers", each {"amplifier", "host", "settings", "raw"}. A snapshot of one amplifier is written as version 1,
// so that every reader takes it; one of several as version 2, which a reader of version 1 refuses rather than takes
// for one amplifier. Both may carry "amplifier" (the name a hub knows it by) and "scene" ({"name", "phantom"}: the
// scene's name and whether its recall may switch phantom power where the operator cannot confirm, over OSC); a
// reader of version 1 passes over both.
struct SnapshotAmplifier {
    QString name; // the hub's name for it; empty in a snapshot of ostrel-ctl
    QString host; // where it was read: "10.0.0.5", "10.0.0.5:10002", "[::1]:10001"
    RemoteSettings settings;
    QByteArray raw;
};

struct Snapshot {
    static constexpr int oneAmplifierVersion = 1;
    static constexpr int version = 2; // the newest this program reads

    QDateTime time;
    QString scene;        // empty when it is no scene
    bool phantom = false; // the scene's own flag: its recall may switch phantom power without an operator's confirm
    QList<SnapshotAmplifier> amplifiers; // at least one

    // The amplifier kept for the host a script names; the only one of a snapshot that holds one, whatever it names.
    const SnapshotAmplifier* forHost(const QString& host) const;
};

// Whether two hosts as scripts write them are one amplifier: the same address and port, written alike or not
// ("::1" and "[0::1]:10001"); a host name only as written.
bool sameHost(const QString& one, const QString& other);

QJsonObject snapshotObject(const Snapshot& snapshot);
QByteArray snapshotJson(const Snapshot& snapshot);

// The snapshot in a JSON object or in a file's bytes, read strictly, or why not (`error`, which begins with `name`,
// the file as the reader of the message knows it).
std::optional<Snapshot> snapshotFrom(const QJsonObject& object, const QString& name, QString& error);
std::optional<Snapshot> snapshotFromBytes(const QByteArray& bytes, const QString& name, QString& error);
