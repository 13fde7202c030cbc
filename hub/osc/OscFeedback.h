#pragma once

#include "AmplifierState.h"
#include "DeviceCommand.h"
#include "OscMessage.h"

#include <QList>
#include <QString>

// The state of an amplifier's link as OSC clients see it: "up", "down" (also while the hub is connecting) or
// "updating".
enum class OscLink { Up, Down, Updating };

// The whole state of one amplifier as the addresses a client sends to change it, with the new values: per channel
// gain, gain/norm, limit, limit/norm (both norms as floats 0.0 to 1.0), then limiter, phantom, pad and filter as ints
// 0 or 1. The amplifier appears under its name.
QList<OscMessage> settingsMessages(const QString& amplifier, const AmplifierState& state);

// Only what differs between two states, in the same form and order.
QList<OscMessage> changedSettingsMessages(const QString& amplifier, const AmplifierState& before,
                                          const AmplifierState& after);

// /ostrel/AMP/link with "up", "down" or "updating".
OscMessage linkMessage(const QString& amplifier, OscLink link);

// /ostrel/AMP/CH/SETTING/notapplied with the value asked: the amplifier answered the change with "X" but kept
// another value (which subscribers get as the setting's own feedback).
OscMessage notAppliedMessage(const QString& amplifier, int channel, ChannelSetting setting, int asked);

// /ostrel/AMP/changed with the number of settings that differ: the amplifier came back (after a lost link or the
// hub's restart) with settings other than the last known.
OscMessage changedWhileAwayMessage(const QString& amplifier, int differences);

// /ostrel/AMP/links with the links as text: "1-2,3-4", "all" or "none".
OscMessage linksMessage(const QString& amplifier, const QList<QList<int>>& links);

// /ostrel/AMP/CH/name with the channel's name ("" for none).
OscMessage channelNameMessage(const QString& amplifier, int channel, const QString& name);

// /ostrel/error with the address that was refused and why.
OscMessage errorMessage(const QByteArray& address, const QString& reason);
