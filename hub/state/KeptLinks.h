#pragma once

#include "StateFileFormat.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// Each amplifier's channel links, by the amplifier's name, as the state file "links.json" keeps them:
// {"amplifiers": {"stage-left": [[1, 2], [3, 4]]}}. Read strictly for its shape (lists of channel numbers 1 to 4);
// which groups are allowed is the core's rule, checked when the links are handed to it.
using KeptLinkRack = std::map<QString, QList<QList<int>>>;

const StateFileFormat& keptLinksFormat();
QJsonObject keptLinksJson(const KeptLinkRack& rack);
// The whole rack or nothing, with why in `error`.
std::optional<KeptLinkRack> keptLinksFrom(const QJsonObject& content, QString& error);
