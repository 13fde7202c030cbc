#pragma once

#include "AmplifierState.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Which of a channel's six settings a setting command changes.
enum class ChannelSetting { Gain, Limit, Limiter, Phantom, Pad, Filter };

// One setting command: "ph2=on" is channel 2, Phantom, value 1.
struct SettingCommand {
    int channel = 1; // 1..4, as on the wire
    ChannelSetting setting = ChannelSetting::Gain;
    int value = 0; // the level, or 0 for "off" and 1 for "on"

    bool operator==(const SettingCommand&) const = default;
};

// What one line from the program asks for.
struct DeviceCommand {
    enum class Kind { Setting, Dump, Refused };

    Kind kind = Kind::Refused;
    SettingCommand setting; // when kind is Setting
    QString refusal;        // when kind is Refused: why, for the log
};

// Reads one line exactly as received, line end included. Only the forms the program sends are accepted:
// "g", "l", "ph", "p" or "f", a channel digit 1..4, "=", then a decimal level (g: 0..66, l: 0..18; no sign, no
// leading zero) or, for l, ph, p and f, "on" or "off"; then CR LF. "dump" CR LF asks for the settings.
DeviceCommand parseDeviceCommand(QByteArrayView line);

// Changes the one setting the command names.
void applySettingCommand(AmplifierState& state, const SettingCommand& command);

// What a channel holds for one setting, as a setting command carries it: the level, or 0 for off and 1 for on.
int settingValue(const ChannelSettings& channel, ChannelSetting setting);

// "gain", "limit", "limiter", "phantom", "pad" or "filter": the setting's name in the hub's words, and the setting of
// such a name.
QString channelSettingName(ChannelSetting setting);
std::optional<ChannelSetting> channelSettingNamed(const QString& name);

// "gain of channel 2 = 66", "phantom of channel 1 = on": the command in words, for the log.
QString describeSettingCommand(const SettingCommand& command);
