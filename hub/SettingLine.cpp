/*
 * Checks that a setting command lies within the amplifier's ranges, and renders it as a protocol
 * line through the selector array that carries its setting.
 */
#include "SettingLine.h"

#include "Protocol.h"

namespace {

SelectorArray selectorArrayOf(ChannelSetting setting) {
    switch (setting) {
    case ChannelSetting::Gain:
        return SelectorArray::Gain;
    case ChannelSetting::Limit:
        return SelectorArray::Limit;
    case ChannelSetting::Limiter:
        return SelectorArray::LimitOnOff;
    case ChannelSetting::Phantom:
        return SelectorArray::Phantom;
    case ChannelSetting::Pad:
        return SelectorArray::Pad;
    case ChannelSetting::Filter:
        return SelectorArray::Filter;
    }
    // Only a value outside the enumerators gets here, and it is sent as gain.
    return SelectorArray::Gain;
}

} // namespace

bool isValidSetting(const SettingCommand& command) {
    // No setting takes a negative value, so the switch below only checks each setting's upper
    // bound.
    if (command.channel < 1 || command.channel > AmplifierState::channelCount || command.value < 0)
        return false;
    switch (command.setting) {
    case ChannelSetting::Gain:
        return command.value <= AmplifierState::maxGain;
    case ChannelSetting::Limit:
        return command.value <= AmplifierState::maxLimit;
    case ChannelSetting::Limiter:
    case ChannelSetting::Phantom:
    case ChannelSetting::Pad:
    case ChannelSetting::Filter:
        return command.value <= 1;
    }
    return false;
}

QByteArray settingLine(const SettingCommand& command) {
    // The protocol counts channels from 0, so channel 2 goes out as index 1.
    return settingCommand(selectorArrayOf(command.setting), command.channel - 1, command.value);
}
