#pragma once

#include "AmplifierState.h"
#include "DeviceCommand.h"
#include "MqttMessage.h"

#include <QList>
#include <QString>

#include <optional>

// The amplifiers' state as retained messages of the topic tree (MqttTopics.h), in plain values: a level as its
// number ("40"), a switch as "on" or "off".
QByteArray mqttSettingPayload(ChannelSetting setting, int value);

// Every setting of the amplifier, channel by channel, row by row: 24 messages.
QList<MqttMessage> mqttSettingsMessages(const QString& hub, const QString& amplifier, const AmplifierState& state);
// Only the settings that differ between before and now, in the same order.
QList<MqttMessage> mqttChangedSettingsMessages(const QString& hub, const QString& amplifier,
                                               const AmplifierState& before, const AmplifierState& now);
// ostrel/HUB/AMP/link with its word (MqttTopics::linkUp ...).
MqttMessage mqttLinkMessage(const QString& hub, const QString& amplifier, QByteArrayView word);
// ostrel/HUB/AMP/CH/name with the channel's name. A channel without one gets an empty retained message, with which
// the broker forgets the name it kept: a subscriber that comes later finds no name there, one subscribed now sees
// the empty payload.
MqttMessage mqttNameMessage(const QString& hub, const QString& amplifier, int channel, const QString& name);
// ostrel/HUB/status: online, or offline (also the hub's last will).
MqttMessage mqttStatusMessage(const QString& hub, bool online);
// Empty retained messages on the amplifier's link, setting and name topics: the broker forgets them (an amplifier
// removed from the configuration).
QList<MqttMessage> mqttClearedMessages(const QString& hub, const QString& amplifier);

// The outcome of one change taken on a set topic, as ostrel/HUB/result carries it:
//   {"topic": "ostrel/HUB/AMP/CH/ROW/set", "payload": "40", "outcome": "confirmed", "amplifier": "AMP",
//    "channel": 2, "setting": "gain", "value": 40, "reason": "..."}
// "amplifier", "channel", "setting" and "value" are there once the change was read (for a change that followed a
// channel link, the linked channel's); "reason" is there unless confirmed or superseded. "value" is the value asked
// for, or for a step refused before it was known, the step. A name's result has "channel" and, once it was read,
// "name" instead of "setting" and "value":
//   {"topic": "ostrel/HUB/AMP/2/name/set", "payload": "Kick In", "outcome": "confirmed", "amplifier": "AMP",
//    "channel": 2, "name": "Kick In"}
struct MqttResult {
    QByteArray topic;   // the set topic the change came on
    QByteArray payload; // as it came (at most maxResultPayload bytes of it)
    QByteArrayView outcome;
    QString amplifier; // empty: the change named none the hub knows
    std::optional<SettingCommand> command;
    QString reason;
    int nameChannel = 0;         // for a name: its channel
    std::optional<QString> name; // for a name: the name asked for, once read
};
MqttMessage mqttResultMessage(const QString& hub, const MqttResult& result);
