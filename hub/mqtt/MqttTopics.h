#pragma once

#include "DeviceCommand.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>

// The hub's topic tree, named once for the reader of changes and the writer of state:
//   ostrel/HUB/status             "online" or "offline" (the last will), retained
//   ostrel/HUB/AMP/link           "up", "connecting", "updating" or "down", retained
//   ostrel/HUB/AMP/CH/ROW         the confirmed value, retained: gain 0..66, limit 0..18, a switch "on" or "off"
//   ostrel/HUB/AMP/CH/ROW/set     a change: a value as above, or for gain and limit a step "+3" or "-3"
//   ostrel/HUB/AMP/CH/name        the channel's name as plain UTF-8 text, retained; a channel without one has no
//                                 retained message there (an empty one is published when a name is cleared)
//   ostrel/HUB/AMP/CH/name/set    a new name (empty clears it), under the core's rules for names
//   ostrel/HUB/result             the outcome of each change taken on a set topic (JSON), not retained
// HUB is the hub's id (--mqtt-id), AMP an amplifier's name, CH 1 to 4, ROW gain, limit, limiter, phantom, pad or
// filter.
namespace MqttTopics {
inline constexpr QByteArrayView root{"ostrel"};
inline constexpr QByteArrayView status{"status"};
inline constexpr QByteArrayView link{"link"};
inline constexpr QByteArrayView set{"set"};
inline constexpr QByteArrayView result{"result"};
inline constexpr QByteArrayView name{"name"};

inline constexpr QByteArrayView online{"online"};
inline constexpr QByteArrayView offline{"offline"};
inline constexpr QByteArrayView linkUp{"up"};
inline constexpr QByteArrayView linkConnecting{"connecting"};
inline constexpr QByteArrayView linkUpdating{"updating"};
inline constexpr QByteArrayView linkDown{"down"};
inline constexpr QByteArrayView switchOn{"on"};
inline constexpr QByteArrayView switchOff{"off"};

// The outcomes of a result message.
inline constexpr QByteArrayView confirmed{"confirmed"};
inline constexpr QByteArrayView refused{"refused"};
inline constexpr QByteArrayView unanswered{"unanswered"};
inline constexpr QByteArrayView superseded{"superseded"};
inline constexpr QByteArrayView notApplied{"notapplied"};

// One ROW of a channel: a level (0 to maxLevel) or a switch.
struct Row {
    QByteArrayView name;
    ChannelSetting setting;
    int maxLevel; // 0 for a switch
};
// clang-format off
inline constexpr std::array<Row, 6> rows{{
    {"gain",    ChannelSetting::Gain,    AmplifierState::maxGain},
    {"limit",   ChannelSetting::Limit,   AmplifierState::maxLimit},
    {"limiter", ChannelSetting::Limiter, 0},
    {"phantom", ChannelSetting::Phantom, 0},
    {"pad",     ChannelSetting::Pad,     0},
    {"filter",  ChannelSetting::Filter,  0},
}};
// clang-format on

const Row& rowOf(ChannelSetting setting);

// "ostrel/HUB/status", "ostrel/HUB/result".
QByteArray hubTopic(const QString& hub, QByteArrayView leaf);
// "ostrel/HUB/AMP/link".
QByteArray linkTopic(const QString& hub, const QString& amplifier);
// "ostrel/HUB/AMP/CH/ROW".
QByteArray settingTopic(const QString& hub, const QString& amplifier, int channel, ChannelSetting setting);
// "ostrel/HUB/AMP/CH/name".
QByteArray nameTopic(const QString& hub, const QString& amplifier, int channel);
// "ostrel/HUB/+/+/+/set": every set topic of the hub, for its one subscription.
QByteArray setFilter(const QString& hub);
} // namespace MqttTopics
