#pragma once

#include <QByteArrayView>
#include <QString>

// Bytes as a quoted log text: printable ASCII as it is, CR and LF as \r and \n, every other byte as \xNN, so that a
// log line stays one line whatever the client sent.
QString printableBytes(QByteArrayView bytes);
