/*
 * Builds message text one UTF-16 unit at a time. Tab, newline, return and NUL get named escapes.
 * Any other C0 control, DEL, or C1 control becomes \xHH, and everything else is copied as it is.
 */
#include "QuotedText.h"

QString quoted(const QString& text) {
    return QLatin1Char('"') + escaped(text) + QLatin1Char('"');
}

QString escaped(const QString& text) {
    QString result;
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code == u'\t')
            result += QStringLiteral("\\t");
        else if (code == u'\n')
            result += QStringLiteral("\\n");
        else if (code == u'\r')
            result += QStringLiteral("\\r");
        else if (code == 0)
            result += QStringLiteral("\\0");
        else if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            result += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else
            result += character;
    }
    return result;
}
