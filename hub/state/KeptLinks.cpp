/*
 * Writes and reads each amplifier's channel-link groups by name, under the amplifiers wrapper that
 * withAmplifiers adds and amplifiersByName checks. Reading checks only the shape: at most four
 * groups per amplifier, each holding at most four whole numbers from 1 to 4. One bad amplifier
 * rejects the whole rack.
 */
#include "KeptLinks.h"

#include "StateText.h"

#include <QJsonArray>

namespace {

constexpr int channelCount = 4;

// A channel of 2.0 passes and 2.5 fails, because it is compared with its double. Repeated
// channels, or a channel in two groups, are not refused here.
std::optional<QList<QList<int>>> linksFrom(const QJsonValue& value) {
    if (!value.isArray() || value.toArray().size() > channelCount)
        return std::nullopt;
    QList<QList<int>> links;
    for (const QJsonValue& groupValue : value.toArray()) {
        if (!groupValue.isArray() || groupValue.toArray().size() > channelCount)
            return std::nullopt;
        QList<int> group;
        for (const QJsonValue& channel : groupValue.toArray()) {
            const int number = channel.toInt(0);
            if (!channel.isDouble() || number < 1 || number > channelCount || double(number) != channel.toDouble())
                return std::nullopt;
            group << number;
        }
        links << group;
    }
    return links;
}

} // namespace

const StateFileFormat& keptLinksFormat() {
    // The file is capped at 1 MiB.
    static const StateFileFormat format{QStringLiteral("ostrel-hub-links"), 1, 1024 * 1024};
    return format;
}

QJsonObject keptLinksJson(const KeptLinkRack& rack) {
    QJsonObject amplifiers;
    for (const auto& [name, links] : rack) {
        QJsonArray groups;
        for (const QList<int>& group : links) {
            QJsonArray channels;
            for (int channel : group)
                channels << channel;
            groups << channels;
        }
        amplifiers.insert(name, groups);
    }
    return withAmplifiers(amplifiers);
}

std::optional<KeptLinkRack> keptLinksFrom(const QJsonObject& content, QString& error) {
    const std::optional<QJsonObject> byName = amplifiersByName(content, error);
    if (!byName)
        return std::nullopt;
    KeptLinkRack rack;
    for (auto entry = byName->begin(); entry != byName->end(); ++entry) {
        const QString& name = entry.key();
        const std::optional<QList<QList<int>>> links = linksFrom(entry.value());
        if (!links) {
            error = QStringLiteral("the links of amplifier \"%1\" are not lists of channels 1 to 4").arg(name);
            return std::nullopt;
        }
        rack[name] = *links;
    }
    return rack;
}
