#pragma once

#include "AmplifierState.h"
#include "StateFileFormat.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <map>

// Each amplifier's last confirmed settings, by the amplifier's name, as the state file "settings.json" keeps them:
// {"amplifiers": {"stage-left": {"settings": "<the 28-character settings string>", "time": "2026-12-14T05:10:00Z"}}}
// time is when they were last confirmed.
struct KnownSettings {
    AmplifierState state;
    QDateTime time;

    bool operator==(const KnownSettings&) const = default;
};
using KnownRack = std::map<QString, KnownSettings>;

const StateFileFormat& knownSettingsFormat();
QJsonObject knownRackJson(const KnownRack& rack);
// The whole rack or nothing, with why in `error`.
std::optional<KnownRack> knownRackFrom(const QJsonObject& content, QString& error);
