/*
 * Parses one line from the controlling program into a setting change, a dump request or a refusal
 * with a readable reason. It also applies, reads, names and describes setting changes.
 * parseDeviceCommand checks in a fixed order: the CR LF end, "dump", the prefix, "=", the channel
 * digit, then the value, and it returns at the first fault. g always takes a level. l takes a
 * level unless the value is on or off, in which case it becomes Limiter. The channel stays 1-based
 * until applySettingCommand indexes the array.
 */
#include "DeviceCommand.h"

#include "ByteText.h"

namespace {

struct Prefix {
    const char* text;
    bool takesLevel;
    bool takesSwitch;
    int maxLevel;
};

// The kind keeps its default, Refused, so only the reason needs setting.
DeviceCommand refused(const QString& reason) {
    DeviceCommand command;
    command.refusal = reason;
    return command;
}

// The value of a run of decimal digits; -1 when it has more digits than any level can have.
int decimalValue(QByteArrayView digits) {
    if (digits.size() > 3)
        return -1;
    // The caller has already checked that every character is a digit; "999" still comes back as
    // 999 and is left to the range check.
    int value = 0;
    for (char digit : digits)
        value = value * 10 + (digit - '0');
    return value;
}

bool allDigits(QByteArrayView text) {
    for (char character : text)
        if (character < '0' || character > '9')
            return false;
    // An empty value is not a number, so "g1=" is refused.
    return !text.isEmpty();
}

} // namespace

DeviceCommand parseDeviceCommand(QByteArrayView line) {
    // The end is checked first, so a line without CR LF is refused whatever it holds, and a bare
    // LF counts as no CR LF.
    if (!line.endsWith("\r\n"))
        return refused(QStringLiteral("the line does not end in CR LF"));
    const QByteArrayView body = line.chopped(2);
    // "dump" must match exactly: "dump " and "DUMP" fall through and are refused as unknown
    // commands.
    if (body == "dump") {
        DeviceCommand command;
        command.kind = DeviceCommand::Kind::Dump;
        return command;
    }
    // This check comes after dump and before body[0] is read, so an empty body is never indexed.
    if (body.isEmpty())
        return refused(QStringLiteral("empty line"));

    SettingCommand setting;
    QByteArrayView rest;
    // "ph" is tested before 'p'; otherwise "ph1=on" would be read as pad and refused over channel
    // text "h1".
    if (body.startsWith("ph")) {
        setting.setting = ChannelSetting::Phantom;
        rest = body.sliced(2);
    } else {
        switch (body[0]) {
        case 'g':
            setting.setting = ChannelSetting::Gain;
            break;
        case 'l':
            setting.setting = ChannelSetting::Limit; // or Limiter, told apart by the value below
            break;
        case 'p':
            setting.setting = ChannelSetting::Pad;
            break;
        case 'f':
            setting.setting = ChannelSetting::Filter;
            break;
        default:
            return refused(QStringLiteral("unknown command %1").arg(printableBytes(body)));
        }
        rest = body.sliced(1);
    }

    // The first "=" splits the line, so a second one stays in the value: "g1=6=6" is refused as
    // not a decimal number.
    const qsizetype equals = rest.indexOf('=');
    if (equals < 0)
        return refused(QStringLiteral("no \"=\" in %1").arg(printableBytes(body)));
    const QByteArrayView channelText = rest.first(equals);
    if (channelText.isEmpty())
        return refused(QStringLiteral("no channel number in %1").arg(printableBytes(body)));
    // Only a single digit 1 to 4 is accepted: "01", "5" and "12" are each refused.
    if (channelText.size() != 1 || channelText[0] < '1' || channelText[0] > '4')
        return refused(QStringLiteral("channel %1 is not one digit 1 to 4").arg(printableBytes(channelText)));
    setting.channel = channelText[0] - '0';

    const QByteArrayView value = rest.sliced(equals + 1);
    const bool isSwitch = value == "on" || value == "off";
    // g never takes on or off, so "g1=on" is refused as not a decimal number; l with a number is
    // Limit.
    if (setting.setting == ChannelSetting::Gain || (setting.setting == ChannelSetting::Limit && !isSwitch)) {
        const bool gain = setting.setting == ChannelSetting::Gain;
        const int maximum = gain ? AmplifierState::maxGain : AmplifierState::maxLimit;
        const QString name = gain ? QStringLiteral("gain") : QStringLiteral("limit");
        // For limit the message adds ", on or off", since l accepts those as well.
        if (!allDigits(value))
            return refused(QStringLiteral("%1 value %2 is not a decimal number%3")
                               .arg(name, printableBytes(value), gain ? QString() : QStringLiteral(", on or off")));
        // "0" alone is allowed; "07" is refused.
        if (value.size() > 1 && value[0] == '0')
            return refused(QStringLiteral("%1 value %2 has a leading zero").arg(name, printableBytes(value)));
        const int level = decimalValue(value);
        // "g1=67" is over 66 and is refused; "g1=1000" gets -1 from decimalValue and is refused
        // the same way.
        if (level < 0 || level > maximum)
            return refused(
                QStringLiteral("%1 value %2 is out of range 0 to %3").arg(name, printableBytes(value)).arg(maximum));
        setting.value = level;
    } else {
        // ph, p and f, and l with a non-numeric value, accept only on and off.
        if (!isSwitch)
            return refused(QStringLiteral("value %1 is not on or off").arg(printableBytes(value)));
        // Only here does l with on or off become Limiter.
        if (setting.setting == ChannelSetting::Limit)
            setting.setting = ChannelSetting::Limiter;
        setting.value = value == "on" ? 1 : 0;
    }

    DeviceCommand command;
    command.kind = DeviceCommand::Kind::Setting;
    command.setting = setting;
    return command;
}

void applySettingCommand(AmplifierState& state, const SettingCommand& command) {
    // at() throws std::out_of_range for a channel outside 1 to 4; parseDeviceCommand never
    // produces one.
    ChannelSettings& channel = state.channels.at(command.channel - 1);
    switch (command.setting) {
    case ChannelSetting::Gain:
        channel.gain = command.value;
        break;
    case ChannelSetting::Limit:
        channel.limit = command.value;
        break;
    case ChannelSetting::Limiter:
        // Any nonzero value switches the setting on.
        channel.limiter = command.value != 0;
        break;
    case ChannelSetting::Phantom:
        channel.phantom = command.value != 0;
        break;
    case ChannelSetting::Pad:
        channel.pad = command.value != 0;
        break;
    case ChannelSetting::Filter:
        channel.filter = command.value != 0;
        break;
    }
}

// Switches come back as 0 or 1 through the bool-to-int conversion, the same values
// parseDeviceCommand gives off and on.
int settingValue(const ChannelSettings& channel, ChannelSetting setting) {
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
    // Reached only for a value outside the enum.
    return 0;
}

QString channelSettingName(ChannelSetting setting) {
    switch (setting) {
    case ChannelSetting::Gain:
        return QStringLiteral("gain");
    case ChannelSetting::Limit:
        return QStringLiteral("limit");
    case ChannelSetting::Limiter:
        return QStringLiteral("limiter");
    case ChannelSetting::Phantom:
        return QStringLiteral("phantom");
    case ChannelSetting::Pad:
        return QStringLiteral("pad");
    case ChannelSetting::Filter:
        return QStringLiteral("filter");
    }
    // Reached only for a value outside the enum; the name is then empty.
    return {};
}

// Searches the six settings by the names channelSettingName gives; the comparison is
// case-sensitive, so "Gain" or an unknown name gives nothing.
std::optional<ChannelSetting> channelSettingNamed(const QString& name) {
    for (ChannelSetting setting : {ChannelSetting::Gain, ChannelSetting::Limit, ChannelSetting::Limiter,
                                   ChannelSetting::Phantom, ChannelSetting::Pad, ChannelSetting::Filter}) {
        if (channelSettingName(setting) == name)
            return setting;
    }
    return std::nullopt;
}

QString describeSettingCommand(const SettingCommand& command) {
    // Gain and Limit print their number; the four switches print on for any nonzero value and off
    // for 0.
    const bool isLevel = command.setting == ChannelSetting::Gain || command.setting == ChannelSetting::Limit;
    const QString value =
        isLevel ? QString::number(command.value) : (command.value ? QStringLiteral("on") : QStringLiteral("off"));
    // Channel 3, Limiter, value 1 gives "limiter of channel 3 = on".
    return QStringLiteral("%1 of channel %2 = %3")
        .arg(channelSettingName(command.setting))
        .arg(command.channel)
        .arg(value);
}
