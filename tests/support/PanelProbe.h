#pragma once

#include "Panel.h"

#include <QByteArray>
#include <QList>

// A settings string with a different value in every channel: channel 1 limiter and phantom on, gain 12, limit 18;
// channel 2 pad and filter on, gain 30, limit 0; channel 3 limiter and pad on, gain 0, limit 9; channel 4 all off,
// gain 66, limit 17.
inline const QByteArray exampleSettings = "01100000110101000000<N0rB09A";

// The list indexes that exampleSettings gives, by array in the order of allSelectorArrays, then by channel.
inline const QList<int> exampleIndexes{12, 30, 0, 66, 18, 0, 9, 17, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0};

// Every selector's list index, in the order of exampleIndexes.
inline QList<int> selectorIndexes(const Panel& panel) {
    QList<int> indexes;
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member)
            indexes << panel.selectors.at(array, member).index();
    }
    return indexes;
}

inline bool allSelectorsEnabled(const Panel& panel) {
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            if (!panel.selectors.at(array, member).isEnabled())
                return false;
        }
    }
    return true;
}
