/*
 * Builds the topic strings of the hub's tree from the constants in MqttTopics.h, each as UTF-8
 * bytes joined with '/'.
 */
#include "MqttTopics.h"

namespace MqttTopics {

const Row& rowOf(ChannelSetting setting) {
    for (const Row& row : rows)
        if (row.setting == setting)
            return row;
    // A setting missing from rows falls back to the first row instead of failing.
    return rows.front();
}

QByteArray hubTopic(const QString& hub, QByteArrayView leaf) {
    return root.toByteArray() + '/' + hub.toUtf8() + '/' + leaf.toByteArray();
}

QByteArray linkTopic(const QString& hub, const QString& amplifier) {
    return hubTopic(hub, amplifier.toUtf8()) + '/' + link.toByteArray();
}

QByteArray settingTopic(const QString& hub, const QString& amplifier, int channel, ChannelSetting setting) {
    return hubTopic(hub, amplifier.toUtf8()) + '/' + QByteArray::number(channel) + '/' +
           rowOf(setting).name.toByteArray();
}

QByteArray nameTopic(const QString& hub, const QString& amplifier, int channel) {
    return hubTopic(hub, amplifier.toUtf8()) + '/' + QByteArray::number(channel) + '/' + name.toByteArray();
}

QByteArray setFilter(const QString& hub) {
    // The leaf "+/+/+/" gives one single-level wildcard each for AMP, CH and ROW, so the filter is
    // "ostrel/HUB/+/+/+/set"; a name's set topic also has six levels and matches it.
    return hubTopic(hub, "+/+/+/") + set.toByteArray();
}

} // namespace MqttTopics
