/*
 * Writes a snapshot as an indented JSON object and reads one back. readSnapshot() checks, in
 * order, that the file is within maxSnapshotBytes, that it is a JSON object, the "format" name,
 * the "version" number and then the named settings. It stops at the first failure with the escaped
 * path in the error. Host, time and raw string are taken as found, without checks.
 */
#include "Snapshot.h"

#include "InputFile.h"
#include "QuotedText.h"
#include "SettingNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString formatName = QStringLiteral("ostrel-snapshot");

// Why the "version" value is not the one this program reads; empty when it is.
QString versionError(const QJsonValue& version) {
    if (version.isUndefined())
        return QStringLiteral("\"version\" is missing");
    if (!version.isDouble()) {
        // QJsonDocument cannot write a lone value, so the value is wrapped in an array and the
        // brackets are cut off. The string "1" comes out with its quotes, which shows that it is a
        // string.
        const QByteArray text = QJsonDocument(QJsonArray{version}).toJson(QJsonDocument::Compact);
        return QStringLiteral("\"version\" is %1, not a number")
            .arg(QString::fromUtf8(text.sliced(1, text.size() - 2)));
    }
    // Compared as a number, so 1 and 1.0 are the same version.
    if (version.toDouble() != Snapshot::version)
        return QStringLiteral("snapshot version %1 is not known").arg(version.toDouble());
    return QString();
}

} // namespace

QByteArray snapshotJson(const Snapshot& snapshot) {
    const QJsonObject object{
        {QStringLiteral("format"), formatName},
        {QStringLiteral("version"), Snapshot::version},
        {QStringLiteral("host"), snapshot.host},
        {QStringLiteral("time"), snapshot.time.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("settings"), namedSettings(snapshot.settings)},
        {QStringLiteral("raw"), QString::fromLatin1(snapshot.raw)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<Snapshot> readSnapshot(const QString& path, QString& error) {
    const std::optional<QByteArray> bytes =
        readInputFile(path, maxSnapshotBytes, QStringLiteral("the snapshot"), error);
    if (!bytes)
        return std::nullopt;
    const QString name = escaped(path);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (!document.isObject()) {
        // parseError explains only a syntax error; valid JSON that is not an object is reported as
        // "not a JSON object".
        error = QStringLiteral("%1 is not a snapshot: %2")
                    .arg(name, parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                            : QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != formatName) {
        error = QStringLiteral("%1 is not a snapshot: \"format\" is not \"%2\"").arg(name, formatName);
        return std::nullopt;
    }
    if (const QString why = versionError(object.value(QStringLiteral("version"))); !why.isEmpty()) {
        error =
            QStringLiteral("%1: %2; this program reads version %3").arg(name, why, QString::number(Snapshot::version));
        return std::nullopt;
    }
    QString settingsError;
    const std::optional<RemoteSettings> settings =
        settingsFromNamed(object.value(QStringLiteral("settings")).toObject(), settingsError);
    if (!settings) {
        error = QStringLiteral("%1: %2").arg(name, settingsError);
        return std::nullopt;
    }
    Snapshot snapshot;
    snapshot.host = object.value(QStringLiteral("host")).toString();
    // A missing or malformed time gives an invalid QDateTime rather than an error.
    snapshot.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODate);
    snapshot.settings = *settings;
    // The raw string goes back to bytes as Latin-1, matching how snapshotJson() wrote it.
    snapshot.raw = object.value(QStringLiteral("raw")).toString().toLatin1();
    return snapshot;
}
