/*
 * Builds the OSC messages the hub sends to clients, with addresses put together from OscAddresses
 * as /ostrel/AMP/... strings. settingsMessages and changedSettingsMessages share one walk,
 * differences, which takes no earlier state for a full dump, so both list messages channel by
 * channel in the order of OscAddresses::rows. The remaining builders each make a single message
 * for a link, a links text, a name, an error, a value not applied or a count of settings changed
 * while away.
 */
#include "OscFeedback.h"

#include "DeviceCommand.h"
#include "OscAddresses.h"
#include "OscTranslation.h"

namespace {

QByteArray rowAddress(const QString& amplifier, int channel, const OscAddresses::Row& row) {
    return "/" + OscAddresses::root.toByteArray() + "/" + amplifier.toUtf8() + "/" + QByteArray::number(channel) + "/" +
           row.name.toByteArray();
}

void appendRow(QList<OscMessage>& messages, const QString& amplifier, int channel, const OscAddresses::Row& row,
               int value) {
    // A level sends its whole value and, on the /norm address, the value over its top: a limit of
    // 9 with a top of 18 gives 0.5. Switches have a top of 0 and skip the norm, which also avoids
    // dividing by zero.
    const QByteArray address = rowAddress(amplifier, channel, row);
    messages.append({address, {OscArgument::fromInt(value)}});
    if (row.maxLevel > 0)
        messages.append(
            {address + "/" + OscAddresses::norm.toByteArray(), {OscArgument::fromFloat(double(value) / row.maxLevel)}});
}

QList<OscMessage> differences(const QString& amplifier, const AmplifierState* before, const AmplifierState& after) {
    QList<OscMessage> messages;
    for (int index = 0; index < AmplifierState::channelCount; ++index) {
        // Channels are kept from index 0 and addressed from 1.
        const ChannelSettings& channel = after.channels[size_t(index)];
        for (const OscAddresses::Row& row : OscAddresses::rows) {
            const int value = settingValue(channel, row.setting);
            // A null before sends every setting.
            if (!before || settingValue(before->channels[size_t(index)], row.setting) != value)
                appendRow(messages, amplifier, index + 1, row, value);
        }
    }
    return messages;
}

} // namespace

QList<OscMessage> settingsMessages(const QString& amplifier, const AmplifierState& state) {
    return differences(amplifier, nullptr, state);
}

QList<OscMessage> changedSettingsMessages(const QString& amplifier, const AmplifierState& before,
                                          const AmplifierState& after) {
    return differences(amplifier, &before, after);
}

OscMessage linkMessage(const QString& amplifier, OscLink link) {
    // Down is the default, so any value other than Up or Updating reads "down".
    QByteArrayView word = OscAddresses::linkDown;
    if (link == OscLink::Up)
        word = OscAddresses::linkUp;
    else if (link == OscLink::Updating)
        word = OscAddresses::linkUpdating;
    return {"/" + OscAddresses::root.toByteArray() + "/" + amplifier.toUtf8() + "/" + OscAddresses::link.toByteArray(),
            {OscArgument::fromString(word.toByteArray())}};
}

OscMessage notAppliedMessage(const QString& amplifier, int channel, ChannelSetting setting, int asked) {
    for (const OscAddresses::Row& row : OscAddresses::rows) {
        if (row.setting == setting)
            return {rowAddress(amplifier, channel, row) + "/" + OscAddresses::notApplied.toByteArray(),
                    {OscArgument::fromInt(asked)}};
    }
    // A setting with no row gives an empty message.
    return {};
}

OscMessage linksMessage(const QString& amplifier, const QList<QList<int>>& links) {
    return {"/" + OscAddresses::root.toByteArray() + "/" + amplifier.toUtf8() + "/" + OscAddresses::links.toByteArray(),
            {OscArgument::fromString(oscLinksText(links).toUtf8())}};
}

OscMessage channelNameMessage(const QString& amplifier, int channel, const QString& name) {
    return {"/" + OscAddresses::root.toByteArray() + "/" + amplifier.toUtf8() + "/" + QByteArray::number(channel) +
                "/" + OscAddresses::name.toByteArray(),
            {OscArgument::fromString(name.toUtf8())}};
}

OscMessage errorMessage(const QByteArray& address, const QString& reason) {
    // The refused address goes first as a string, then the reason as UTF-8.
    return {OscAddresses::error.toByteArray(),
            {OscArgument::fromString(address), OscArgument::fromString(reason.toUtf8())}};
}

OscMessage changedWhileAwayMessage(const QString& amplifier, int differences) {
    return {"/" + OscAddresses::root.toByteArray() + "/" + amplifier.toUtf8() + "/" +
                OscAddresses::changed.toByteArray(),
            {OscArgument::fromInt(differences)}};
}
