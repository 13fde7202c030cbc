/*
 * Gathers one snapshot of the hub for the metrics: the version, the link state names, and each
 * served amplifier's link, queue depth and counts. It adds one entry per front with its client and
 * refusal counts. A web, OSC or MQTT front passed as null is left out, while the protocol front is
 * always listed.
 */
#include "MetricsSnapshot.h"

#include "MqttFront.h"
#include "OscFront.h"
#include "ProtocolFront.h"
#include "WebFront.h"

HubMetrics metricsSnapshot(const HubCore& core, const ProtocolFront& protocolFront, const WebFront* webFront,
                           OscFront* oscFront, const MqttFront* mqttFront) {
    HubMetrics metrics;
    metrics.version = QStringLiteral(OSTREL_VERSION);
    // The state names are listed in a fixed order, so every snapshot lists them the same way.
    for (LinkState state : {LinkState::Connecting, LinkState::Up, LinkState::Updating, LinkState::Down})
        metrics.linkStates << linkStateName(state);
    for (int index = 0; index < core.amplifierCount(); ++index) {
        // Removed amplifiers are left out, so the list follows index order but its positions are
        // not the core's indices.
        if (core.removed(index))
            continue;
        const LinkStatus& status = core.status(index);
        const AmplifierCounts counts = core.stats().of(index);
        AmplifierMetrics amplifier;
        amplifier.name = core.address(index).name;
        amplifier.up = status.state == LinkState::Up;
        amplifier.state = linkStateName(status.state);
        amplifier.reached = status.reached;
        // A negative time leaves secondsSinceRead at its default. For example, 2500 ms gives 2.5
        // seconds.
        if (const qint64 ms = core.msSinceRead(index); ms >= 0)
            amplifier.secondsSinceRead = double(ms) / 1000.0;
        amplifier.queueDepth = core.waitingCount(index);
        amplifier.confirmed = counts.confirmed;
        amplifier.unanswered = counts.unanswered;
        amplifier.refused = counts.refused;
        amplifier.superseded = counts.superseded;
        amplifier.updatesDelivered = counts.updatesDelivered;
        amplifier.updatesFailed = counts.updatesFailed;
        metrics.amplifiers << amplifier;
    }
    metrics.fronts << FrontMetrics{QStringLiteral("protocol"), protocolFront.clientCount(),
                                   protocolFront.refusalCount()};
    if (webFront)
        metrics.fronts << FrontMetrics{QStringLiteral("web"), webFront->gate().count(), webFront->refusalCount()};
    if (oscFront)
        metrics.fronts << FrontMetrics{QStringLiteral("osc"), oscFront->subscriberCount(), oscFront->refusalCount()};
    if (mqttFront) {
        // MQTT counts as one client while connected and zero otherwise. It also adds its own
        // section with its connected state and reconnect count.
        metrics.fronts << FrontMetrics{QStringLiteral("mqtt"), mqttFront->connected() ? 1 : 0,
                                       mqttFront->refusalCount()};
        metrics.mqtt = MqttMetrics{mqttFront->connected(), mqttFront->reconnectCount()};
    }
    return metrics;
}
