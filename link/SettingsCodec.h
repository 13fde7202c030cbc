#pragma once

#include "SelectorBank.h"

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <optional>

// The settings request, and the reply to it: "d", three characters that are not read, then the 28-character
// settings string. The string holds one group of five characters per channel (one not read, then the limiter,
// phantom, pad and filter flags), then the four gains and the four limits, one character each.
inline constexpr QByteArrayView settingsRequest{"dump\r\n"};
inline constexpr int remoteSettingsReplyLength = 32;
inline constexpr int remoteSettingsLength = 28;

// The list index the amplifier reports for each selector; nothing where the string gives a value outside the
// selector's list, so that selector keeps its current entry.
class RemoteSettings {
public:
    std::optional<int> index(SelectorArray array, int member) const { return m_indexes[slot(array, member)]; }
    void setIndex(SelectorArray array, int member, std::optional<int> index) { m_indexes[slot(array, member)] = index; }

private:
    static std::size_t slot(SelectorArray array, int member) {
        return static_cast<std::size_t>(array) * channelCount + static_cast<std::size_t>(member);
    }
    std::array<std::optional<int>, 6 * channelCount> m_indexes;
};

// Levels (Gain, Limit) are the character code minus 48, so "0" is 0, "B" is 18, "r" is 66 and "/" is -1 (no entry
// chosen). Flags are the character's value as a decimal digit, 0 for a character that is not a digit. A string
// shorter than 28 characters leaves the selectors it does not reach without a value.
RemoteSettings decodeRemoteSettings(QByteArrayView settings);
