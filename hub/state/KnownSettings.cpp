/*
 * Writes and reads each amplifier's last known settings, by name, as the encoded settings string
 * and a time. Reading checks every entry and rejects the whole rack on the first one that fails.
 */
#include "KnownSettings.h"

#include "SettingsString.h"
#include "StateText.h"

namespace {

const QString settingsKey = QStringLiteral("settings");
const QString timeKey = QStringLiteral("time");

} // namespace

const StateFileFormat& knownSettingsFormat() {
    // A thousand amplifiers take about 100 KiB.
    static const StateFileFormat format{QStringLiteral("ostrel-hub-settings"), 1, 1024 * 1024};
    return format;
}

// The time is written in UTC to whole seconds, so any milliseconds are lost when it is read back.
QJsonObject knownRackJson(const KnownRack& rack) {
    QJsonObject amplifiers;
    for (const auto& [name, known] : rack) {
        amplifiers.insert(name, QJsonObject{{settingsKey, QString::fromLatin1(encodeSettings(known.state))},
                                            {timeKey, known.time.toUTC().toString(Qt::ISODate)}});
    }
    return withAmplifiers(amplifiers);
}

std::optional<KnownRack> knownRackFrom(const QJsonObject& content, QString& error) {
    const std::optional<QJsonObject> byName = amplifiersByName(content, error);
    if (!byName)
        return std::nullopt;
    KnownRack rack;
    for (auto entry = byName->begin(); entry != byName->end(); ++entry) {
        const QString& name = entry.key();
        const QJsonObject known = entry.value().toObject();
        const QJsonValue settings = known.value(settingsKey);
        const QByteArray text = settings.toString().toLatin1();
        const DecodedSettings decoded = decodeSettings(text);
        // toLatin1() makes any other character a '?', which could pass for a level.
        if (!entry.value().isObject() || !settings.isString() || QString::fromLatin1(text) != settings.toString() ||
            !decoded.ok()) {
            error = QStringLiteral("the settings of amplifier \"%1\" are not a settings string").arg(name);
            return std::nullopt;
        }
        // A time is accepted with any offset ISO 8601 allows and is kept as written, not converted
        // to UTC.
        const QDateTime time = QDateTime::fromString(known.value(timeKey).toString(), Qt::ISODate);
        if (!time.isValid()) {
            error = QStringLiteral("the time of amplifier \"%1\" is not an ISO 8601 time").arg(name);
            return std::nullopt;
        }
        rack[name] = {decoded.state, time};
    }
    return rack;
}
