#include "ByteText.h"

QString escapedBytes(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char byte : bytes) {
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
