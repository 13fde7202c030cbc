/*
 * Turns raw bytes into one line of readable text: escapedBytes gives each byte one to four
 * characters, printableBytes puts that in quotes, and printableExcerpt escapes only a prefix and
 * cuts it between two bytes' escapes.
 */
#include "ByteText.h"

#include <algorithm>

QString escapedBytes(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char byte : bytes) {
        // The unsigned value makes bytes above 127 compare as 128 to 255 and format as two hex
        // digits, so byte 0xff gives \xff.
        const auto value = quint8(byte);
        if (value == '\r')
            text += QStringLiteral("\\r");
        else if (value == '\n')
            text += QStringLiteral("\\n");
        else if (value == '\\' || value == '"')
            text += QStringLiteral("\\") + QLatin1Char(byte);
        else if (value >= 32 && value < 127)
            text += QLatin1Char(byte);
        else
            text += QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return text;
}

QString printableBytes(QByteArrayView bytes) {
    return QLatin1Char('"') + escapedBytes(bytes) + QLatin1Char('"');
}

QString printableExcerpt(QByteArrayView bytes, qsizetype maxCharacters) {
    // Each byte takes at most four characters, so no more than this many need escaping to fill the excerpt.
    const QString escaped = escapedBytes(bytes.first(std::min(bytes.size(), maxCharacters + 1)));
    if (escaped.size() <= maxCharacters && bytes.size() <= maxCharacters)
        return QLatin1Char('"') + escaped + QLatin1Char('"');
    qsizetype cut = 0;
    // Adds one byte's escape at a time and stops at the first that would overflow. With
    // maxCharacters 5 and bytes ab\n\n, the lengths run 1, 2, 4, then 6, so cut is 4. Every byte
    // takes at least one character, so cut never passes the escaped prefix.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const qsizetype next = cut + escapedBytes(bytes.sliced(i, 1)).size();
        if (next > maxCharacters)
            break;
        cut = next;
    }
    return QStringLiteral("\"%1...\" (%2 bytes)").arg(escaped.first(cut)).arg(bytes.size());
}
