#pragma once

#include "DeviceCommand.h"

#include <QByteArray>

// Whether a setting names a channel 1 to 4 and a value its setting can take (gain 0 to 66, limit 0 to 18, switches
// 0 or 1). The hub sends nothing else.
bool isValidSetting(const SettingCommand& command);

// The line that sends a valid setting to the amplifier, exactly as the window sends it: "g2=30\r\n", "ph1=on\r\n".
QByteArray settingLine(const SettingCommand& command);
