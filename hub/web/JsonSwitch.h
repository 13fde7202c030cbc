#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A field of a request that may be left out (false then), or true or false; nothing when it is something else.
std::optional<bool> optionalSwitch(const QJsonObject& body, const QString& field);
// The refusal of such a field that is neither: "\"FIELD\" is true or false".
QString switchForm(const QString& field);
