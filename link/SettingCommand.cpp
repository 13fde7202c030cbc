/*
 * Builds one setting command for a selector: a prefix chosen by its array, the 1-based channel,
 * then the decimal list index or on/off.
 */
#include "SettingCommand.h"

namespace {

QByteArray prefix(SelectorArray array) {
    switch (array) {
    case SelectorArray::Filter:
        return "f";
    case SelectorArray::Gain:
        return "g";
    case SelectorArray::Limit:
    case SelectorArray::LimitOnOff:
        return "l";
    case SelectorArray::Pad:
        return "p";
    case SelectorArray::Phantom:
        return "ph";
    }
    return {};
}

bool carriesNumber(SelectorArray array) {
    return array == SelectorArray::Gain || array == SelectorArray::Limit;
}

} // namespace

QByteArray settingCommand(SelectorArray array, int member, int listIndex) {
    // member is 0-based, so Phantom member 3 at index 1 gives "ph4=on\r\n".
    QByteArray command = prefix(array) + QByteArray::number(member + 1) + '=';
    if (carriesNumber(array))
        command += QByteArray::number(listIndex);
    else
        command += listIndex == 0 ? "off" : "on";
    return command + "\r\n";
}
