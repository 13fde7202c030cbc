/*
 * Turns an AmplifierState into the 28-character settings string and back: the encoder writes each
 * channel's five-character group, then all gains, then all limits, and the decoder reads the same
 * positions, checks each character and reports the first one that breaks the rules.
 */
#include "SettingsString.h"

namespace {

constexpr int groupLength = 5;
// Gains occupy positions 20 to 23 and limits 24 to 27, after four groups of five.
constexpr int gainsAt = 20;
constexpr int limitsAt = 24;

char levelCharacter(int value) {
    // A level of 9 becomes '9'; the decoder undoes this by subtracting '0'.
    return char('0' + value);
}

char flagCharacter(bool on) {
    return on ? '1' : '0';
}

} // namespace

QByteArray encodeSettings(const AmplifierState& state, const GroupLeads& leads) {
    QByteArray text;
    text.reserve(settingsStringLength);
    for (int c = 0; c < AmplifierState::channelCount; ++c) {
        const ChannelSettings& channel = state.channels[c];
        text += leads[c];
        text += flagCharacter(channel.limiter);
        text += flagCharacter(channel.phantom);
        text += flagCharacter(channel.pad);
        text += flagCharacter(channel.filter);
    }
    for (const ChannelSettings& channel : state.channels)
        text += levelCharacter(channel.gain);
    for (const ChannelSettings& channel : state.channels)
        text += levelCharacter(channel.limit);
    return text;
}

DecodedSettings decodeSettings(const QByteArray& text) {
    DecodedSettings decoded;
    if (text.size() != settingsStringLength) {
        decoded.error =
            QStringLiteral("a settings string has %1 characters, not %2").arg(settingsStringLength).arg(text.size());
        return decoded;
    }
    // Only the first bad character is reported; a flag that is neither '0' nor '1' still reads as
    // off.
    auto flag = [&](int position, bool& target) {
        const char character = text[position];
        if (character != '0' && character != '1' && decoded.ok())
            decoded.error = QStringLiteral("character %1 is a flag and must be 0 or 1").arg(position + 1);
        target = character == '1';
    };
    auto level = [&](int position, int maximum, int& target) {
        // The quint8 cast keeps bytes above 127 from turning negative, so they come out as large
        // positive values; a character below '0' gives a negative value.
        const int value = int(quint8(text[position])) - '0';
        if ((value < 0 || value > maximum) && decoded.ok())
            decoded.error = QStringLiteral("character %1 is a level and must stand for 0 to %2 (\"0\" to \"%3\")")
                                .arg(position + 1)
                                .arg(maximum)
                                .arg(QChar(levelCharacter(maximum)));
        target = value;
    };
    for (int c = 0; c < AmplifierState::channelCount; ++c) {
        ChannelSettings& channel = decoded.state.channels[c];
        // Channel 2's group starts at 10: its lead is at 10 and its phantom flag at 12, which an
        // error reports as character 13.
        const int group = c * groupLength;
        decoded.leads[c] = text[group];
        flag(group + 1, channel.limiter);
        flag(group + 2, channel.phantom);
        flag(group + 3, channel.pad);
        flag(group + 4, channel.filter);
        level(gainsAt + c, AmplifierState::maxGain, channel.gain);
        level(limitsAt + c, AmplifierState::maxLimit, channel.limit);
    }
    // A rejected string yields a default state, though the leads read so far stay.
    if (!decoded.ok())
        decoded.state = {};
    return decoded;
}
