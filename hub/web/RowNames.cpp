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

int rowValue(const ChannelSettings& channel, ChannelSetting setting) {
    switch (setting) {
    case ChannelSetting::Gain:
        return channel.gain;
    case ChannelSetting::Limit:
        return channel.limit;
    case ChannelSetting::Limiter:
        return channel.limiter;
    case ChannelSetting::Phantom:
        return channel.phantom;
    case ChannelSetting::Pad:
        return channel.pad;
    case ChannelSetting::Filter:
        return channel.filter;
    }
    return 0;
}
