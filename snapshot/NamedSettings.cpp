/*
 * Converts RemoteSettings to and from a JSON object holding one row of channelCount values for
 * each selector array, keyed by settingRowName. Gain and limit rows hold whole numbers and every
 * other row holds booleans, while a value the settings lack is null in both directions.
 */
#include "NamedSettings.h"

#include "SettingText.h"

#include <QJsonArray>

namespace {

// Every array other than Gain and Limit is treated as an on/off switch.
bool isSwitch(SelectorArray array) {
    return array != SelectorArray::Gain && array != SelectorArray::Limit;
}

// The row name followed by the channel counted from 1, so member 0 is named with 1.
QString settingName(SelectorArray array, int member) {
    return settingRowName(array) + QString::number(member + 1);
}

} // namespace

// A negative index is written as null just as a missing one is; for a switch any nonzero index is
// true.
QJsonValue jsonValue(SelectorArray array, std::optional<int> index) {
    if (!index || *index < 0)
        return QJsonValue::Null;
    if (isSwitch(array))
        return *index != 0;
    return *index;
}

QJsonObject namedSettings(const RemoteSettings& settings) {
    QJsonObject named;
    for (SelectorArray array : allSelectorArrays) {
        QJsonArray values;
        for (int member = 0; member < channelCount; ++member)
            values << jsonValue(array, settings.index(array, member));
        named[settingRowName(array)] = values;
    }
    return named;
}

std::optional<RemoteSettings> settingsFromNamed(const QJsonObject& named, QString& error) {
    RemoteSettings settings;
    for (SelectorArray array : allSelectorArrays) {
        const QJsonValue row = named.value(settingRowName(array));
        // A missing row, one that is not an array and one of the wrong length all fail alike.
        if (!row.isArray() || row.toArray().size() != channelCount) {
            error = QStringLiteral("\"%1\" is not a list of %2 values").arg(settingRowName(array)).arg(channelCount);
            return std::nullopt;
        }
        const QJsonArray values = row.toArray();
        for (int member = 0; member < channelCount; ++member) {
            const QJsonValue value = values.at(member);
            const int top = settingRowTop(array);
            std::optional<int> index;
            if (isSwitch(array) && value.isBool())
                index = value.toBool() ? 1 : 0;
            else if (!isSwitch(array) && value.isDouble() && value.toDouble() == double(value.toInt(-1)) &&
                     value.toInt() >= 0 && value.toInt() <= top)
                index = value.toInt();
            else if (!value.isNull()) {
                error = isSwitch(array) ? QStringLiteral("%1 is true, false or null").arg(settingName(array, member))
                                        : QStringLiteral("%1 is a whole number from 0 to %2, or null")
                                              .arg(settingName(array, member))
                                              .arg(top);
                return std::nullopt;
            }
            // A null value reaches here with no index, so the member is stored as not given.
            settings.setIndex(array, member, index);
        }
    }
    return settings;
}
