#pragma once

#include <QByteArrayView>
#include <QString>

// Bytes as one line of text, for a transcript or a log: printable ASCII as it is, CR and LF as \r and \n, a
// backslash and a double quote after a backslash, every other byte as \xNN. Whatever was sent, the line stays one
// line and reads back to the same bytes.
QString escapedBytes(QByteArrayView bytes);

// The same in double quotes, as a log line quotes what a client or an amplifier sent.
QString printableBytes(QByteArrayView bytes);
