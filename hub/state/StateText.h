#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// True when the text holds a control character (C0, DEL or C1): such text is never taken from a state file.
bool hasControlCharacters(const QString& text);

// The files that hold something per amplifier keep it under "amplifiers", by name. amplifiersByName() reads that
// object strictly: none, with the reason in error, when it is not an object or a name is empty or holds a control
// character; withAmplifiers() writes it.
std::optional<QJsonObject> amplifiersByName(const QJsonObject& content, QString& error);
QJsonObject withAmplifiers(const QJsonObject& byName);
