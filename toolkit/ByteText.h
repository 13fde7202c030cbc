#pragma once

#include <QByteArrayView>
#include <QString>

// Bytes as one line of text, for a transcript or a log: printable ASCII as it is, CR and LF as \r and \n, a
// backslash and a double quote after a backslash, every other byte as \xNN. Whatever was sent, the line stays one
// line and reads back to the same bytes.
QString escapedBytes(QByteArrayView bytes);

// The same in double quotes, as a log line quotes what a client or an amplifier sent.
QString printableBytes(QByteArrayView bytes);

// As printableBytes, but a text of more than maxCharacters between its quotes is cut there (never inside one byte's
// escape) and followed by the whole length: "abc..." (189000 bytes). A log line quotes received bytes this way, so
// that no sender decides how long the hub's log lines are.
inline constexpr qsizetype excerptCharacters = 120;
QString printableExcerpt(QByteArrayView bytes, qsizetype maxCharacters = excerptCharacters);
