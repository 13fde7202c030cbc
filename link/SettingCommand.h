#pragma once

#include "SelectorBank.h"

#include <QByteArray>

// The line that tells the amplifier the new list index of one selector: a prefix, the channel number, the value and
// CR LF, e.g. "ph4=on\r\n" or "g2=66\r\n". On/off selectors send "=off" for index 0 and "=on" for any other; Gain and
// Limit send the index in decimal. Limit and LimitOnOff share the prefix "l"; the value tells them apart.
QByteArray settingCommand(SelectorArray array, int member, int listIndex);
