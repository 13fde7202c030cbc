#pragma once

#include "HubCore.h"
#include "WebMessages.h"

#include <QStringList>

// The core's state and events in the web front's terms: the rack as the JSON messages carry it.
QList<AmplifierView> rackOf(const HubCore& core);
AmplifierView amplifierOf(const HubCore& core, int amplifier);
// The names by index: an amplifier removed from the configuration keeps its place with an empty name, which no
// request can give.
QStringList amplifierNamesOf(const HubCore& core);
WebLinkState webLinkState(LinkState state);
WebOutcome webOutcome(Outcome outcome);
std::optional<AmplifierState> settingsStateOf(const HubCore& core, int amplifier);
