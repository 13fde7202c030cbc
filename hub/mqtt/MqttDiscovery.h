#pragma once

#include "MqttMessage.h"

#include <QList>
#include <QString>
#include <QStringList>

// Home Assistant's MQTT discovery (--mqtt-discovery): retained config messages under
// homeassistant/COMPONENT/ostrel_HUB_AMP/OBJECT/config that make each amplifier a device with, per channel, a number
// for gain and limit and a switch for limiter, pad and filter, and for phantom power a switch when it may be switched
// over MQTT, otherwise a binary sensor that only shows it. Each names the state and set topics of MqttTopics.h and is
// available while the hub is online and the amplifier's link is up. An entity's name holds the channel's name where it
// has one ("Channel 2 (Kick In) gain"); a renamed channel's configs are published again, which Home Assistant takes
// as a new name for the same entities (their unique ids stay).
inline constexpr QByteArrayView discoveryPrefix{"homeassistant"};

// Every channel's configs; channelNames holds the four channels' names in order ("" for none).
QList<MqttMessage> mqttDiscoveryMessages(const QString& hub, const QString& amplifier, const QStringList& channelNames,
                                         bool allowPhantom);
// One channel's: its six entities and the removal of phantom power's other form.
QList<MqttMessage> mqttChannelDiscoveryMessages(const QString& hub, const QString& amplifier, int channel,
                                                const QString& channelName, bool allowPhantom);
// Empty retained messages on every config topic the amplifier may have had: Home Assistant removes those entities
// (phantom's other form, an amplifier removed from the configuration).
QList<MqttMessage> mqttDiscoveryRemovals(const QString& hub, const QString& amplifier);
