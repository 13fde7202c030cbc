#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// What the hub reports about itself to a monitoring server, read from the core and the fronts when it is asked.
struct AmplifierMetrics {
    QString name;
    bool up = false;
    QString state; // one of HubMetrics::linkStates: a bounded set, so it may be a label
    bool reached = false;
    std::optional<double> secondsSinceRead; // none before the first read
    int queueDepth = 0;
    quint64 confirmed = 0;
    quint64 unanswered = 0;
    quint64 refused = 0;
    quint64 superseded = 0;
    quint64 updatesDelivered = 0;
    quint64 updatesFailed = 0;
};

struct FrontMetrics {
    QString front;   // "protocol", "web", "osc", "mqtt"
    int clients = 0; // for "mqtt": 1 while the hub is connected to its broker, else 0
    quint64 refusals = 0;
};

// The MQTT front's connection to its broker.
struct MqttMetrics {
    bool connected = false;
    quint64 reconnects = 0; // the broker accepted the hub again after losing it
};

struct HubMetrics {
    QString version;
    QStringList linkStates; // every state a link may be in, as the log names them
    QList<AmplifierMetrics> amplifiers;
    QList<FrontMetrics> fronts;
    std::optional<MqttMetrics> mqtt; // none without --mqtt
};

// The Content-Type of the text below.
extern const QByteArray metricsContentType;

// The hub's metrics in Prometheus' text exposition format (version 0.0.4): each family once, with its HELP and TYPE
// lines, then its samples; label values escaped as the format asks.
QByteArray metricsText(const HubMetrics& metrics);
