#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The first key that an object of this JSON text holds twice, compared as the text it stands for ("a" and "\u0061"
// are the same key); nothing when every object's keys differ. Qt's JSON reader keeps the last of two such keys
// without a word, so a request read strictly is checked with this too: {"allowPhantom": false, "allowPhantom": true}
// must not pass for either. The text must be JSON that Qt's reader took.
std::optional<QString> duplicateJsonKey(QByteArrayView json);
