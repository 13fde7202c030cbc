#pragma once

#include <QByteArray>

// One message to publish: its topic, its payload and whether the broker keeps it for subscribers to come.
struct MqttMessage {
    QByteArray topic;
    QByteArray payload;
    bool retain = true;

    bool operator==(const MqttMessage&) const = default;
};
