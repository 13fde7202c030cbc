#include "DuplicateJsonKey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <vector>

namespace {

// One object or array the scan is inside.
struct Level {
    bool object = false;
    bool expectingKey = false;
    QSet<QString> keys;
};

// The text a JSON string stands for; `quoted` is the string with its quotes.
QString stringValue(QByteArrayView quoted) {
    if (!quoted.contains('\\'))
        return QString::fromUtf8(quoted.sliced(1, quoted.size() - 2));
    // Escapes are read by Qt's own reader, so that they mean here what they mean to it.
    return QJsonDocument::fromJson("[" + quoted.toByteArray() + "]").array().at(0).toString();
}

} // namespace

std::optional<QString> duplicateJsonKey(QByteArrayView json) {
    std::vector<Level> levels;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        switch (c) {
        case '{':
            levels.push_back({true, true, {}});
            break;
        case '[':
            levels.push_back({false, false, {}});
            break;
        case '}':
        case ']':
            if (!levels.empty())
                levels.pop_back();
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().expectingKey = true;
            break;
        case ':':
            if (!levels.empty())
                levels.back().expectingKey = false;
            break;
        case '"': {
            const qsizetype start = i;
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    ++i;
            }
            if (levels.empty() || !levels.back().expectingKey)
                break;
            const QString key = stringValue(json.sliced(start, qMin(i + 1, json.size()) - start));
            if (levels.back().keys.contains(key))
                return key;
            levels.back().keys.insert(key);
            break;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}
