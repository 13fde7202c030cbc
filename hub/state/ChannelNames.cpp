#include "ChannelNames.h"

#include "StateText.h"

#include <QJsonArray>

namespace {

constexpr int channelCount = 4;

} // namespace

QString channelNameProblem(const QString& name) {
    // Characters as a reader counts them: one for each code point, whatever its length in UTF-8 or UTF-16.
    if (name.toUcs4().size() > maxChannelNameLength)
        return QStringLiteral("a channel's name is at most %1 characters").arg(maxChannelNameLength);
    if (hasControlCharacters(name))
        return QStringLiteral("a channel's name holds no control characters");
    // Half of a UTF-16 pair would come out of UTF-8 (the MQTT front, the log) as another name.
    if (!name.isValidUtf16())
        return QStringLiteral("a channel's name is valid Unicode text");
    return {};
}

const StateFileFormat& channelNamesFormat() {
    // A thousand amplifiers with four long names each take about 600 KiB.
    static const StateFileFormat format{QStringLiteral("ostrel-hub-names"), 1, 2 * 1024 * 1024};
    return format;
}

QJsonObject channelNamesJson(const ChannelNameRack& rack) {
    QJsonObject amplifiers;
    for (const auto& [name, names] : rack)
        amplifiers.insert(name, QJsonArray::fromStringList(names));
    return withAmplifiers(amplifiers);
}

std::optional<ChannelNameRack> channelNamesFrom(const QJsonObject& content, QString& error) {
    const std::optional<QJsonObject> byName = amplifiersByName(content, error);
    if (!byName)
        return std::nullopt;
    ChannelNameRack rack;
    for (auto entry = byName->begin(); entry != byName->end(); ++entry) {
        const QJsonArray names = entry.value().toArray();
        if (!entry.value().isArray() || names.size() != channelCount) {
            error = QStringLiteral("the channel names of amplifier \"%1\" are not a list of four").arg(entry.key());
            return std::nullopt;
        }
        QStringList kept;
        for (const QJsonValue& name : names) {
            const QString problem =
                name.isString() ? channelNameProblem(name.toString()) : QStringLiteral("a channel's name is a text");
            if (!problem.isEmpty()) {
                error = QStringLiteral("the channel names of amplifier \"%1\": %2").arg(entry.key(), problem);
                return std::nullopt;
            }
            kept << name.toString();
        }
        rack[entry.key()] = kept;
    }
    return rack;
}
