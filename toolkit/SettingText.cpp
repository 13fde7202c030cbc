/*
 * Reads a setting written as text: a regular expression splits it into row name, channel, optional
 * sign and value, then the row decides how the value is checked. Row names and tops come from
 * settingRowName() and settingRowTop(), which the checks and the error messages share. On any
 * error the read carries the message and an empty channel list; otherwise the setting holds row,
 * value, step flag and channels.
 */
#include "SettingText.h"

#include <QRegularExpression>

namespace {

bool isLevel(SelectorArray row) {
    return row == SelectorArray::Gain || row == SelectorArray::Limit;
}

// A whole number 0 to 99 as written, without a sign or a leading zero.
std::optional<int> plainNumber(const QString& text) {
    // Rejects "07", "+3", "-1" and "100", so only the plain spellings of 0 to 99 pass and toInt()
    // cannot fail.
    static const QRegularExpression number(QStringLiteral("^(0|[1-9][0-9]?)$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

} // namespace

QString settingRowName(SelectorArray row) {
    switch (row) {
    case SelectorArray::Gain:
        return QStringLiteral("gain");
    case SelectorArray::Limit:
        return QStringLiteral("limit");
    case SelectorArray::LimitOnOff:
        return QStringLiteral("limiter");
    case SelectorArray::Phantom:
        return QStringLiteral("phantom");
    case SelectorArray::Pad:
        return QStringLiteral("pad");
    case SelectorArray::Filter:
        return QStringLiteral("filter");
    }
    // Reached only for a value outside the enum.
    return {};
}

std::optional<SelectorArray> settingRowNamed(QStringView name) {
    for (SelectorArray row : allSelectorArrays) {
        // Names match exactly; the pattern's [a-z]+ already admits only lowercase letters.
        if (settingRowName(row) == name)
            return row;
    }
    return std::nullopt;
}

int settingRowTop(SelectorArray row) {
    switch (row) {
    case SelectorArray::Gain:
        return 66;
    case SelectorArray::Limit:
        return 18;
    default:
        return 1;
    }
}

SettingTextRead readSettingText(const QString& text) {
    // [a-z]+ stops at the channel digit: "gain1+=3" splits into "gain", "1", "+" and "3"; the
    // value is everything after the "=".
    static const QRegularExpression form(QStringLiteral("^([a-z]+)([1-4*])([+-]?)=(.*)$"));
    SettingTextRead read;
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        read.error = QStringLiteral("\"%1\" is not a setting: write ROW CHANNEL=VALUE, as in gain1=30 or phantom*=off, "
                                    "or a step, as in gain1+=3")
                         .arg(text);
        return read;
    }
    const std::optional<SelectorArray> row = settingRowNamed(match.capturedView(1));
    if (!row) {
        read.error = QStringLiteral("\"%1\": no row %2; the rows are gain, limit, limiter, phantom, pad and filter")
                         .arg(text, match.captured(1));
        return read;
    }
    const QString name = settingRowName(*row);
    const QString sign = match.captured(3);
    const QString value = match.captured(4);
    SettingText& setting = read.setting;
    setting.row = *row;
    // A sign alone marks a step; "limit*-=2" reads as row limit, every channel, value -2.
    setting.step = !sign.isEmpty();
    if (setting.step) {
        const std::optional<int> step = plainNumber(value);
        if (!isLevel(*row))
            read.error = QStringLiteral("\"%1\": only gain and limit take steps; %2 is on or off").arg(text, name);
        else if (!step || *step == 0 || *step > settingRowTop(*row))
            read.error = QStringLiteral("\"%1\": a step of %2 is a whole number from 1 to %3")
                             .arg(text, name, QString::number(settingRowTop(*row)));
        else
            setting.value = sign == QLatin1String("-") ? -*step : *step;
    } else if (isLevel(*row)) {
        const std::optional<int> level = plainNumber(value);
        // "gain1=67" fails here as above 66, while "gain1=066" already failed plainNumber().
        if (!level || *level > settingRowTop(*row))
            read.error = QStringLiteral("\"%1\": %2 is a whole number from 0 to %3")
                             .arg(text, name, QString::number(settingRowTop(*row)));
        else
            setting.value = *level;
    } else if (value == QLatin1String("on") || value == QLatin1String("off")) {
        // Only lowercase on and off are accepted for the switches.
        setting.value = value == QLatin1String("on") ? 1 : 0;
    } else {
        read.error = QStringLiteral("\"%1\": %2 is on or off").arg(text, name);
    }
    // Channels are filled only once the value is good.
    if (!read.error.isEmpty())
        return read;
    const QString channel = match.captured(2);
    for (int number = 1; number <= channelCount; ++number) {
        // channel.toInt() of "*" is 0 and matches no number, so the first test covers *; "3" adds
        // just 3, and the loop keeps the list ascending.
        if (channel == QLatin1String("*") || channel.toInt() == number)
            setting.channels << number;
    }
    return read;
}
