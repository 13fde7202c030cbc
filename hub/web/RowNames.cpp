/*
 * Maps between channel settings and their row names by linear search of the table; an unknown name
 * or setting gives nullopt or an empty view.
 */
#include "RowNames.h"

QLatin1StringView rowName(ChannelSetting setting) {
    for (const RowName& row : rowNames) {
        if (row.setting == setting)
            return row.name;
    }
    return {};
}

std::optional<RowName> rowNamed(QStringView name) {
    for (const RowName& row : rowNames) {
        if (name == row.name)
            return row;
    }
    return std::nullopt;
}
