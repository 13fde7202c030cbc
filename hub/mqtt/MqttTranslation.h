#pragma once

#include "ChannelNames.h"
#include "DeviceCommand.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// What one message on a set topic asks of the hub.
struct MqttRequest {
    enum class Kind {
        Change,  // one setting of one channel (and of those linked with it), for the core to queue
        Name,    // a channel's new name, for the core to check and keep
        Refused, // nothing for the amplifier; the reason goes out as a result
    };

    Kind kind = Kind::Refused;
    int amplifier = -1;       // the index into the amplifier names; for Refused, once the topic named one
    SettingCommand command;   // for a step, its value is the step with its sign
    bool commandRead = false; // command holds the change asked for (always for Change; for Refused, once read)
    bool step = false;        // a step from the value the channel is about to hold (gain and limit only)
    bool forName = false;     // a name's set topic: command.channel is the channel, and nothing else of command
    QString name;             // for Name: the name as it came ("" clears it)
    QString reason;           // for Refused, readable by whoever wired the automation
};

// What the translation needs to know of the hub: its id, the amplifiers' names in order (one removed from the
// configuration keeps its place with an empty name and is found by none) and whether phantom power may be switched.
struct MqttRules {
    QString hubId;
    QStringList amplifierNames;
    bool allowPhantom = false;
};

// The longest payload a setting's set topic takes; anything longer is refused unread.
inline constexpr qsizetype maxSetPayload = 32;
// The longest payload a name's set topic takes: the longest name with each character at its longest in UTF-8.
inline constexpr qsizetype maxNamePayload = maxChannelNameLength * 4;
// As much of a payload as its result shows: the longest any set topic takes.
inline constexpr qsizetype maxResultPayload = maxNamePayload;

// Reads a message on ostrel/HUB/AMP/CH/ROW/set. AMP is an amplifier's name, CH 1 to 4, ROW a row of MqttTopics.
// A level takes a whole number in its range ("40"; "40.0" and other decimals are rounded, as a slider sends them) or
// a step with its sign ("+3", "-3": at most the level's top either way, not 0); a switch takes "on"/"off",
// "true"/"false" or "1"/"0" in either case. Space around the value is ignored. A retained message (one published
// with the retain flag and handed again on every subscription), anything else, a value out of range and phantom power
// unless the rules allow it are refused with the reason.
// ostrel/HUB/AMP/CH/name/set takes the channel's name as UTF-8 text, as it came (no space trimmed; empty clears the
// name); text that is no UTF-8 or longer than any name is refused here, and the core's rule for names decides the rest.
MqttRequest translateMqttSet(QByteArrayView topic, QByteArrayView payload, bool retained, const MqttRules& rules);
