#pragma once

#include <array>

// The settings of one of the amplifier's four microphone channels.
struct ChannelSettings {
    int gain = 0;  // dB, 0..66
    int limit = 0; // minus dBFS, 0..18
    bool limiter = false;
    bool phantom = false;
    bool pad = false;
    bool filter = false;

    bool operator==(const ChannelSettings&) const = default;
};

// Everything the amplifier remembers: channels[0] is channel 1 on the wire.
struct AmplifierState {
    static constexpr int channelCount = 4;
    static constexpr int maxGain = 66;
    static constexpr int maxLimit = 18;

    std::array<ChannelSettings, channelCount> channels{};

    bool operator==(const AmplifierState&) const = default;
};
