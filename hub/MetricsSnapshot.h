#pragma once

#include "HubCore.h"
#include "MetricsText.h"

class MqttFront;
class OscFront;
class ProtocolFront;
class WebFront;

// The hub's metrics now, read from the core's counts and states and each front that serves (a front that does not
// serve is left out); removed amplifiers are left out as every front leaves them out of the rack.
HubMetrics metricsSnapshot(const HubCore& core, const ProtocolFront& protocolFront, const WebFront* webFront,
                           OscFront* oscFront, const MqttFront* mqttFront);
