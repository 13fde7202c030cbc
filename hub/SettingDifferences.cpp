/*
 * Turns the differences between a wanted and an actual amplifier state into setting commands that
 * carry the wanted values.
 */
#include "SettingDifferences.h"

QList<SettingCommand> commandsToMatch(const AmplifierState& wanted, const AmplifierState& actual) {
    static constexpr ChannelSetting rows[]{ChannelSetting::Gain,    ChannelSetting::Limit, ChannelSetting::Limiter,
                                           ChannelSetting::Phantom, ChannelSetting::Pad,   ChannelSetting::Filter};
    QList<SettingCommand> commands;
    for (int channel = 0; channel < AmplifierState::channelCount; ++channel) {
        for (const ChannelSetting row : rows) {
            const int value = settingValue(wanted.channels[size_t(channel)], row);
            // The loop counts channels from 0 and the command counts them from 1, so a gain that
            // differs at index 2 becomes SettingCommand{3, Gain, wanted value}.
            if (value != settingValue(actual.channels[size_t(channel)], row))
                commands << SettingCommand{channel + 1, row, value};
        }
    }
    return commands;
}
