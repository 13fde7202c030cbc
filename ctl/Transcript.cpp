#include "Transcript.h"

#include <cstdio>

QString Transcript::escaped(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char character : bytes) {
        const auto code = static_cast<uchar>(character);
        if (character == '\r')
            text += QStringLiteral("\\r");
        else if (character == '\n')
            text += QStringLiteral("\\n");
        else if (character == '\\')
            text += QStringLiteral("\\\\");
        else if (code >= 0x20 && code < 0x7F)
            text += QLatin1Char(character);
        else
            text += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
    }
    return text;
}

void Transcript::sent(const QString& host, const QByteArray& bytes, int lineLength) const {
    if (!m_enabled)
        return;
    const qsizetype step = lineLength > 0 ? lineLength : qMax<qsizetype>(bytes.size(), 1);
    QByteArray out;
    for (qsizetype at = 0; at < bytes.size(); at += step)
        out += (host + QStringLiteral(" > ") + escaped(bytes.mid(at, step)) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
}

void Transcript::received(const QString& host, const QByteArray& bytes) const {
    if (!m_enabled)
        return;
    std::fputs((host + QStringLiteral(" < ") + escaped(bytes) + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}
