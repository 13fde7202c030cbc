/*
 * Reads an optional boolean request field, and words the refusal for one of the wrong type.
 */
#include "JsonSwitch.h"

#include <QJsonValue>

std::optional<bool> optionalSwitch(const QJsonObject& body, const QString& field) {
    const QJsonValue value = body.value(field);
    if (value.isUndefined())
        return false;
    // A field that is present but not a boolean, null included, gives nullopt.
    return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
}

QString switchForm(const QString& field) {
    return QStringLiteral("\"%1\" is true or false").arg(field);
}
