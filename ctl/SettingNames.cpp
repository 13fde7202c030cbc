/*
 * Turns selector rows and indices into the words scripts use, and reads them back. parseSetting()
 * reads a SETTING into SettingChange values with 0-based members. stepsTaken() turns steps into
 * absolute indices once the amplifier's settings are known, and changesToMatch() compares two
 * RemoteSettings selector by selector. The rest renders changes, channel lists and settings as
 * text, with "-" for any selector that has no value.
 */
#include "SettingNames.h"

#include "SettingText.h"

#include <QJsonArray>

#include <algorithm>

namespace {

QString shownValue(SelectorArray array, std::optional<int> index) {
    // A missing or negative index is shown as "-" and never reaches valueText().
    if (!index || *index < 0)
        return QStringLiteral("-");
    return valueText(array, *index);
}

} // namespace

QString rowName(SelectorArray array) {
    return settingRowName(array);
}

bool isSwitch(SelectorArray array) {
    // Only Gain and Limit are levels; every other row is read as a switch.
    return array != SelectorArray::Gain && array != SelectorArray::Limit;
}

int lastIndex(SelectorArray array) {
    return settingRowTop(array);
}

QString settingName(SelectorArray array, int member) {
    // The member is 0-based, so member 0 of Phantom is named "phantom1".
    return rowName(array) + QString::number(member + 1);
}

QString valueText(SelectorArray array, int index) {
    if (isSwitch(array))
        return index == 0 ? QStringLiteral("off") : QStringLiteral("on");
    return QString::number(index);
}

QString settingText(const SettingChange& change) {
    // The sign picks the operator and the size is written unsigned: step -3 on member 0 of Gain
    // gives "gain1-=3".
    if (change.step != 0)
        return settingName(change.array, change.member) +
               (change.step > 0 ? QStringLiteral("+=") : QStringLiteral("-=")) + QString::number(std::abs(change.step));
    return settingName(change.array, change.member) + QLatin1Char('=') + valueText(change.array, change.index);
}

SettingParse parseSetting(const QString& text) {
    const SettingTextRead read = readSettingText(text);
    SettingParse parse;
    parse.error = read.error;
    // On a read error the change list stays empty.
    if (!read.error.isEmpty())
        return parse;
    // Channels arrive 1-based and become members; a step keeps index 0 until stepsTaken() replaces
    // it.
    for (int channel : read.setting.channels) {
        if (read.setting.step)
            parse.changes << SettingChange{read.setting.row, channel - 1, 0, read.setting.value};
        else
            parse.changes << SettingChange{read.setting.row, channel - 1, read.setting.value};
    }
    return parse;
}

QList<SettingChange> stepsTaken(const QList<SettingChange>& changes, const RemoteSettings& settings, QString& error) {
    QList<SettingChange> taken;
    // Each change is a copy, so resolving a step here leaves the caller's list as given.
    for (SettingChange change : changes) {
        if (change.step != 0) {
            const std::optional<int> now = settings.index(change.array, change.member);
            if (!now || *now < 0) {
                error = QStringLiteral("%1: the amplifier gave no value of %2 to step from")
                            .arg(settingText(change), settingName(change.array, change.member));
                // One missing value fails the whole list, so a list with unresolved steps never
                // comes back.
                return {};
            }
            // Clamped to the row's list: a value at the top stepped +3 stays at the top, and 1
            // stepped -3 gives 0.
            change.index = std::clamp(*now + change.step, 0, lastIndex(change.array));
            change.step = 0;
        }
        taken << change;
    }
    return taken;
}

QList<int> phantomChannels(const QList<SettingChange>& changes) {
    QList<int> channels;
    // Walking members in the outer loop yields ascending channels, and the break keeps each
    // channel once even when several changes touch it.
    for (int member = 0; member < channelCount; ++member) {
        for (const SettingChange& change : changes) {
            if (change.array == SelectorArray::Phantom && change.member == member) {
                channels << member + 1;
                break;
            }
        }
    }
    return channels;
}

QString channelList(const QList<int>& channels) {
    QStringList texts;
    for (int channel : channels)
        texts << QString::number(channel);
    return texts.join(QStringLiteral(", "));
}

QList<SettingChange> changesToMatch(const RemoteSettings& wanted, const RemoteSettings& actual) {
    QList<SettingChange> changes;
    for (SelectorArray array : allSelectorArrays) {
        for (int member = 0; member < channelCount; ++member) {
            const std::optional<int> want = wanted.index(array, member);
            // A missing value in `actual` compares unequal to a present `want`, so it counts as a
            // difference and gets a change.
            if (want && *want >= 0 && actual.index(array, member) != want)
                changes << SettingChange{array, member, *want};
        }
    }
    return changes;
}

QStringList settingsTable(const RemoteSettings& settings) {
    QStringList lines{QStringLiteral("channel  gain  limit  limiter  phantom  pad  filter")};
    for (int member = 0; member < channelCount; ++member) {
        auto shown = [&](SelectorArray array) {
            return shownValue(array, settings.index(array, member));
        };
        // Positive field widths right-align and negative ones left-align, which lines each value
        // up under its heading word.
        lines << QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                     .arg(member + 1, 7)
                     .arg(shown(SelectorArray::Gain), 4)
                     .arg(shown(SelectorArray::Limit), 5)
                     .arg(shown(SelectorArray::LimitOnOff), -7)
                     .arg(shown(SelectorArray::Phantom), -7)
                     .arg(shown(SelectorArray::Pad), -3)
                     .arg(shown(SelectorArray::Filter));
    }
    return lines;
}

QString settingsLine(const RemoteSettings& settings) {
    QStringList rows;
    for (SelectorArray array : allSelectorArrays) {
        QStringList values;
        for (int member = 0; member < channelCount; ++member)
            values << shownValue(array, settings.index(array, member));
        rows << rowName(array) + QLatin1Char(' ') + values.join(QLatin1Char(' '));
    }
    return rows.join(QStringLiteral(", "));
}
