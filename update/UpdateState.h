#pragma once

#include "UpdateTable.h"

#include <QByteArray>
#include <QString>
#include <array>

// The update held in memory: filled by the import, read by the transfer, kept until the next import or the end of
// the run. Nothing of it is stored on disk.
struct UpdateState {
    static constexpr int headerLength = 26;

    UpdateTable updateTable;
    // The row the next record line will fill: 1 plus the number of record lines accepted so far, 0 before any import.
    qint16 updateLineCount = 0;
    // The last header line stored; 26 characters of code 0 until an import stores one.
    QByteArray updateHeader = QByteArray(headerLength, '\0');
    QString updateFileName;
    // For every row, how many record bytes its line held, so that the transfer can tell whether the count byte
    // describes the line it came from.
    std::array<qint16, UpdateTable::rows> recordBytes{};
    // For every row, whether its line wrote its byte pairs and its checksum in the digits "0"-"9" and "A"-"F" only.
    // The checksum arithmetic reads any other character too ("a" counts 42), so a line of other characters can pass
    // its checksum with cells that are not the bytes the file means.
    std::array<bool, UpdateTable::rows> upperHexDigits{};
};
