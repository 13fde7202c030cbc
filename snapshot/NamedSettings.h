#pragma once

#include "Protocol.h"
#include "SelectorArray.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// The settings in named form, {"gain": [12, 30, 0, 66], "limit": [...], "limiter": [true, ...], ...}, and back. Back
// fails on a row that is missing, not four values long, or holds a value outside its list; `error` names it. null
// stands for a value the amplifier did not give and is left alone by restore, diff and a scene's recall.
QJsonObject namedSettings(const RemoteSettings& settings);
std::optional<RemoteSettings> settingsFromNamed(const QJsonObject& named, QString& error);

// The value as JSON: a number for gain and limit, a boolean for a switch, null where the amplifier gave none.
QJsonValue jsonValue(SelectorArray array, std::optional<int> index);
