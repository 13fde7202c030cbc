#pragma once

#include "HubCore.h"
#include "WebMessages.h"

#include <QStringList>

// The core's state and events in the web front's terms: the rack as the JSON messages carry it.
QList<AmplifierView> rackOf(const HubCore& core);
AmplifierView amplifierOf(const HubCore& core, int amplifier);
QStringList amplifierNamesOf(const HubCore& core);
WebLinkState webLinkState(LinkState state);
WebOutcome webOutcome(Outcome outcome);
std::optional<AmplifierState> settingsStateOf(const HubCore& core, int amplifier);
