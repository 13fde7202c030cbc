#pragma once

#include "AmplifierState.h"

#include <QByteArray>
#include <QString>

#include <array>

// The first character of each channel group in the settings string; the program does not read it.
using GroupLeads = std::array<char, AmplifierState::channelCount>;

constexpr GroupLeads zeroGroupLeads{'0', '0', '0', '0'};
constexpr int settingsStringLength = 28;

// The 28-character settings string of the settings reply: four channel groups of five characters (the lead, then
// the limiter, phantom, pad and filter flags as "0" or "1"), the four gains, then the four limits, each level as the
// character with code 48 + value.
QByteArray encodeSettings(const AmplifierState& state, const GroupLeads& leads = zeroGroupLeads);

// A settings string read back: the state and the group leads it carried, or why it is not a settings string.
struct DecodedSettings {
    AmplifierState state;
    GroupLeads leads = zeroGroupLeads;
    QString error; // empty when the text was a valid settings string

    bool ok() const { return error.isEmpty(); }
};

// Reads a settings string as a person or a state file gives it: exactly 28 characters, flags "0" or "1", levels in
// range. The group leads may be any character.
DecodedSettings decodeSettings(const QByteArray& text);
