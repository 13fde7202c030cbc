#pragma once

#include "DeviceCommand.h"
#include "Snapshot.h"
#include "StateFileFormat.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <map>
#include <optional>

// The recall safes of one channel: the whole channel, or some of its rows (indexed by ChannelSetting). A recall
// leaves what is safe as it is.
struct ChannelSafes {
    bool channel = false;
    std::array<bool, 6> rows{};

    bool covers(ChannelSetting setting) const { return channel || rows[size_t(setting)]; }
    bool any() const;
    bool operator==(const ChannelSafes&) const = default;
};
using AmplifierSafes = std::array<ChannelSafes, AmplifierState::channelCount>;
// By the amplifier's name, as configured.
using SafeRack = std::map<QString, AmplifierSafes>;

// The scenes and the recall safes, as the state file "scenes.json" keeps them:
// {"scenes": [<a snapshot, as snapshot/ writes it, with its "scene" name and each amplifier's name>, ...],
//  "safes": {"stage-left": [["channel"], ["gain", "pad"], [], []]}}
// A safe is the word "channel" or a row's name ("gain", "limit", "limiter", "phantom", "pad", "filter").
struct KeptScenes {
    QList<Snapshot> scenes; // in the order they were saved; names unique
    SafeRack safes;         // amplifiers without a safe are left out
};

// A scene's name: 1 to 64 characters, no control characters, valid Unicode. Why not, or nothing.
QString sceneNameProblem(const QString& name);

const StateFileFormat& keptScenesFormat();
QJsonObject keptScenesJson(const KeptScenes& kept);
// All of it or nothing, with why in `error`.
std::optional<KeptScenes> keptScenesFrom(const QJsonObject& content, QString& error);

// One amplifier's safes as JSON (a list of four lists of words) and back; back gives nothing for anything else.
QJsonValue amplifierSafesJson(const AmplifierSafes& safes);
std::optional<AmplifierSafes> amplifierSafesFrom(const QJsonValue& value);
// "channel" and the rows' names: the words of a safe.
extern const QString channelSafeWord;
QString rowSafeWord(ChannelSetting setting);
std::optional<ChannelSetting> settingOfSafeWord(const QString& word);
