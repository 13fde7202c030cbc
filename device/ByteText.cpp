/*
 * Builds a double-quoted log text byte by byte; backslash and quote are escaped as well, so the
 * text reads back unambiguously.
 */
#include "ByteText.h"

QString printableBytes(QByteArrayView bytes) {
    QString text = QStringLiteral("\"");
    for (char byte : bytes) {
        // The byte is compared as unsigned, so bytes 128 to 255 fall to the hex case: 0xe9 becomes
        // \xe9, always two lowercase digits.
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
    text += QLatin1Char('"');
    return text;
}
