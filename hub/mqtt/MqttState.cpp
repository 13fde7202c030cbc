/*
 * Turns amplifier state and the outcomes of set requests into MqttMessage values on the topics
 * MqttTopics builds. Setting messages are walked channel by channel and, within each, in the order
 * of MqttTopics::rows, so the full dump, the diff and the clearing list all share one order. The
 * cleared list reuses the full dump only for its topics and empties every payload. Result messages
 * are compact JSON built from an MqttResult, with optional keys added only when their fields are
 * set.
 */
#include "MqttState.h"

#include "MqttTopics.h"
#include "MqttTranslation.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray mqttSettingPayload(ChannelSetting setting, int value) {
    // A row with a top level is published as a number; any other row is a switch, where every
    // nonzero value reads "on" and only 0 reads "off", so a switch value of 2 would still publish
    // "on".
    if (MqttTopics::rowOf(setting).maxLevel > 0)
        return QByteArray::number(value);
    return (value ? MqttTopics::switchOn : MqttTopics::switchOff).toByteArray();
}

QList<MqttMessage> mqttChangedSettingsMessages(const QString& hub, const QString& amplifier,
                                               const AmplifierState& before, const AmplifierState& now) {
    QList<MqttMessage> messages;
    // Channels are numbered from 1 in topics but stored from 0, hence the channel - 1 index.
    for (int channel = 1; channel <= AmplifierState::channelCount; ++channel) {
        const ChannelSettings& old = before.channels[size_t(channel - 1)];
        const ChannelSettings& held = now.channels[size_t(channel - 1)];
        for (const MqttTopics::Row& row : MqttTopics::rows) {
            const int value = settingValue(held, row.setting);
            if (value != settingValue(old, row.setting))
                messages.append({MqttTopics::settingTopic(hub, amplifier, channel, row.setting),
                                 mqttSettingPayload(row.setting, value)});
        }
    }
    return messages;
}

QList<MqttMessage> mqttSettingsMessages(const QString& hub, const QString& amplifier, const AmplifierState& state) {
    QList<MqttMessage> messages;
    for (int channel = 1; channel <= AmplifierState::channelCount; ++channel)
        for (const MqttTopics::Row& row : MqttTopics::rows)
            messages.append(
                {MqttTopics::settingTopic(hub, amplifier, channel, row.setting),
                 mqttSettingPayload(row.setting, settingValue(state.channels[size_t(channel - 1)], row.setting))});
    return messages;
}

MqttMessage mqttLinkMessage(const QString& hub, const QString& amplifier, QByteArrayView word) {
    return {MqttTopics::linkTopic(hub, amplifier), word.toByteArray()};
}

MqttMessage mqttNameMessage(const QString& hub, const QString& amplifier, int channel, const QString& name) {
    return {MqttTopics::nameTopic(hub, amplifier, channel), name.toUtf8()};
}

MqttMessage mqttStatusMessage(const QString& hub, bool online) {
    return {MqttTopics::hubTopic(hub, MqttTopics::status),
            (online ? MqttTopics::online : MqttTopics::offline).toByteArray()};
}

QList<MqttMessage> mqttClearedMessages(const QString& hub, const QString& amplifier) {
    QList<MqttMessage> messages{{MqttTopics::linkTopic(hub, amplifier), {}}};
    // A default AmplifierState only supplies the topics; each payload is emptied, whatever the
    // default values were.
    for (MqttMessage message : mqttSettingsMessages(hub, amplifier, {})) {
        message.payload.clear();
        messages.append(message);
    }
    for (int channel = 1; channel <= AmplifierState::channelCount; ++channel)
        messages.append(mqttNameMessage(hub, amplifier, channel, {}));
    return messages;
}

MqttMessage mqttResultMessage(const QString& hub, const MqttResult& result) {
    QJsonObject object{
        {QStringLiteral("topic"), QString::fromUtf8(result.topic)},
        {QStringLiteral("payload"), QString::fromUtf8(result.payload.left(maxResultPayload))},
        {QStringLiteral("outcome"), QString::fromLatin1(result.outcome.data(), result.outcome.size())},
    };
    if (!result.amplifier.isEmpty())
        object.insert(QStringLiteral("amplifier"), result.amplifier);
    if (result.command) {
        object.insert(QStringLiteral("channel"), result.command->channel);
        const QByteArrayView row = MqttTopics::rowOf(result.command->setting).name;
        object.insert(QStringLiteral("setting"), QString::fromLatin1(row.data(), row.size()));
        object.insert(QStringLiteral("value"), result.command->value);
    }
    // QJsonObject::insert replaces an existing key, so a set nameChannel overrides the channel a
    // command put there.
    if (result.nameChannel > 0)
        object.insert(QStringLiteral("channel"), result.nameChannel);
    if (result.name)
        object.insert(QStringLiteral("name"), *result.name);
    if (!result.reason.isEmpty())
        object.insert(QStringLiteral("reason"), result.reason);
    // The third member is given as false here, while the other builders leave it at MqttMessage's
    // default.
    return {MqttTopics::hubTopic(hub, MqttTopics::result), QJsonDocument(object).toJson(QJsonDocument::Compact), false};
}
