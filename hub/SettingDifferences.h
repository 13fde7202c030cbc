#pragma once

#include "AmplifierState.h"
#include "DeviceCommand.h"

#include <QList>

// The setting commands that make an amplifier with `actual` settings match `wanted`: one per differing setting, by
// channel, then in the order of the rows (gain, limit, limiter, phantom, pad, filter).
QList<SettingCommand> commandsToMatch(const AmplifierState& wanted, const AmplifierState& actual);
