/*
 * Writes the verbose transcript to standard error, escaping bytes so that each record stays on one
 * line; a send can be split into fixed-length lines.
 */
#include "Transcript.h"

#include "ByteText.h"

#include <cstdio>

void Transcript::sent(const QString& host, const QByteArray& bytes, int lineLength) const {
    if (!m_enabled)
        return;
    // A lineLength of 0 or less gives one line for the whole send, and the floor of 1 keeps the
    // step nonzero, so an empty send writes nothing; 52 bytes at lineLength 26 give two lines.
    const qsizetype step = lineLength > 0 ? lineLength : qMax<qsizetype>(bytes.size(), 1);
    QByteArray out;
    for (qsizetype at = 0; at < bytes.size(); at += step)
        out += (host + QStringLiteral(" > ") + escapedBytes(bytes.mid(at, step)) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
}

void Transcript::received(const QString& host, const QByteArray& bytes) const {
    if (!m_enabled)
        return;
    std::fputs((host + QStringLiteral(" < ") + escapedBytes(bytes) + QLatin1Char('\n')).toLocal8Bit().constData(),
               stderr);
}
