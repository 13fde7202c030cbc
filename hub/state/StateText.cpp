/*
 * Strict checks for text and for the per-amplifier object that state files share.
 */
#include "StateText.h"

bool hasControlCharacters(const QString& text) {
    // QChar's Other_Control category covers C0, DEL and C1, so for example a tab or a newline in a
    // name refuses it.
    for (const QChar character : text) {
        if (character.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

namespace {

const QString amplifiersKey = QStringLiteral("amplifiers");

} // namespace

std::optional<QJsonObject> amplifiersByName(const QJsonObject& content, QString& error) {
    const QJsonValue amplifiers = content.value(amplifiersKey);
    if (!amplifiers.isObject()) {
        error = QStringLiteral("\"amplifiers\" is not an object");
        return std::nullopt;
    }
    const QJsonObject byName = amplifiers.toObject();
    // Every name is checked before the object is returned, so one bad name refuses the whole
    // object.
    for (auto entry = byName.begin(); entry != byName.end(); ++entry) {
        if (entry.key().isEmpty() || hasControlCharacters(entry.key())) {
            error = QStringLiteral("an amplifier's name is empty or holds control characters");
            return std::nullopt;
        }
    }
    return byName;
}

QJsonObject withAmplifiers(const QJsonObject& byName) {
    return {{amplifiersKey, byName}};
}
