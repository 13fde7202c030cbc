#include "Snapshot.h"

#include "SettingNames.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString formatName = QStringLiteral("ostrel-snapshot");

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the snapshot %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        error = QStringLiteral("%1 is not a snapshot: %2")
                    .arg(path, parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                            : QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != formatName) {
        error = QStringLiteral("%1 is not a snapshot: \"format\" is not \"%2\"").arg(path, formatName);
        return std::nullopt;
    }
    if (object.value(QStringLiteral("version")).toInt(-1) != Snapshot::version) {
        error = QStringLiteral("%1: snapshot version %2 is not known; this program reads version %3")
                    .arg(path, object.value(QStringLiteral("version")).toVariant().toString())
                    .arg(Snapshot::version);
        return std::nullopt;
    }
    QString settingsError;
    const std::optional<RemoteSettings> settings =
        settingsFromNamed(object.value(QStringLiteral("settings")).toObject(), settingsError);
    if (!settings) {
        error = QStringLiteral("%1: %2").arg(path, settingsError);
        return std::nullopt;
    }
    Snapshot snapshot;
    snapshot.host = object.value(QStringLiteral("host")).toString();
    snapshot.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODate);
    snapshot.settings = *settings;
    snapshot.raw = object.value(QStringLiteral("raw")).toString().toLatin1();
    return snapshot;
}
