/*
 * Wraps a state file's content in the format's name and version when writing, and checks both when
 * reading before the object is given back.
 */
#include "StateFileFormat.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace {

const QString formatKey = QStringLiteral("format");
const QString versionKey = QStringLiteral("version");

} // namespace

QByteArray stateFileBytes(const StateFileFormat& format, QJsonObject content) {
    // These keys are inserted after the content, so a "format" or "version" key of the content
    // itself is overwritten.
    content.insert(formatKey, format.name);
    content.insert(versionKey, format.version);
    return QJsonDocument(content).toJson(QJsonDocument::Indented);
}

std::optional<QJsonObject> readStateFileBytes(const QByteArray& bytes, const StateFileFormat& format, int& version,
                                              QString& error) {
    if (bytes.size() > format.maxBytes) {
        error = QStringLiteral("larger than %1 bytes").arg(format.maxBytes);
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not JSON: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // A missing or non-string "format" compares unequal too, so it is refused.
    if (object.value(formatKey) != QJsonValue(format.name)) {
        error = QStringLiteral("\"format\" is not \"%1\"").arg(format.name);
        return std::nullopt;
    }
    const QJsonValue versionValue = object.value(versionKey);
    // A missing or non-number version becomes -1 and fails below. For example, 2.5 fails as not
    // whole, while 1e30 passes as whole and is then refused as newer.
    const double number = versionValue.toDouble(-1);
    // Compared as a double: a version too large for an integer type is still a whole number, of a newer hub.
    if (!versionValue.isDouble() || !std::isfinite(number) || number < 1 || std::trunc(number) != number) {
        error = QStringLiteral("\"version\" is not a whole number from 1");
        return std::nullopt;
    }
    if (number > format.version) {
        error = QStringLiteral("written by a newer hub (format version %1; this hub reads up to %2)")
                    .arg(QString::number(number, 'f', 0))
                    .arg(format.version);
        return std::nullopt;
    }
    // This is reached only for 1 .. format.version, so the cast to int cannot overflow.
    version = int(number);
    return object;
}
