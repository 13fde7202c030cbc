#pragma once

#include "StateFileFormat.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// A channel's name as the operator gives it ("Kick In"): at most maxChannelNameLength characters, no control
// character, valid Unicode (no half of a UTF-16 pair); empty means the channel has none. The hub's core takes only such
// names, and the state file only keeps them.
constexpr int maxChannelNameLength = 32;
// Why the text cannot be a channel's name, in words; empty when it can.
QString channelNameProblem(const QString& name);

// Each amplifier's channel names, by the amplifier's name, four per amplifier (channel 1 first, "" for none), as the
// state file "names.json" keeps them: {"amplifiers": {"stage-left": ["Kick In", "", "Snare", ""]}}. Kept by name, so
// that an amplifier that leaves the configuration and comes back finds its names again.
using ChannelNameRack = std::map<QString, QStringList>;

const StateFileFormat& channelNamesFormat();
QJsonObject channelNamesJson(const ChannelNameRack& rack);
// The whole rack or nothing, with why in `error`.
std::optional<ChannelNameRack> channelNamesFrom(const QJsonObject& content, QString& error);
