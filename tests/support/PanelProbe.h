/*
 * Reads every selector of a Panel, array by array and channel by channel, so tests can compare it
 * with exampleIndexes or check that all selectors are enabled.
 */
#pragma once

#include "ExampleSettings.h"
#include "Panel.h"

#include <QByteArray>
#include <QList>

// Every selector's list index, in the order of exampleIndexes.
inline QList<int> selectorIndexes(const Panel& panel) {
    QList<int> indexes;
    for (SelectorArray array : allSelectorArrays) {
        // Inner loop over channels, so each array's channelCount members stay together in the
        // list.
        for (int member = 0; member < channelCount; ++member)
            indexes << panel.selectors.at(array, member).index();
    }
    return indexes;
}

inline bool allSelectorsEnabled(const Panel& panel) {
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            // Stops at the first disabled selector; any single one makes the result false.
            if (!panel.selectors.at(array, member).isEnabled())
                return false;
        }
    }
    return true;
}
