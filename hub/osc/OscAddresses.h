#pragma once

#include "DeviceCommand.h"

#include <QByteArrayView>

#include <array>

// The OSC addresses of the hub, named once for the reader of requests and the writer of feedback:
// /ostrel/AMP/CH/ROW (and /ostrel/AMP/CH/gain/norm, /ostrel/AMP/CH/limit/norm, .../gain/step, .../limit/step),
// /ostrel/AMP/CH/name, /ostrel/AMP/get, /ostrel/AMP/link,
// /ostrel/AMP/links, /ostrel/AMP/retry, /ostrel/AMP/changed, /ostrel/subscribe, /ostrel/reply, /ostrel/error and the
// scenes' addresses below.
namespace OscAddresses {

inline constexpr QByteArrayView root{"ostrel"};
inline constexpr QByteArrayView error{"/ostrel/error"};
inline constexpr QByteArrayView subscribe{"/ostrel/subscribe"};
inline constexpr QByteArrayView reply{"/ostrel/reply"};
inline constexpr QByteArrayView get{"get"};
inline constexpr QByteArrayView link{"link"};
inline constexpr QByteArrayView retry{"retry"};
inline constexpr QByteArrayView links{"links"};
inline constexpr QByteArrayView changed{"changed"};
inline constexpr QByteArrayView norm{"norm"};
inline constexpr QByteArrayView step{"step"};
inline constexpr QByteArrayView notApplied{"notapplied"};
inline constexpr QByteArrayView name{"name"};
inline constexpr QByteArrayView allChannels{"*"};
// /ostrel/scene/recall and /ostrel/scene/save (one string, the scene's name), answered to the sender's reply port
// as /ostrel/scene/recalled (name, confirmed, not confirmed, left or not recalled) and /ostrel/scene/saved (name).
inline constexpr QByteArrayView scene{"scene"};
inline constexpr QByteArrayView sceneRecall{"/ostrel/scene/recall"};
inline constexpr QByteArrayView sceneSave{"/ostrel/scene/save"};
inline constexpr QByteArrayView sceneRecalled{"/ostrel/scene/recalled"};
inline constexpr QByteArrayView sceneSaved{"/ostrel/scene/saved"};

// The words of /ostrel/AMP/link.
inline constexpr QByteArrayView linkUp{"up"};
inline constexpr QByteArrayView linkDown{"down"};
inline constexpr QByteArrayView linkUpdating{"updating"};

// The words of /ostrel/AMP/links besides groups of channels ("1-2,3-4").
inline constexpr QByteArrayView linksAll{"all"};
inline constexpr QByteArrayView linksNone{"none"};

// The words a switch takes as a string.
inline constexpr QByteArrayView switchOn{"on"};
inline constexpr QByteArrayView switchOff{"off"};

// One ROW of a channel: a level (0 to maxLevel) or a switch (0 or 1).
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

} // namespace OscAddresses
