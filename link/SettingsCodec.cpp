/*
 * Decodes the 28-character settings string into one list index per selector: four flags from each
 * channel's five-character group, then one gain and one limit character per channel. A position
 * past the string's end, or a value outside a selector's range, gives an empty optional.
 */
#include "SettingsCodec.h"

namespace {

// The character at a 0-based position of the settings string, as its 8-bit code.
std::optional<int> codeAt(QByteArrayView settings, int position) {
    if (position >= settings.size())
        return std::nullopt;
    return static_cast<unsigned char>(settings[position]);
}

std::optional<int> level(std::optional<int> code, int lastIndex) {
    if (!code)
        return std::nullopt;
    const int index = *code - '0';
    // '/' is one below '0', so it passes as -1. For a gain, 'r' gives 66 and is kept, while 's'
    // gives 67 and is dropped.
    if (index < -1 || index > lastIndex)
        return std::nullopt;
    return index;
}

std::optional<int> flag(std::optional<int> code) {
    if (!code)
        return std::nullopt;
    // A non-digit counts as Off rather than as missing, while '2' to '9' give no value.
    if (*code < '0' || *code > '9')
        return 0;
    const int digit = *code - '0';
    if (digit > 1)
        return std::nullopt; // only "Off" and "On" exist
    return digit;
}

} // namespace

RemoteSettings decodeRemoteSettings(QByteArrayView settings) {
    RemoteSettings result;
    for (int c = 0; c < channelCount; ++c) {
        const int group = 5 * c; // the group's first character is not read
        result.setIndex(SelectorArray::LimitOnOff, c, flag(codeAt(settings, group + 1)));
        result.setIndex(SelectorArray::Phantom, c, flag(codeAt(settings, group + 2)));
        result.setIndex(SelectorArray::Pad, c, flag(codeAt(settings, group + 3)));
        result.setIndex(SelectorArray::Filter, c, flag(codeAt(settings, group + 4)));
        result.setIndex(SelectorArray::Gain, c, level(codeAt(settings, 20 + c), 66));
        result.setIndex(SelectorArray::Limit, c, level(codeAt(settings, 24 + c), 18));
    }
    return result;
}
