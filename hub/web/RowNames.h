#pragma once

#include "DeviceCommand.h"

#include <QLatin1StringView>
#include <array>
#include <optional>

// The six rows of a channel as the browser page, the JSON interface and ostrel-ctl name them: gain and limit carry
// levels (0 to 66 dB, 0 to 18 as minus dBFS), the other four are switches (true/false in JSON).
struct RowName {
    ChannelSetting setting;
    QLatin1StringView name;
    int maxValue; // 1 for a switch
};

// clang-format off
inline constexpr std::array<RowName, 6> rowNames{{
    {ChannelSetting::Gain,    QLatin1StringView("gain"),    AmplifierState::maxGain},
    {ChannelSetting::Limit,   QLatin1StringView("limit"),   AmplifierState::maxLimit},
    {ChannelSetting::Limiter, QLatin1StringView("limiter"), 1},
    {ChannelSetting::Phantom, QLatin1StringView("phantom"), 1},
    {ChannelSetting::Pad,     QLatin1StringView("pad"),     1},
    {ChannelSetting::Filter,  QLatin1StringView("filter"),  1},
}};
// clang-format on

inline bool isSwitchRow(ChannelSetting setting) {
    return setting != ChannelSetting::Gain && setting != ChannelSetting::Limit;
}

QLatin1StringView rowName(ChannelSetting setting);
std::optional<RowName> rowNamed(QStringView name);
