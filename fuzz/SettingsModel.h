#pragma once

#include "SelectorBank.h"

#include <QByteArrayView>
#include <optional>

// What the settings string says for one selector, written straight from its layout and kept apart from the program's
// decoder: four groups of five characters (one unread, then the limiter, phantom, pad and filter flags), then four
// gains and four limits. A level is the character code minus 48, -1 ("/") meaning no entry; a flag is its decimal
// digit, 0 for a character that is no digit. Nothing means "keep the current entry": no such character, or a value
// beyond the selector's list.
inline std::optional<int> modelSetting(QByteArrayView settings, SelectorArray array, int member) {
    int position = 0;
    bool level = false;
    int last = 1;
    switch (array) {
    case SelectorArray::Gain:
        position = 20 + member, level = true, last = 66;
        break;
    case SelectorArray::Limit:
        position = 24 + member, level = true, last = 18;
        break;
    case SelectorArray::LimitOnOff:
        position = 5 * member + 1;
        break;
    case SelectorArray::Phantom:
        position = 5 * member + 2;
        break;
    case SelectorArray::Pad:
        position = 5 * member + 3;
        break;
    case SelectorArray::Filter:
        position = 5 * member + 4;
        break;
    }
    if (position >= settings.size())
        return std::nullopt;
    const int code = static_cast<unsigned char>(settings[position]);
    int value = 0;
    if (level)
        value = code - 48;
    else if (code >= '0' && code <= '9')
        value = code - '0';
    if (value < -1 || value > last || (!level && value < 0))
        return std::nullopt;
    return value;
}
