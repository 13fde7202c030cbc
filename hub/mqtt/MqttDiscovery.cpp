/*
 * Builds Home Assistant discovery messages for one amplifier. For each channel it makes one JSON
 * config per row of MqttTopics::rows, each on a topic made of prefix, component, node and object.
 * Each config points at the hub's state and set topics, joins one device shared by all the
 * amplifier's entities, and follows two availability topics. An empty payload on a config topic
 * removes that entity. mqttDiscoveryMessages repeats the channel list for channels 1 to 4, and
 * mqttDiscoveryRemovals lists every config topic the amplifier may have used.
 */
#include "MqttDiscovery.h"

#include "MqttTopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// These strings are the component level of a config topic, and they are also the kinds that the
// code below compares against.
const QString switchComponent = QStringLiteral("switch");
const QString numberComponent = QStringLiteral("number");
const QString sensorComponent = QStringLiteral("binary_sensor");

// Discovery ids take letters, digits, '_' and '-': a '.' of a host name becomes '_'.
QString nodeId(const QString& hub, const QString& amplifier) {
    static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9_-]"));
    // Hub "rack.local" and amplifier "amp-1" give "ostrel_rack.local_amp-1", which becomes
    // "ostrel_rack_local_amp-1".
    return QStringLiteral("ostrel_%1_%2").arg(hub, amplifier).replace(others, QStringLiteral("_"));
}

QString rowText(const MqttTopics::Row& row) {
    // The name is read by its length, so it needs no terminating zero.
    return QString::fromLatin1(row.name.data(), row.name.size());
}

QString objectId(int channel, const MqttTopics::Row& row) {
    // The same id goes into the topic and the unique id, and neither holds the channel's name, so
    // a rename keeps both.
    return QStringLiteral("ch%1_%2").arg(channel).arg(rowText(row));
}

QByteArray configTopic(const QString& component, const QString& node, const QString& object) {
    // For example "homeassistant/number/ostrel_rack_local_amp-1/ch2_…/config".
    return QStringLiteral("%1/%2/%3/%4/config")
        .arg(QString::fromLatin1(discoveryPrefix.data(), discoveryPrefix.size()), component, node, object)
        .toUtf8();
}

QString component(const MqttTopics::Row& row, bool allowPhantom) {
    // A row with a level range becomes a number, whatever its setting. Among the on/off rows, only
    // phantom power without allowPhantom becomes a read-only sensor.
    if (row.maxLevel > 0)
        return numberComponent;
    return row.setting == ChannelSetting::Phantom && !allowPhantom ? sensorComponent : switchComponent;
}

QString rowTitle(const MqttTopics::Row& row) {
    switch (row.setting) {
    case ChannelSetting::Gain:
        return QStringLiteral("gain");
    case ChannelSetting::Limit:
        return QStringLiteral("limit (-dBFS)");
    case ChannelSetting::Limiter:
        return QStringLiteral("limiter");
    case ChannelSetting::Phantom:
        return QStringLiteral("phantom power");
    case ChannelSetting::Pad:
        return QStringLiteral("pad");
    case ChannelSetting::Filter:
        return QStringLiteral("high-pass filter");
    }
    return {};
}

// "Channel 2 gain", or with the channel's name "Channel 2 (Kick In) gain": the number keeps the entities in the
// channels' order, the name says what is plugged in.
QString entityName(int channel, const QString& channelName, const MqttTopics::Row& row) {
    const QString title = channelName.isEmpty() ? QStringLiteral("Channel %1").arg(channel)
                                                : QStringLiteral("Channel %1 (%2)").arg(channel).arg(channelName);
    return title + QLatin1Char(' ') + rowTitle(row);
}

QString topicText(const QByteArray& topic) {
    return QString::fromUtf8(topic);
}

} // namespace

QList<MqttMessage> mqttChannelDiscoveryMessages(const QString& hub, const QString& amplifier, int channel,
                                                const QString& channelName, bool allowPhantom) {
    const QString node = nodeId(hub, amplifier);
    // Every entity lists the node id as its identifier, so all the channels of one amplifier
    // gather under a single device named like "amp-1 on rack".
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("%1 on %2").arg(amplifier, hub)},
        {QStringLiteral("model"), QStringLiteral("Ostrel four-channel microphone amplifier")},
    };
    const QString switchOn = QString::fromLatin1(MqttTopics::switchOn.data(), MqttTopics::switchOn.size());
    const QString switchOff = QString::fromLatin1(MqttTopics::switchOff.data(), MqttTopics::switchOff.size());
    // The first topic is the hub's status and the second is this amplifier's link. With
    // availability_mode "all", an entity is available only while both report available.
    const QJsonArray availability{
        QJsonObject{{QStringLiteral("topic"), topicText(MqttTopics::hubTopic(hub, MqttTopics::status))}},
        QJsonObject{{QStringLiteral("topic"), topicText(MqttTopics::linkTopic(hub, amplifier))},
                    {QStringLiteral("payload_available"), QString::fromLatin1(MqttTopics::linkUp.data())},
                    {QStringLiteral("payload_not_available"), QString::fromLatin1(MqttTopics::linkDown.data())}},
    };
    QList<MqttMessage> messages;
    for (const MqttTopics::Row& row : MqttTopics::rows) {
        const QString kind = component(row, allowPhantom);
        const QByteArray state = MqttTopics::settingTopic(hub, amplifier, channel, row.setting);
        QJsonObject config{
            {QStringLiteral("name"), entityName(channel, channelName, row)},
            {QStringLiteral("unique_id"), QStringLiteral("%1_%2").arg(node, objectId(channel, row))},
            {QStringLiteral("state_topic"), topicText(state)},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("device"), device},
        };
        // A binary sensor only shows state, so it gets no command topic. Numbers and switches are
        // set on the state topic followed by the set suffix.
        if (kind != sensorComponent)
            config.insert(QStringLiteral("command_topic"), topicText(state + '/' + MqttTopics::set.toByteArray()));
        if (kind == numberComponent) {
            // The slider runs from 0 to the row's maxLevel in steps of 1.
            config.insert(QStringLiteral("min"), 0);
            config.insert(QStringLiteral("max"), row.maxLevel);
            config.insert(QStringLiteral("step"), 1);
            config.insert(QStringLiteral("mode"), QStringLiteral("slider"));
            config.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("dB"));
        } else {
            // Both on/off forms match the hub's on and off words. A switch also sends them as
            // commands and is told to read the same words back as its state.
            config.insert(QStringLiteral("payload_on"), switchOn);
            config.insert(QStringLiteral("payload_off"), switchOff);
            if (kind == switchComponent) {
                config.insert(QStringLiteral("state_on"), switchOn);
                config.insert(QStringLiteral("state_off"), switchOff);
            }
        }
        messages.append(
            {configTopic(kind, node, objectId(channel, row)), QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    // Phantom power in the form it does not take now is removed, so that a restart with the other choice leaves no
    // stale entity behind.
    const MqttTopics::Row& phantom = MqttTopics::rowOf(ChannelSetting::Phantom);
    // With allowPhantom, the empty message removes the binary_sensor. Without it, the message
    // removes the switch.
    messages.append(
        {configTopic(allowPhantom ? sensorComponent : switchComponent, node, objectId(channel, phantom)), {}});
    return messages;
}

QList<MqttMessage> mqttDiscoveryMessages(const QString& hub, const QString& amplifier, const QStringList& channelNames,
                                         bool allowPhantom) {
    QList<MqttMessage> messages;
    // QStringList::value gives an empty string for an index past the end, so a list shorter than
    // four leaves the later channels unnamed.
    for (int channel = 1; channel <= 4; ++channel)
        messages +=
            mqttChannelDiscoveryMessages(hub, amplifier, channel, channelNames.value(channel - 1), allowPhantom);
    return messages;
}

QList<MqttMessage> mqttDiscoveryRemovals(const QString& hub, const QString& amplifier) {
    const QString node = nodeId(hub, amplifier);
    QList<MqttMessage> messages;
    for (int channel = 1; channel <= 4; ++channel)
        for (const MqttTopics::Row& row : MqttTopics::rows) {
            // component(row, true) gives phantom power as a switch, and the extra message clears
            // its sensor form too, so both forms go whatever allowPhantom was.
            messages.append({configTopic(component(row, true), node, objectId(channel, row)), {}});
            if (row.setting == ChannelSetting::Phantom)
                messages.append({configTopic(component(row, false), node, objectId(channel, row)), {}});
        }
    return messages;
}
