/*
 * Writes snapshots of amplifier settings as JSON and reads them back, checking "format" and
 * "version" before anything else. With one amplifier, the amplifier's name, host, named settings
 * and raw string sit at the top level under Snapshot::oneAmplifierVersion. With several, each
 * amplifier becomes an entry of an "amplifiers" list under Snapshot::version. readAmplifier relies
 * on settingsFromNamed for the settings, and sameHost, which takes an address without a port to
 * mean port 10001, serves both to find an amplifier by host and to refuse duplicates while
 * reading.
 */
#include "Snapshot.h"

#include "NamedSettings.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString formatName = QStringLiteral("ostrel-snapshot");
const QString formatKey = QStringLiteral("format");
const QString versionKey = QStringLiteral("version");
const QString timeKey = QStringLiteral("time");
const QString hostKey = QStringLiteral("host");
const QString nameKey = QStringLiteral("amplifier");
const QString settingsKey = QStringLiteral("settings");
const QString rawKey = QStringLiteral("raw");
const QString amplifiersKey = QStringLiteral("amplifiers");
const QString sceneKey = QStringLiteral("scene");
const QString sceneNameKey = QStringLiteral("name");
const QString scenePhantomKey = QStringLiteral("phantom");

// Why the "version" value is not one this program reads; empty when it is.
QString versionError(const QJsonValue& version) {
    if (version.isUndefined())
        return QStringLiteral("\"version\" is missing");
    if (!version.isDouble()) {
        // QJsonDocument holds only an array or an object, so the value is wrapped in a one-element
        // array and the brackets are cut off: a version of "2" is shown with its quotes as "2".
        const QByteArray text = QJsonDocument(QJsonArray{version}).toJson(QJsonDocument::Compact);
        return QStringLiteral("\"version\" is %1, not a number")
            .arg(QString::fromUtf8(text.sliced(1, text.size() - 2)));
    }
    const double number = version.toDouble();
    if (number != Snapshot::oneAmplifierVersion && number != Snapshot::version)
        return QStringLiteral("snapshot version %1 is not known").arg(number);
    return QString();
}

void writeAmplifier(QJsonObject& object, const SnapshotAmplifier& amplifier) {
    // An empty name is left out rather than written as "".
    if (!amplifier.name.isEmpty())
        object[nameKey] = amplifier.name;
    object[hostKey] = amplifier.host;
    object[settingsKey] = namedSettings(amplifier.settings);
    object[rawKey] = QString::fromLatin1(amplifier.raw);
}

std::optional<SnapshotAmplifier> readAmplifier(const QJsonObject& object, QString& error) {
    // Name, host and raw may be absent and then read as empty, but when present each must be a
    // string.
    for (const QString& key : {nameKey, hostKey, rawKey}) {
        if (object.contains(key) && !object.value(key).isString()) {
            error = QStringLiteral("\"%1\" is not a text").arg(key);
            return std::nullopt;
        }
    }
    // A missing "settings" becomes an empty object, which settingsFromNamed refuses at its first
    // row.
    const std::optional<RemoteSettings> settings = settingsFromNamed(object.value(settingsKey).toObject(), error);
    if (!settings)
        return std::nullopt;
    return SnapshotAmplifier{object.value(nameKey).toString(), object.value(hostKey).toString(), *settings,
                             object.value(rawKey).toString().toLatin1()};
}

// "10.0.0.5:10001" and "10.0.0.5", "[::1]:10001" and "::1": an address and a port, the amplifier's default port
// where none is written; nothing when the text is no address (a host name is compared as written).
std::optional<std::pair<QHostAddress, int>> endpoint(const QString& text) {
    static constexpr int defaultPort = 10001;
    QHostAddress address;
    if (address.setAddress(text))
        return std::pair(address, defaultPort);
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool number = false;
    const int port = text.mid(colon + 1).toInt(&number);
    // A host name such as "amp.local:10001" is not an address, so it yields nothing and sameHost
    // can match it only by identical text.
    if (!number || !address.setAddress(host))
        return std::nullopt;
    return std::pair(address, port);
}

} // namespace

bool sameHost(const QString& one, const QString& other) {
    if (one == other)
        return true;
    const auto first = endpoint(one);
    const auto second = endpoint(other);
    return first && second && first->first.isEqual(second->first) && first->second == second->second;
}

const SnapshotAmplifier* Snapshot::forHost(const QString& host) const {
    // A snapshot of a single amplifier answers for any host, whatever host it recorded.
    if (amplifiers.size() == 1)
        return &amplifiers.front();
    for (const SnapshotAmplifier& amplifier : amplifiers) {
        if (sameHost(amplifier.host, host))
            return &amplifier;
    }
    return nullptr;
}

QJsonObject snapshotObject(const Snapshot& snapshot) {
    QJsonObject object{
        {formatKey, formatName},
        {versionKey, snapshot.amplifiers.size() == 1 ? Snapshot::oneAmplifierVersion : Snapshot::version},
        {timeKey, snapshot.time.toUTC().toString(Qt::ISODate)},
    };
    if (!snapshot.scene.isEmpty())
        object[sceneKey] = QJsonObject{{sceneNameKey, snapshot.scene}, {scenePhantomKey, snapshot.phantom}};
    if (snapshot.amplifiers.size() == 1) {
        writeAmplifier(object, snapshot.amplifiers.front());
        return object;
    }
    QJsonArray amplifiers;
    for (const SnapshotAmplifier& amplifier : snapshot.amplifiers) {
        QJsonObject entry;
        writeAmplifier(entry, amplifier);
        amplifiers << entry;
    }
    object[amplifiersKey] = amplifiers;
    return object;
}

QByteArray snapshotJson(const Snapshot& snapshot) {
    return QJsonDocument(snapshotObject(snapshot)).toJson(QJsonDocument::Indented);
}

std::optional<Snapshot> snapshotFrom(const QJsonObject& object, const QString& name, QString& error) {
    if (object.value(formatKey).toString() != formatName) {
        error = QStringLiteral("%1 is not a snapshot: \"format\" is not \"%2\"").arg(name, formatName);
        return std::nullopt;
    }
    const QJsonValue versionValue = object.value(versionKey);
    if (const QString why = versionError(versionValue); !why.isEmpty()) {
        error = QStringLiteral("%1: %2; this program reads version %3 or %4")
                    .arg(name, why)
                    .arg(Snapshot::oneAmplifierVersion)
                    .arg(Snapshot::version);
        return std::nullopt;
    }
    Snapshot snapshot;
    // A missing or unreadable time is not refused; it leaves an invalid QDateTime.
    snapshot.time = QDateTime::fromString(object.value(timeKey).toString(), Qt::ISODate);
    if (object.contains(sceneKey)) {
        const QJsonObject scene = object.value(sceneKey).toObject();
        if (!object.value(sceneKey).isObject() || !scene.value(sceneNameKey).isString() ||
            (scene.contains(scenePhantomKey) && !scene.value(scenePhantomKey).isBool())) {
            error = QStringLiteral("%1: \"scene\" is not {\"name\": text, \"phantom\": true or false}").arg(name);
            return std::nullopt;
        }
        snapshot.scene = scene.value(sceneNameKey).toString();
        // An absent "phantom" reads as false.
        snapshot.phantom = scene.value(scenePhantomKey).toBool();
    }
    // Only the exact one-amplifier version is read from the top level; versionError has already
    // limited the value to the two known versions.
    if (versionValue.toDouble() == Snapshot::oneAmplifierVersion) {
        QString why;
        const std::optional<SnapshotAmplifier> amplifier = readAmplifier(object, why);
        if (!amplifier) {
            error = QStringLiteral("%1: %2").arg(name, why);
            return std::nullopt;
        }
        snapshot.amplifiers << *amplifier;
        return snapshot;
    }
    const QJsonValue list = object.value(amplifiersKey);
    if (!list.isArray() || list.toArray().isEmpty()) {
        error = QStringLiteral("%1: \"amplifiers\" is not a list of at least one amplifier").arg(name);
        return std::nullopt;
    }
    for (const QJsonValue& entry : list.toArray()) {
        // The amplifier's place in the list, counted from 1, as error texts name it.
        const qsizetype number = snapshot.amplifiers.size() + 1;
        std::optional<SnapshotAmplifier> amplifier;
        QString why = QStringLiteral("not an object");
        if (entry.isObject())
            amplifier = readAmplifier(entry.toObject(), why);
        if (!amplifier) {
            error = QStringLiteral("%1, amplifier %2: %3").arg(name).arg(number).arg(why);
            return std::nullopt;
        }
        for (const SnapshotAmplifier& other : std::as_const(snapshot.amplifiers)) {
            if ((!amplifier->name.isEmpty() && other.name == amplifier->name) ||
                sameHost(other.host, amplifier->host)) {
                error =
                    QStringLiteral("%1, amplifier %2: the amplifier is in the snapshot twice").arg(name).arg(number);
                return std::nullopt;
            }
        }
        snapshot.amplifiers << *amplifier;
    }
    return snapshot;
}

std::optional<Snapshot> snapshotFromBytes(const QByteArray& bytes, const QString& name, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Text that is valid JSON but not an object, such as an array, gets "not a JSON object";
    // otherwise the parser's own message is used.
    if (!document.isObject()) {
        error = QStringLiteral("%1 is not a snapshot: %2")
                    .arg(name, parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                            : QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    return snapshotFrom(document.object(), name, error);
}
